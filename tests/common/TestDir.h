#pragma once
// A private temporary folder for one test, removed with everything in it at the end.
#include <string>

namespace vctest {

class TestDir {
public:
    // Made under $TMPDIR (or /tmp), or under base when one is given (for example "/dev/shm").
    explicit TestDir(const std::string& base = {});
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Small file helpers for fixtures.
void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool exists(const std::string& path);
// Names in a folder (no "." and ".."), sorted.
std::string listing(const std::string& folder);

}  // namespace vctest
