// The lock that marks a file as open in place: one holder per file (any of its names), free
// again once released or once its holder has ended; the lock files that killed holders leave
// behind are removed, held ones and anything that is not one of our lock files stay.
#include "platform/desktop/FileOpenLock.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "tests/common/TestDir.h"

using namespace vctest;

namespace {

// The name of the lock file that Acquire makes for file.
std::string LockFileOf(const std::string& file) {
    struct stat st {};
    stat(file.c_str(), &st);
    return "open-" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
}

}  // namespace

TEST(FileOpenLockTest, OneHolderPerFileAndFreeAgainAfterRelease) {
    TestDir dir, locks;
    const std::string file = dir.file("a.txt");
    const std::string other = dir.file("b.txt");
    writeFile(file, "x");
    writeFile(other, "y");
    FileOpenLock first, second, third;
    ASSERT_EQ(first.Acquire(file, locks.path()), 0);
    EXPECT_EQ(second.Acquire(file, locks.path()), EBUSY);
    EXPECT_EQ(third.Acquire(other, locks.path()), 0) << "another file has a lock of its own";
    // A second name of the same file is the same file.
    const std::string link = dir.file("hard link");
    ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
    EXPECT_EQ(second.Acquire(link, locks.path()), EBUSY);
    first.Release();
    EXPECT_EQ(second.Acquire(file, locks.path()), 0);
    EXPECT_EQ(FileOpenLock().Acquire(dir.file("missing"), locks.path()), ENOENT);
    EXPECT_EQ(FileOpenLock().Acquire(other, ""), EACCES) << "no folder for the lock";
}

// A killed holder leaves its lock file; the clean-up removes it, keeps the one a live child
// holds, and leaves alone what merely looks like a lock file or is not a plain file of ours.
TEST(FileOpenLockTest, StaleLockFilesGoHeldOnesStay) {
    TestDir dir, locks;
    const std::string killed = dir.file("killed.txt"), live = dir.file("live.txt");
    writeFile(killed, "k");
    writeFile(live, "l");
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // Two holders in child processes: one ends without releasing (as a kill would), one lives.
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        FileOpenLock lock;
        _exit(lock.Acquire(killed, locks.path()) == 0 ? 0 : 1);  // _exit: no Release
    }
    int status = 0;
    ASSERT_EQ(waitpid(gone, &status, 0), gone);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(ready[0]);
        close(done[1]);
        FileOpenLock lock;
        const char ok = lock.Acquire(live, locks.path()) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        char c;
        if (read(done[0], &c, 1) < 0) _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    const std::string staleName = LockFileOf(killed);
    const std::string liveName = LockFileOf(live);
    ASSERT_TRUE(exists(locks.file(staleName))) << "the killed holder left its lock file";
    // Look-alikes and entries that are no plain lock file of ours.
    writeFile(locks.file("open-1-2.lock.txt"), "");
    writeFile(locks.file("open-x-2.lock"), "");
    writeFile(locks.file("notes"), "");
    mkdir(locks.file("open-5-6.lock").c_str(), 0700);
    ASSERT_EQ(symlink(killed.c_str(), locks.file("open-7-8.lock").c_str()), 0);
    writeFile(locks.file("open-9-10.lock"), "");
    ASSERT_EQ(chown(locks.file("open-9-10.lock").c_str(), 12345, 12345), 0);  // another user's

    FileOpenLock::RemoveStaleLocks(locks.path());
    std::vector<std::string> kept = {liveName,        "notes",         "open-1-2.lock.txt", "open-5-6.lock",
                                     "open-7-8.lock", "open-9-10.lock", "open-x-2.lock"};
    std::sort(kept.begin(), kept.end());
    std::string expected;
    for (const std::string& name : kept) expected += (expected.empty() ? "" : " ") + name;
    EXPECT_EQ(listing(locks.path()), expected);
    EXPECT_EQ(readFile(killed), "k") << "a link's target is never touched";
    EXPECT_EQ(FileOpenLock().Acquire(live, locks.path()), EBUSY) << "the live lock still holds";
    FileOpenLock again;
    EXPECT_EQ(again.Acquire(killed, locks.path()), 0) << "the file is free to open again";

    const char c = 'x';
    ASSERT_EQ(write(done[1], &c, 1), 1);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    close(ready[0]);
    close(done[1]);
}
