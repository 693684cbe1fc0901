// Exclusive opens, creates, reads, writes and closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

namespace {

// A child process that holds an exclusive open of path until the returned pipe is closed.
struct LockHolder {
    // pid stays -1 when a pipe cannot be made. release is the write end of the second pipe, which
    // the child blocks on.
    pid_t pid = -1;
    int release = -1;
    int opened = -1;  // the child's open result

    // The child opens path, reports the result over the first pipe and then blocks reading the
    // second. The parent waits for that report, so the open is held before the constructor
    // returns.
    explicit LockHolder(const std::string& path) {
        int ready[2], done[2];
        if (pipe(ready) != 0 || pipe(done) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            close(done[1]);
            int fd = -1;
            int e = fl::OpenRead(path, fd);
            (void)!write(ready[1], &e, sizeof e);
            char c;
            (void)!read(done[0], &c, 1);
            // _exit ends the forked copy without running its destructors or exit handlers, which
            // belong to the parent's test run. The child's descriptor, and with it the hold, goes
            // when it exits.
            _exit(0);
        }
        close(ready[1]);
        close(done[0]);
        release = done[1];
        // A short or failed read leaves opened at -1, which the test's check for 0 catches.
        if (read(ready[0], &opened, sizeof opened) != static_cast<ssize_t>(sizeof opened)) opened = -1;
        close(ready[0]);
    }
    // Closing release makes the child's read return, and waitpid waits for it to exit, so the hold
    // is gone once the destructor returns.
    ~LockHolder() {
        if (release >= 0) close(release);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

// One kind of entry and the codes expected from OpenRead and OpenReadWrite on it. setup returns a
// descriptor it holds open, or -1.
struct OpenCase {
    const char* name;
    // Makes the entry "target" in the folder and returns anything that must live as long as
    // the attempt (a held descriptor).
    std::function<int(const TestDir&)> setup;
    int expectRead;
    int expectReadWrite;
};

// A setup that makes "target" and holds it open with the given open function.
std::function<int(const TestDir&)> HeldBy(int (*open)(const std::string&, int&)) {
    // The open function is captured by value. The hold is checked, and the descriptor is returned
    // so the test closes it after both attempts.
    return [open](const TestDir& d) {
        vctest::writeFile(d.file("target"), "abc");
        int fd = -1;
        EXPECT_EQ(open(d.file("target"), fd), 0);
        return fd;
    };
}

}  // namespace

// Only a regular file opens. Links are not followed (ELOOP), and a fifo is refused at once with
// EINVAL. A hold from this same process, whether for reading or for writing, already counts as
// busy.
TEST(FileOpen, ExistingFileOpensRefusals) {
    const OpenCase cases[] = {
        {"regular file", [](const TestDir& d) { vctest::writeFile(d.file("target"), "abc"); return -1; }, 0, 0},
        {"missing", [](const TestDir&) { return -1; }, ENOENT, ENOENT},
        {"folder", [](const TestDir& d) { mkdir(d.file("target").c_str(), 0700); return -1; }, EISDIR, EISDIR},
        {"fifo, refused without waiting for a writer",
         [](const TestDir& d) { mkfifo(d.file("target").c_str(), 0600); return -1; }, EINVAL, EINVAL},
        {"symbolic link to a file",
         [](const TestDir& d) {
             vctest::writeFile(d.file("real"), "abc");
             (void)!symlink("real", d.file("target").c_str());
             return -1;
         },
         ELOOP, ELOOP},
        {"held by this process", HeldBy([](const std::string& p, int& fd) { return fl::OpenRead(p, fd); }),
         EBUSY, EBUSY},
        {"held for writing by this process",
         HeldBy([](const std::string& p, int& fd) { return fl::CreateAlways(p, fd); }), EBUSY, EBUSY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        int held = c.setup(dir);
        int fd = -1;
        EXPECT_EQ(fl::OpenRead(dir.file("target"), fd), c.expectRead);
        // A descriptor is expected exactly when the open succeeds. Close is called either way.
        EXPECT_EQ(fd >= 0, c.expectRead == 0);
        fl::Close(fd);
        EXPECT_EQ(fl::OpenReadWrite(dir.file("target"), fd), c.expectReadWrite);
        EXPECT_EQ(fd >= 0, c.expectReadWrite == 0);
        fl::Close(fd);
        // Closed last, so the hold lasts through both attempts.
        fl::Close(held);
    }
}

TEST(FileOpen, LockHeldByAnotherProcessIsSharingViolationUntilReleased) {
    TestDir dir;
    const std::string path = dir.file("held");
    vctest::writeFile(path, "content");
    int fd = -1;
    {
        LockHolder holder(path);
        ASSERT_EQ(holder.opened, 0);
        EXPECT_EQ(fl::OpenRead(path, fd), EBUSY);
        EXPECT_EQ(fl::CreateAlways(path, fd), EBUSY);
        EXPECT_EQ(vctest::readFile(path), "content");  // the refused create emptied nothing
    }
    // The holder's destructor ran at the end of the block and waited for the child, so the file is
    // free here.
    EXPECT_EQ(fl::OpenReadWrite(path, fd), 0);
    fl::Close(fd);
}

// CreateNew refuses any existing entry, dangling links included. CreateAlways empties a regular
// file but refuses links, even dangling ones, with ELOOP, and folders with EISDIR.
TEST(FileOpen, CreatesRefuseTakenNamesAndLinks) {
    TestDir dir;
    vctest::writeFile(dir.file("file"), "keep");
    ASSERT_EQ(symlink("file", dir.file("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
    mkdir(dir.file("folder").c_str(), 0700);

    struct Case { const char* name; int createNew; int createAlways; };
    const Case cases[] = {
        {"file", EEXIST, 0},
        {"link", EEXIST, ELOOP},
        {"dangling", EEXIST, ELOOP},
        {"folder", EEXIST, EISDIR},
        {"fresh", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = -1;
        int e = fl::CreateNew(dir.file(c.name), fd);
        EXPECT_EQ(e, c.createNew);
        if (e == 0) {
            struct stat st;
            ASSERT_EQ(fstat(fd, &st), 0);
            // A created file has mode 0600: read and write for the owner only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            fl::Close(fd);
            // The fresh name is removed again, so CreateAlways on it creates a file rather than
            // emptying one.
            unlink(dir.file(c.name).c_str());
        }
        EXPECT_EQ(fl::CreateAlways(dir.file(c.name), fd), c.createAlways);
        fl::Close(fd);
    }
    // CreateAlways emptied the plain file and left the link's target alone.
    EXPECT_EQ(vctest::readFile(dir.file("file")), "");
    EXPECT_FALSE(vctest::exists(dir.file("nowhere")));
}

TEST(FileOpen, CreateTempMakesDistinctPrivateNames) {
    TestDir dir;
    std::string a, b;
    int fa = -1, fb = -1;
    ASSERT_EQ(fl::CreateTemp(dir.path(), ".t-", a, fa), 0);
    ASSERT_EQ(fl::CreateTemp(dir.path(), ".t-", b, fb), 0);
    EXPECT_NE(a, b);
    // rfind from position 0 returning 0 means the name starts with the folder, a slash and the
    // prefix.
    EXPECT_EQ(a.rfind(dir.path() + "/.t-", 0), 0u);
    fl::Close(fa);
    fl::Close(fb);
    EXPECT_EQ(fl::CreateTemp(dir.file("missing"), ".t-", a, fa), ENOENT);
    EXPECT_EQ(fa, -1);
}

TEST(FileIo, ReadsAndWritesWholeCounts) {
    TestDir dir;
    const std::string path = dir.file("data");
    int fd = -1;
    ASSERT_EQ(fl::CreateNew(path, fd), 0);
    const std::string text = "0123456789abcdef";
    ASSERT_EQ(fl::WriteAll(fd, text.data(), text.size()), 0);
    int64_t size = 0, pos = -1;
    EXPECT_EQ(fl::FstatSize(fd, size), 0);
    EXPECT_EQ(size, 16);
    // The optional last argument receives the new position.
    ASSERT_EQ(fl::Seek(fd, 10, SEEK_SET, &pos), 0);
    EXPECT_EQ(pos, 10);

    char buf[16] = {};
    std::size_t got = 99;
    EXPECT_EQ(fl::Read(fd, buf, sizeof buf, got), 0);  // the end of the file cuts it short
    // Of 16 bytes, reading from position 10 leaves 6, and Read returns 0 with the short count. A
    // read at the end then gives 0 bytes, not an error.
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buf, got), "abcdef");
    EXPECT_EQ(fl::Read(fd, buf, sizeof buf, got), 0);
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(fl::Seek(fd, 4, SEEK_SET), 0);
    EXPECT_EQ(fl::ReadAll(fd, buf, 12), 0);
    EXPECT_EQ(std::string(buf, 12), text.substr(4));
    ASSERT_EQ(fl::Seek(fd, -3, SEEK_END, &pos), 0);
    EXPECT_EQ(pos, 13);
    // ReadAll needs the whole count. From position 13 (16 - 3) only 3 of the 4 bytes remain, so it
    // gives ENODATA.
    EXPECT_EQ(fl::ReadAll(fd, buf, 4), ENODATA);

    EXPECT_EQ(fl::Seek(fd, -1, SEEK_SET), EINVAL);
    EXPECT_EQ(fl::Truncate(fd, 5), 0);
    EXPECT_EQ(fl::Fsync(fd), 0);
    EXPECT_EQ(fl::Close(fd, true), 0);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(fl::Close(fd, true), 0);  // a closed handle is not closed again
    EXPECT_EQ(vctest::readFile(path), "01234");
}

TEST(FileIo, FailuresCarryTheirCode) {
    // Every write to /dev/full fails with ENOSPC. Where it cannot be opened, that check is left
    // out.
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full >= 0) {
        EXPECT_EQ(fl::WriteAll(full, "x", 1), ENOSPC);
        close(full);
    }
    char c;
    std::size_t got = 0;
    EXPECT_EQ(fl::Read(-1, &c, 1, got), EBADF);
    EXPECT_EQ(fl::WriteAll(-1, &c, 1), EBADF);
    EXPECT_EQ(fl::Fsync(-1), EBADF);
    int bad = 1 << 20;
    // Even a Close that fails sets the variable to -1.
    EXPECT_EQ(fl::Close(bad, true), EBADF);
    EXPECT_EQ(bad, -1);
    EXPECT_EQ(fl::SystemMessage(ENOENT), "No such file or directory");
}

// A second descriptor for writing reaches the open file itself, not whatever its old name
// leads to now, and the first one's lock still keeps others out.
TEST(FileOpen, ReopenForWritingReachesTheOpenFileWhateverItsNames) {
    TestDir dir;
    const std::string path = dir.file("a"), moved = dir.file("moved");
    vctest::writeFile(path, "original");
    fl::FileHandle file;
    ASSERT_EQ(fl::OpenRead(path, file.ref()), 0);
    ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
    vctest::writeFile(path, "another file under the name");
    fl::FileHandle writable;
    // ReopenForWriting reaches the file behind file.get(). After the rename the write lands in
    // "moved", and the new file under the old name is untouched.
    ASSERT_EQ(fl::ReopenForWriting(file.get(), path, writable.ref()), 0);
    EXPECT_EQ(fl::WriteAll(writable.get(), "OVERWRIT", 8), 0);
    EXPECT_EQ(writable.close(true), 0);
    EXPECT_EQ(vctest::readFile(moved), "OVERWRIT");
    EXPECT_EQ(vctest::readFile(path), "another file under the name");
    int other = -1;
    // file is still open for reading here, and its hold keeps the moved file busy.
    EXPECT_EQ(fl::OpenRead(moved, other), EBUSY);
}
