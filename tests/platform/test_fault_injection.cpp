// Fault injection: the nth call of one kind fails with the chosen code, and only that call.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

using vctest::TestDir;

namespace {

// One call of each kind, repeatable on the same fixture.
struct Calls {
    TestDir dir;
    fl::FileHandle file;
    int serial = 0;
    std::string moving;  // a file that is not held open, renamed by every move
    Calls() : moving(dir.file("m")) {
        vctest::writeFile(dir.file("f"), std::string(64, 'x'));
        vctest::writeFile(moving, "");
        fl::OpenReadWrite(dir.file("f"), file.ref());
    }
    std::string Fresh() { return dir.file("n" + std::to_string(++serial)); }
    int Run(fl::Op op) {
        char buf[4];
        std::size_t got = 0;
        int fd = -1;
        int e = 0;
        switch (op) {
        case fl::Op::Open:
            e = fl::OpenRead(moving, fd);
            break;
        case fl::Op::Create:
            e = fl::CreateNew(Fresh(), fd);
            break;
        case fl::Op::Read:
            return fl::Read(file.get(), buf, sizeof buf, got);
        case fl::Op::Write:
            return fl::WriteAll(file.get(), "abcd", 4);
        case fl::Op::Seek:
            return fl::Seek(file.get(), 0, SEEK_SET);
        case fl::Op::Fsync:
            return fl::Fsync(file.get());
        case fl::Op::Move: {
            std::string to = Fresh();
            e = fl::MoveFile(moving, to);
            if (e == 0) moving = to;
            return e;
        }
        case fl::Op::Unlink: {
            std::string p = Fresh();
            vctest::writeFile(p, "");
            return fl::DeleteFile(p);
        }
        case fl::Op::Attributes:
            return fl::ResetAttributes(dir.file("f"));
        }
        fl::Close(fd);
        return e;
    }
};

}  // namespace

TEST(FaultInjection, NthCallOfAKindFailsWithTheChosenCode) {
    const fl::Op ops[] = {fl::Op::Open, fl::Op::Create, fl::Op::Read, fl::Op::Write, fl::Op::Seek,
                          fl::Op::Fsync, fl::Op::Move, fl::Op::Unlink, fl::Op::Attributes};
    for (fl::Op op : ops) {
        for (int nth : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(op) << " nth " << nth);
            Calls calls;
            fl::InjectFault(op, nth, EDQUOT);
            for (int i = 1; i < nth; ++i) EXPECT_EQ(calls.Run(op), 0) << "call " << i;
            EXPECT_TRUE(fl::FaultsPending());
            EXPECT_EQ(calls.Run(op), EDQUOT);
            EXPECT_FALSE(fl::FaultsPending());
            EXPECT_EQ(calls.Run(op), 0);
            fl::ClearFaults();
        }
    }
}

TEST(FaultInjection, KindsCountSeparatelyAndClearRemovesPendingFaults) {
    Calls calls;
    fl::InjectFault(fl::Op::Write, 2, ENOSPC);
    fl::InjectFault(fl::Op::Read, 1, EIO);
    EXPECT_EQ(calls.Run(fl::Op::Write), 0);
    EXPECT_EQ(calls.Run(fl::Op::Seek), 0);
    EXPECT_EQ(calls.Run(fl::Op::Fsync), 0);
    EXPECT_EQ(calls.Run(fl::Op::Write), ENOSPC);
    EXPECT_TRUE(fl::FaultsPending());
    // A failed call does nothing: the injected open leaves no descriptor and no lock behind.
    fl::InjectFault(fl::Op::Open, 1, EACCES);
    int fd = 7;
    EXPECT_EQ(fl::OpenRead(calls.moving, fd), EACCES);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(fl::OpenRead(calls.moving, fd), 0);
    fl::Close(fd);

    fl::ClearFaults();
    EXPECT_FALSE(fl::FaultsPending());
    EXPECT_EQ(calls.Run(fl::Op::Read), 0);
    // A create that fails by injection makes no file.
    fl::InjectFault(fl::Op::Create, 1, ENOSPC);
    EXPECT_EQ(fl::CreateNew(calls.dir.file("never"), fd), ENOSPC);
    EXPECT_FALSE(vctest::exists(calls.dir.file("never")));
}

// An action runs before the nth call of its kind, and the call then goes on, so a test can act
// as another program between two calls; its own calls count, and it fires once.
TEST(FaultInjection, ActionsRunBeforeTheNthCallWhichThenGoesOn) {
    Calls calls;
    const std::string planted = calls.dir.file("planted");
    int ran = 0;
    fl::InjectAction(fl::Op::Move, 2, [&] {
        ++ran;
        vctest::writeFile(planted, "planted");
        // A call of the same kind from inside the action counts as the next one.
        EXPECT_EQ(fl::MoveFile(planted, planted + "2"), 0);
    });
    EXPECT_EQ(calls.Run(fl::Op::Move), 0);
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(fl::FaultsPending());
    EXPECT_EQ(calls.Run(fl::Op::Move), 0);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(fl::FaultsPending());
    EXPECT_TRUE(vctest::exists(planted + "2"));
    EXPECT_EQ(calls.Run(fl::Op::Move), 0);
    EXPECT_EQ(ran, 1);
    // Cleared before it fired, it never runs.
    fl::InjectAction(fl::Op::Open, 1, [&] { ++ran; });
    fl::ClearFaults();
    EXPECT_EQ(calls.Run(fl::Op::Open), 0);
    EXPECT_EQ(ran, 1);
}
