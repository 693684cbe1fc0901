// Wiping a file: passes, progress, list row, links, held files, cancel and failed writes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/Wipe.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::exists;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// The tests use the fixture's folder, its removed-row and taskbar records, the onMessages callback
// and CancelFlag.
class Wipe : public EngineRun {};

// The bars and the taskbar count the file's own bytes, though every write is of whole
// blocks: a batch's overall bar, whose maximum counts the real sizes, is full only at its end.
TEST_F(Wipe, PassesAndProgressBySize) {
    // Every wipe makes three passes, so both bar values are three times the size. left is the size
    // rounded up to whole 32768-byte blocks. For example, 40000 gives 65536, and 3 MiB + 5 gives
    // 96 blocks plus one.
    struct Case {
        size_t size;
        int64_t fileBarMax, progress;
        size_t left;  // bytes after the last pass: whole blocks
    };
    const Case cases[] = {{0, 0, 0, 0},
                          {1, 3, 3, 32768},
                          {10, 30, 30, 32768},
                          {65536, 196608, 196608, 65536},
                          {40000, 120000, 120000, 65536},
                          {3 * 1024 * 1024 + 5, 3 * (3 * 1024 * 1024 + 5), 3 * (3 * 1024 * 1024 + 5), 97 * 32768}};
    CommandLineFile = "/open/in/place";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string path = dir.file("w.bin");
        writeFile(path, Bytes(c.size, 9));
        ::chmod(path.c_str(), 0400);  // read-only files are wiped as well
        RecordingBar fileBar, totalBar;
        // Starting the total bar at 5 shows that the wipe adds to its position rather than
        // resetting it.
        totalBar.pos_ = 5;
        RecordingLabel label;
        std::string lastSeen;
        int64_t lastPosition = -1;
        bool backwards = false;
        // Runs while the wipe works. It keeps the file's bytes each time the file bar is full,
        // which is after the last pass, and notes any step backwards.
        onMessages = [&] {
            if (exists(path) && fileBar.pos_ == fileBar.max_) lastSeen = readFile(path);
            backwards = backwards || fileBar.pos_ < lastPosition;
            lastPosition = fileBar.pos_;
        };
        taskbar.clear();
        removed.clear();
        EXPECT_EQ(WipeFile(path, &fileBar, &totalBar, &label), 0);
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(fileBar.max_, c.fileBarMax);
        EXPECT_EQ(fileBar.pos_, c.progress);
        EXPECT_EQ(totalBar.pos_, 5 + c.progress);
        EXPECT_EQ(label.captions, std::vector<std::string>{"T59 \"w.bin\"..."});
        // The list row for the path is removed exactly once.
        EXPECT_EQ(removed, std::vector<std::string>{path});
        EXPECT_FALSE(backwards);
        if (c.size > 0) {
            // Whole blocks: the last pass leaves zeros up to the next multiple of 32768.
            EXPECT_TRUE(lastSeen == std::string(c.left, '\0'));
            // The last taskbar report pairs the progress with three times the size. For 10 bytes
            // that is (30, 30).
            EXPECT_EQ(taskbar.back(), std::make_pair(c.progress, 3 * int64_t(c.size)));
        } else {
            // An empty file gives no taskbar reports at all.
            EXPECT_TRUE(taskbar.empty());
        }
    }
}

TEST_F(Wipe, ListRowOnlyWithBarAndLabel) {
    RecordingBar bar;
    RecordingLabel label;
    int texts = 0;
    EngineHooks().StatusText = [&](int n) {
        ++texts;
        return "T" + std::to_string(n);
    };
    const std::pair<ProgressBar*, Label*> cases[] = {{nullptr, nullptr}, {&bar, nullptr}, {nullptr, &label}};
    for (auto [fileBar, wipeLabel] : cases) {
        std::string path = dir.file("r.txt");
        writeFile(path, "data");
        EXPECT_EQ(WipeFile(path, fileBar, nullptr, wipeLabel), 0);
        EXPECT_FALSE(exists(path));
    }
    // None of the three cases has both a bar and a label, so no list row is removed.
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(texts, 1);  // only the call with a label fetched its text
}

