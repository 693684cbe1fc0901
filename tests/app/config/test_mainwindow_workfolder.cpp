// The work folder for plain copies: a private folder under the temporary folder, else the
// cache folder's "temp", else the Documents folder's "temp"; never a link or a folder that
// others can enter.
#include "app/config/SpecialFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "tests/common/TestDir.h"

namespace {

std::string PrivateName() { return "veltrocase-" + std::to_string(geteuid()); }

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

struct ChainCase {
    const char* name;
    // Prepares the folders under root (tmp, cache, docs exist unless the case removes them).
    std::function<void(const std::string& root)> prepare;
    // Expected result relative to root; empty: no work folder.
    std::string expected;
};

}  // namespace

TEST(WorkFolder, ChainOfCandidates) {
    const ChainCase cases[] = {
        {"temp folder usable", [](const std::string&) {}, "tmp/" + PrivateName()},
        {"temp folder missing",
         [](const std::string& r) { rmdir((r + "/tmp").c_str()); }, "cache/temp"},
        {"private folder in temp is a link to someone's folder",
         [](const std::string& r) {
             mkdir((r + "/elsewhere").c_str(), 0700);
             symlink((r + "/elsewhere").c_str(), (r + "/tmp/" + PrivateName()).c_str());
         },
         "cache/temp"},
        {"private folder in temp is a file",
         [](const std::string& r) { vctest::writeFile(r + "/tmp/" + PrivateName(), "x"); },
         "cache/temp"},
        {"open private folder of ours is kept and closed to others",
         [](const std::string& r) {
             mkdir((r + "/tmp/" + PrivateName()).c_str(), 0777);
             chmod((r + "/tmp/" + PrivateName()).c_str(), 0777);
         },
         "tmp/" + PrivateName()},
        {"temp and cache missing",
         [](const std::string& r) {
             rmdir((r + "/tmp").c_str());
             rmdir((r + "/cache").c_str());
         },
         "docs/temp"},
        {"cache temp is a file",
         [](const std::string& r) {
             rmdir((r + "/tmp").c_str());
             vctest::writeFile(r + "/cache/temp", "x");
         },
         "docs/temp"},
        {"nothing usable",
         [](const std::string& r) {
             rmdir((r + "/tmp").c_str());
             rmdir((r + "/cache").c_str());
             vctest::writeFile(r + "/docs/temp", "x");
         },
         ""},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir dir;
        const std::string r = dir.path();
        for (const char* sub : {"/tmp", "/cache", "/docs"}) mkdir((r + sub).c_str(), 0755);
        c.prepare(r);
        std::string error;
        const std::string got = ChooseWorkFolder(r + "/tmp/", r + "/cache/", r + "/docs/", &error);
        if (c.expected.empty()) {
            EXPECT_EQ(got, "");
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(got, r + "/" + c.expected);
        const mode_t mode = ModeOf(got);
        EXPECT_TRUE(S_ISDIR(mode));
        EXPECT_EQ(mode & 0777, 0700u);
    }
}

TEST(WorkFolder, CacheTempIsCreatedWithItsParents) {
    vctest::TestDir dir;
    const std::string r = dir.path();
    mkdir((r + "/cache").c_str(), 0755);
    // The cache folder exists; "temp" below it does not yet.
    const std::string got = ChooseWorkFolder(r + "/missing/", r + "/cache", r + "/docs/", nullptr);
    EXPECT_EQ(got, r + "/cache/temp");
    EXPECT_EQ(ModeOf(got) & 0777, 0700u);
}

TEST(WorkFolder, DocumentsOrHome) {
    vctest::TestDir dir;
    mkdir(dir.file("Documents").c_str(), 0755);
    EXPECT_EQ(DocumentsOrHome(dir.file("Documents"), dir.path()), dir.file("Documents") + "/");
    EXPECT_EQ(DocumentsOrHome(dir.file("gone/"), dir.path()), dir.path() + "/");
    EXPECT_EQ(DocumentsOrHome("", dir.path() + "/"), dir.path() + "/");
}
