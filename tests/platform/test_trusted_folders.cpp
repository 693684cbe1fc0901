// A folder that no one but its user and root can reach into: private itself, and on the whole
// way to it (links resolved) only folders of this user or root that group and others cannot
// change, except root's folders with the sticky bit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

namespace {

// Resolves links, "." and ".." through realpath and frees the buffer it allocates; gives an empty
// string when the path cannot be resolved.
std::string Real(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string s = real;
    std::free(real);
    return s;
}

}  // namespace

TEST(TrustedFolders, EveryFolderOnTheWayIsChecked) {
    struct Case {
        const char* name;
        // Prepares root/way/work (way and work exist as 0700 folders of ours at the start);
        // returns the path to check.
        std::function<std::string(const std::string& root)> prepare;
        // 0 when the folder is accepted, otherwise the errno value CheckTrustedFolder returns.
        int expected;
        bool resolved = false;  // accepted by a path other than the one given
    };
    // Owner given to folders that must belong to neither this user nor root.
    const uid_t other = 65534;
    const Case cases[] = {
        {"private all the way", [](const std::string& r) { return r + "/way/work"; }, 0},
        {"a folder on the way writable by others",
         [](const std::string& r) {
             chmod((r + "/way").c_str(), 0777);
             return r + "/way/work";
         },
         EACCES},
        {"a folder on the way writable by its group",
         [](const std::string& r) {
             chmod((r + "/way").c_str(), 0770);
             return r + "/way/work";
         },
         EACCES},
        {"a folder on the way of another user",
         [other](const std::string& r) {
             chmod((r + "/way").c_str(), 0755);
             EXPECT_EQ(chown((r + "/way").c_str(), other, other), 0);
             return r + "/way/work";
         },
         EACCES},
        {"another user's open folder with the sticky bit",
         [other](const std::string& r) {
             // The sticky bit is excused only on root's folders, so another user's sticky folder
             // is still refused.
             chmod((r + "/way").c_str(), 01777);
             EXPECT_EQ(chown((r + "/way").c_str(), other, other), 0);
             return r + "/way/work";
         },
         EACCES},
        {"root's open folder with the sticky bit (as /tmp)",
         [](const std::string& r) {
             EXPECT_EQ(chown((r + "/way").c_str(), 0, 0), 0);
             chmod((r + "/way").c_str(), 01777);
             return r + "/way/work";
         },
         0},
        {"a link on the way to another user's open folder",
         [other](const std::string& r) {
             // mkdir's mode is narrowed by the umask, so chmod sets the open bits explicitly.
             mkdir((r + "/open").c_str(), 0777);
             chmod((r + "/open").c_str(), 0777);
             EXPECT_EQ(chown((r + "/open").c_str(), other, other), 0);
             mkdir((r + "/open/work").c_str(), 0700);
             // The link itself is ours, but resolving it leads through another user's open folder,
             // which must be refused.
             EXPECT_EQ(symlink((r + "/open").c_str(), (r + "/link").c_str()), 0);
             return r + "/link/work";
         },
         EACCES},
        {"a link on the way to a private folder",
         [](const std::string& r) {
             // The link resolves to our private folder, so the check passes and returns the
             // resolved path, which differs from the one given.
             EXPECT_EQ(symlink((r + "/way").c_str(), (r + "/link").c_str()), 0);
             return r + "/link/work";
         },
         0, true},
        {"the folder itself a link",
         [](const std::string& r) {
             // A link as the last part is refused with ENOTDIR even though its target is private;
             // links are accepted only on the way to the folder.
             EXPECT_EQ(symlink((r + "/way/work").c_str(), (r + "/way/link").c_str()), 0);
             return r + "/way/link";
         },
         ENOTDIR},
        {"the folder itself open to its group",
         [](const std::string& r) {
             chmod((r + "/way/work").c_str(), 0750);
             return r + "/way/work";
         },
         EACCES},
        {"the folder itself another user's",
         [other](const std::string& r) {
             EXPECT_EQ(chown((r + "/way/work").c_str(), other, other), 0);
             return r + "/way/work";
         },
         EACCES},
        {"a file, not a folder",
         [](const std::string& r) {
             // A regular file gives ENOTDIR, the same code as a final link.
             vctest::writeFile(r + "/way/file", "x");
             return r + "/way/file";
         },
         ENOTDIR},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "folders of other users and of root need root to make";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir dir;
        const std::string r = dir.path();
        // Each case starts from a new TestDir with way and work at 0700, so changes made by one
        // case never reach the next.
        ASSERT_EQ(mkdir((r + "/way").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((r + "/way/work").c_str(), 0700), 0);
        const std::string path = c.prepare(r);
        // The sentinel shows that the out parameter is left untouched when the check fails.
        std::string real = "untouched";
        EXPECT_EQ(fl::CheckTrustedFolder(path, &real), c.expected);
        if (c.expected == 0) {
            // On success the returned path must match realpath of the given path.
            EXPECT_EQ(real, Real(path));
            EXPECT_EQ(real != path, c.resolved) << real;
        } else {
            EXPECT_EQ(real, "untouched");
        }
        // TestDir removes what it made; a folder of another user is taken back first.
        chown((r + "/way").c_str(), 0, 0);
        // The mode is reset as well, so way is again a private folder of root before TestDir
        // removes it.
        chmod((r + "/way").c_str(), 0700);
    }
}
