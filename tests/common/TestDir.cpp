/*
 * Creates a uniquely named private folder with mkdtemp and, when the object dies, removes its
 * whole tree after granting the owner full rights on every folder inside, so read-only folders can
 * still be emptied. The free helpers write, read, test and list files for fixtures; the two file
 * helpers throw std::runtime_error when the file cannot be opened.
 */
#include "tests/common/TestDir.h"

#include <dirent.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace vctest {

TestDir::TestDir(const std::string& base) {
    std::string root = base;
    // An empty base falls back to $TMPDIR when it is set and non-empty, and to /tmp otherwise.
    if (root.empty()) {
        const char* t = getenv("TMPDIR");
        root = (t && *t) ? t : "/tmp";
    }
    std::string templ = root + "/vctest-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed under " + root);
    path_ = buf.data();
}

TestDir::~TestDir() {
    // Only error_code overloads are used, so the destructor never throws; on an error the folder
    // is simply left behind.
    std::error_code ec;
    // Make everything removable first (tests may leave read-only folders).
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped so that chmod never reaches a folder outside the tree through a link.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string TestDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat rather than stat, so a dangling link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::string listing(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty listing.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // Sorted and joined with single spaces, e.g. "a b c", so the result does not depend on the
    // order the directory returns entries in.
    std::sort(names.begin(), names.end());
    std::string out;
    for (auto& n : names) {
        if (!out.empty()) out += ' ';
        out += n;
    }
    return out;
}

}  // namespace vctest
