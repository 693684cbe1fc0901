#pragma once
// Shared pieces of the fuzz targets: the oracle's check, which ends the run with the input
// kept by libFuzzer, and a private scratch folder emptied before each input.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/common/TestDir.h"

namespace fuzz {

[[noreturn]] inline void Fail(const char* condition, const char* file, int line, const std::string& detail) {
    std::fprintf(stderr, "%s:%d: oracle failed: %s\n", file, line, condition);
    if (!detail.empty()) std::fprintf(stderr, "  %s\n", detail.c_str());
    std::abort();
}

// A folder of this process's files, made at the first call and removed at exit: in memory
// where the system has /dev/shm, so that the runs' fsync calls cost nothing.
inline vctest::TestDir* MakeFolder() {
    std::error_code ec;
    return new vctest::TestDir(std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "");
}

inline const vctest::TestDir& Scratch() {
    static const std::unique_ptr<vctest::TestDir> dir(MakeFolder());
    return *dir;
}

// Removes everything inside folder (the folder stays).
inline void ClearFolder(const std::string& folder) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        if (e.is_directory(ec) && !e.is_symlink(ec))
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(e.path(), ec);
    }
}

// The input as text.
inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                                      \
    do {                                                                                    \
        if (!(condition)) ::fuzz::Fail(#condition, __FILE__, __LINE__, (detail));           \
    } while (0)
