// Moving names: never replacing, and across file systems never losing or doubling a file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

namespace {

// Content over two copy blocks, so that the copy reads and writes more than once.
std::string BigContent() {
    // Appends numbered lines until the size first reaches 5 << 19 = 2,621,440 bytes. Every line
    // differs, so a block copied twice or out of place changes the result.
    std::string s;
    for (int i = 0; s.size() < (5u << 19); ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

// Gives 0 when stat fails, so two paths that cannot be read compare equal and count as one file
// system.
uint64_t DeviceOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

// A source folder on tmpfs and a target folder on the disk, or nothing when this machine
// does not have them on different file systems.
struct TwoDevices {
    std::unique_ptr<TestDir> from, to;
    bool ok = false;
    // Without a writable /dev/shm, ok stays false and both pointers stay empty, so callers test ok
    // before using them. The target first goes under the build folder and falls back to /tmp when
    // that shares the device of /dev/shm. ok is true only if the two devices finally differ.
    TwoDevices() {
        if (access("/dev/shm", W_OK) != 0) return;
        from = std::make_unique<TestDir>("/dev/shm");
        to = std::make_unique<TestDir>(VC_BUILD_DIR);
        if (DeviceOf(from->path()) == DeviceOf(to->path()))
            to = std::make_unique<TestDir>("/tmp");
        ok = DeviceOf(from->path()) != DeviceOf(to->path());
    }
};

}  // namespace

// MoveFile never takes a name already in use, and that includes a folder, which it does not move
// into. Names with *, ? and backslash are plain names here, folders move with their contents, and
// a missing source gives ENOENT without making the target.
TEST(FileMove, SameFileSystem) {
    TestDir dir;
    vctest::writeFile(dir.file("a"), "first");
    vctest::writeFile(dir.file("b"), "second");
    mkdir(dir.file("folder").c_str(), 0700);
    vctest::writeFile(dir.file("folder/inner"), "x");

    // Onto a taken name: refused, both files whole.
    EXPECT_EQ(fl::MoveFile(dir.file("a"), dir.file("b")), EEXIST);
    EXPECT_EQ(vctest::readFile(dir.file("a")), "first");
    EXPECT_EQ(vctest::readFile(dir.file("b")), "second");
    EXPECT_EQ(fl::MoveFile(dir.file("a"), dir.file("folder")), EEXIST);

    EXPECT_EQ(fl::MoveFile(dir.file("a"), dir.file("c*?\\")), 0);
    EXPECT_EQ(vctest::readFile(dir.file("c*?\\")), "first");
    EXPECT_EQ(fl::MoveFile(dir.file("folder"), dir.file("renamed")), 0);
    EXPECT_EQ(vctest::readFile(dir.file("renamed/inner")), "x");
    EXPECT_EQ(fl::MoveFile(dir.file("missing"), dir.file("d")), ENOENT);
    EXPECT_FALSE(vctest::exists(dir.file("a")));
    EXPECT_FALSE(vctest::exists(dir.file("d")));
}

TEST(FileMove, ReplaceTakesThePlaceOfTheTargetOnlyOnOneFileSystem) {
    TestDir dir;
    vctest::writeFile(dir.file("new"), "replacement");
    vctest::writeFile(dir.file("old"), "original");
    // ReplaceFile counts as a Move call for fault injection. The injected EIO leaves the old file
    // whole, and the retry, with the fault used up, leaves only "old", now holding the new
    // content.
    fl::InjectFault(fl::Op::Move, 1, EIO);
    EXPECT_EQ(fl::ReplaceFile(dir.file("new"), dir.file("old")), EIO);
    EXPECT_EQ(vctest::readFile(dir.file("old")), "original");
    EXPECT_EQ(fl::ReplaceFile(dir.file("new"), dir.file("old")), 0);
    EXPECT_EQ(vctest::listing(dir.path()), "old");
    EXPECT_EQ(vctest::readFile(dir.file("old")), "replacement");

    TwoDevices dev;
    // Returning rather than skipping keeps the same-device half as a pass when there is no second
    // file system.
    if (!dev.ok) return;
    vctest::writeFile(dev.from->file("new"), "replacement");
    vctest::writeFile(dev.to->file("old"), "original");
    // Across devices ReplaceFile refuses with EXDEV and copies nothing, so both files stay as they
    // were.
    EXPECT_EQ(fl::ReplaceFile(dev.from->file("new"), dev.to->file("old")), EXDEV);
    EXPECT_EQ(vctest::readFile(dev.from->file("new")), "replacement");
    EXPECT_EQ(vctest::readFile(dev.to->file("old")), "original");
}

TEST(FileMove, AcrossFileSystemsLeavesExactlyOneWholeCopy) {
    TwoDevices dev;
    if (!dev.ok) GTEST_SKIP() << "no second file system to move across";
    const std::string content = BigContent();
    const std::string src = dev.from->file("doc.bin");
    vctest::writeFile(src, content);
    ASSERT_EQ(chmod(src.c_str(), 0640), 0);
    ASSERT_EQ(fl::SetModifiedTime(src, 1700000000, 0), 0);

    // The source is a little over 2.5 MiB, so the copy runs over more than one block. Afterwards
    // the source folder is empty and the copy keeps mode 0640 and the modified time set just
    // before.
    ASSERT_EQ(fl::MoveFile(src, dev.to->file("doc.bin")), 0);
    EXPECT_EQ(vctest::listing(dev.from->path()), "");
    EXPECT_EQ(vctest::readFile(dev.to->file("doc.bin")), content);
    fl::EntryInfo info;
    ASSERT_EQ(fl::GetEntryInfo(dev.to->file("doc.bin"), info), 0);
    EXPECT_EQ(info.Mode & 0777, 0640u);
    EXPECT_EQ(info.ModifiedSec, 1700000000);
    // Only the moved file: no temporary name is left in the target folder.
    EXPECT_EQ(vctest::listing(dev.to->path()), "doc.bin");
}

TEST(FileMove, AcrossFileSystemsRefusals) {
    TwoDevices dev;
    if (!dev.ok) GTEST_SKIP() << "no second file system to move across";
    vctest::writeFile(dev.from->file("a"), "source");
    vctest::writeFile(dev.to->file("a"), "taken");
    mkdir(dev.from->file("folder").c_str(), 0700);
    const std::string fromBefore = vctest::listing(dev.from->path());
    const std::string toBefore = vctest::listing(dev.to->path());

    EXPECT_EQ(fl::MoveFile(dev.from->file("a"), dev.to->file("a")), EEXIST);
    // A folder is not moved across file systems at all: EXDEV.
    EXPECT_EQ(fl::MoveFile(dev.from->file("folder"), dev.to->file("folder")), EXDEV);
    {
        // The held open lasts to the end of this block. While it is held the source counts as
        // busy, as OpenRead of a held file does, and the move gives EBUSY.
        fl::FileHandle held;
        ASSERT_EQ(fl::OpenRead(dev.from->file("a"), held.ref()), 0);
        EXPECT_EQ(fl::MoveFile(dev.from->file("a"), dev.to->file("b")), EBUSY);
    }
    EXPECT_EQ(vctest::listing(dev.from->path()), fromBefore);
    EXPECT_EQ(vctest::listing(dev.to->path()), toBefore);
    EXPECT_EQ(vctest::readFile(dev.from->file("a")), "source");
    EXPECT_EQ(vctest::readFile(dev.to->file("a")), "taken");
}

TEST(FileMove, FailureAtEachStepAcrossFileSystemsLeavesSourceWholeAndNothingElse) {
    TwoDevices dev;
    if (!dev.ok) GTEST_SKIP() << "no second file system to move across";
    const std::string content = BigContent();
    struct Step { const char* name; fl::Op op; int nth; int err; };
    // Each step names the nth call of one kind inside a cross-device MoveFile. Move, Read, Write
    // and Fsync each appear with nth 2, so the move makes at least two calls of each of those
    // kinds.
    const Step steps[] = {
        {"first rename attempt", fl::Op::Move, 1, EACCES},
        {"source open", fl::Op::Open, 1, EACCES},
        {"temporary copy create", fl::Op::Create, 1, ENOSPC},
        {"first read", fl::Op::Read, 1, EIO},
        {"later read", fl::Op::Read, 2, EIO},
        {"first write", fl::Op::Write, 1, ENOSPC},
        {"later write", fl::Op::Write, 2, EDQUOT},
        {"copy fsync", fl::Op::Fsync, 1, EIO},
        {"rename into place", fl::Op::Move, 2, EIO},
        {"target folder fsync", fl::Op::Fsync, 2, EIO},
        {"source removal", fl::Op::Unlink, 1, EACCES},
    };
    const std::string src = dev.from->file("doc.bin");
    const std::string dst = dev.to->file("doc.bin");
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        vctest::writeFile(src, content);
        fl::InjectFault(s.op, s.nth, s.err);
        EXPECT_EQ(fl::MoveFile(src, dst), s.err);
        // No fault left pending shows the move really reached that nth call before giving up.
        EXPECT_FALSE(fl::FaultsPending());
        fl::ClearFaults();
        EXPECT_EQ(vctest::listing(dev.from->path()), "doc.bin");
        EXPECT_EQ(vctest::readFile(src), content);
        // Even a failure after the copy is complete, at the folder fsync or at the source removal,
        // must leave the target folder empty and the source whole, so the move takes its copy away
        // again.
        EXPECT_EQ(vctest::listing(dev.to->path()), "");
    }
    // With no fault the same move goes through.
    EXPECT_EQ(fl::MoveFile(src, dst), 0);
    EXPECT_EQ(vctest::readFile(dst), content);
    EXPECT_EQ(vctest::listing(dev.from->path()), "");
}

// Where the file system refuses the flag that keeps a rename from replacing (exFAT, FAT, some
// FUSE and network file systems), with and without hard links: the moves by path and the steps
// on an open folder still move a file or folder to a free name, keep its inode, and refuse a
// taken name with both files whole.
TEST(FileMove, WithoutTheNoReplaceFlag) {
    // The lambdas below capture nothing, so they convert to this plain function pointer. Each move
    // takes a folder and two names in it.
    struct Move {
        const char* name;
        int (*move)(const std::string& folder, const std::string& from, const std::string& to);
    };
    const Move moves[] = {
        {"MoveFile",
         [](const std::string& folder, const std::string& from, const std::string& to) {
             return fl::MoveFile(folder + "/" + from, folder + "/" + to);
         }},
        {"MoveAt",
         [](const std::string& folder, const std::string& from, const std::string& to) {
             fl::FileHandle dir;
             // The folder is opened first and any error from that is returned as the move's
             // result. The FileHandle closes it when the lambda returns.
             if (int e = fl::OpenFolder(folder, true, dir.ref())) return e;
             return fl::MoveAt(dir.get(), from, to);
         }},
    };
    for (const Move& m : moves) {
        // Each of the three codes a file system may give for a rename flag it does not accept.
        // RefuseStep makes the no-replace step fail with it, and without hard links the link step
        // also fails with EPERM.
        for (int refused : {EINVAL, ENOSYS, EOPNOTSUPP}) {
            for (bool links : {true, false}) {
                SCOPED_TRACE(std::string(m.name) + ", flag refused with " + std::to_string(refused) +
                             (links ? ", hard links" : ", no hard links"));
                TestDir dir;
                vctest::writeFile(dir.file("a"), "first");
                vctest::writeFile(dir.file("b"), "second");
                ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
                struct stat before, after;
                ASSERT_EQ(lstat(dir.file("a").c_str(), &before), 0);
                fl::RefuseStep(fl::Step::NoReplace, refused);
                if (!links) fl::RefuseStep(fl::Step::HardLink, EPERM);

                EXPECT_EQ(m.move(dir.path(), "a", "b"), EEXIST);
                EXPECT_EQ(m.move(dir.path(), "a", "folder"), EEXIST);
                EXPECT_EQ(vctest::readFile(dir.file("a")), "first");
                EXPECT_EQ(vctest::readFile(dir.file("b")), "second");
                EXPECT_EQ(m.move(dir.path(), "a", "c"), 0);
                EXPECT_EQ(vctest::readFile(dir.file("c")), "first");
                ASSERT_EQ(lstat(dir.file("c").c_str(), &after), 0);
                // The same inode and a single link show the file was renamed rather than copied,
                // and that no second name made on the way was left behind.
                EXPECT_EQ(after.st_ino, before.st_ino);
                EXPECT_EQ(after.st_nlink, 1u);
                EXPECT_EQ(m.move(dir.path(), "folder", "renamed"), 0);
                EXPECT_EQ(m.move(dir.path(), "missing", "d"), ENOENT);
                // The listing holds no temporary or second name: only b, the moved file and the
                // renamed folder.
                EXPECT_EQ(vctest::listing(dir.path()), "b c renamed");
                fl::ClearFaults();
            }
        }
    }
    // Refused steps end with the other faults.
    TestDir dir;
    vctest::writeFile(dir.file("a"), "x");
    fl::RefuseStep(fl::Step::HardLink, EPERM);
    fl::RefuseStep(fl::Step::Exchange, EINVAL);
    // LinkFile and ExchangeFiles give the refused codes directly. After ClearFaults the same link
    // succeeds.
    EXPECT_EQ(fl::LinkFile(dir.file("a"), dir.file("b")), EPERM);
    EXPECT_EQ(fl::ExchangeFiles(dir.file("a"), dir.file("a")), EINVAL);
    fl::ClearFaults();
    EXPECT_EQ(fl::LinkFile(dir.file("a"), dir.file("b")), 0);
}