TEST_F(Wipe, LinksAreNeverOverwrittenThrough) {
    std::string target = dir.file("target.txt");
    writeFile(target, "keep me");
    std::string link = dir.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // Wiping a symbolic link removes only the link, and its target keeps its content.
    EXPECT_EQ(WipeFile(link, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(readFile(target), "keep me");

    std::string other = dir.file("other-name");
    // With a second hard link to the file, wiping one name leaves the content readable through the
    // other.
    ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
    EXPECT_EQ(WipeFile(target, nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(exists(target));
    EXPECT_EQ(readFile(other), "keep me");
}

TEST_F(Wipe, HeldFileStaysWhole) {
    std::string path = dir.file("held.txt");
    writeFile(path, "held content");
    fl::FileHandle holder;
    // While the file is held open through the file layer, the wipe returns EBUSY and leaves the
    // content whole.
    ASSERT_EQ(fl::OpenRead(path, holder.ref()), 0);
    EXPECT_EQ(WipeFile(path, nullptr, nullptr, nullptr), EBUSY);
    EXPECT_EQ(readFile(path), "held content");
}

TEST_F(Wipe, CancelDoesNotCutThePassesShort) {
    std::string path = dir.file("c.bin");
    writeFile(path, Bytes(100000, 4));
    // A plain descriptor (no lock) sees the blocks after the name has gone.
    const int peek = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(peek, 0);
    RecordingBar bar;
    RecordingLabel label;
    onMessages = [&] {
        // Cancel is raised once more than five blocks are done, yet the bar still reaches all
        // three passes.
        if (bar.pos_ > 5 * 32768) CancelFlag = 1;
    };
    EXPECT_EQ(WipeFile(path, &bar, nullptr, &label), 0);
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(bar.pos_, 3 * 100000);
    EXPECT_EQ(removed, std::vector<std::string>{path});
    // The buffer is one byte longer than the expected data, which proves the file holds exactly 4
    // blocks: 100000 bytes round up to 131072 zero bytes.
    std::string left(4 * 32768 + 1, 'x');
    EXPECT_EQ(::pread(peek, left.data(), left.size(), 0), ssize_t(4 * 32768));
    left.resize(4 * 32768);
    EXPECT_EQ(left, std::string(4 * 32768, '\0'));
    ::close(peek);
}

TEST_F(Wipe, FailedOverwriteIsReportedAndTheFileStillGoes) {
    // Each operation fails at its first call. The wipe reports EIO, the fault is consumed, and the
    // file is gone anyway.
    for (fl::Op op : {fl::Op::Write, fl::Op::Fsync, fl::Op::Seek, fl::Op::Open, fl::Op::Unlink}) {
        SCOPED_TRACE(int(op));
        std::string path = dir.file("f.bin");
        writeFile(path, Bytes(70000, 2));
        fl::InjectFault(op, 1, EIO);
        EXPECT_EQ(WipeFile(path, nullptr, nullptr, nullptr), EIO);
        EXPECT_FALSE(fl::FaultsPending());
        EXPECT_FALSE(exists(path));
        fl::ClearFaults();
    }
    EXPECT_EQ(listing(dir.path()), "");
}

TEST_F(Wipe, FolderAndMissingName) {
    std::string folder = dir.file("sub");
    ::mkdir(folder.c_str(), 0700);
    // A folder is refused with EISDIR and stays; a missing name gives ENOENT.
    EXPECT_EQ(WipeFile(folder, nullptr, nullptr, nullptr), EISDIR);
    EXPECT_TRUE(exists(folder));
    EXPECT_EQ(WipeFile(dir.file("missing"), nullptr, nullptr, nullptr), ENOENT);
}

}  // namespace
