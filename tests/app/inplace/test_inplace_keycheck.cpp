// The key check of files written back by the open-in-place cycle and by the start-up
// settling of an ended run's copy: a file that carried none (another writer's) gains none,
// whatever password the copy was decoded with, so a mistyped password never locks the right
// one out; a file that carried one keeps one.
#include <QDir>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>

#include "app/inplace/OpenInPlace.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/InPlaceCopy.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/Recovery.h"
#include "platform/file/FileLayer.h"
#include "tests/app/inplace/test_inplace_driver.h"
#include "tests/app/inplace/test_inplace_support.h"
#include "tests/common/PasswordKeys.h"

using namespace vctest;

namespace {

const char kRight[] = "correct horse";
const char kWrong[] = "correct hors";
const std::string kPlain = "first line\nsecond line\n";

// The plain content of a protected file under password, decoded in a scratch folder; empty
// when the run gave none (a refused password included).
std::string DecodedWith(const std::string& file, const char* password, int* code = nullptr) {
    TestDir scratch;
    const std::string copy = scratch.file("copy");
    writeFile(copy, readFile(file));
    UsePassword(QString::fromUtf8(password).toStdU16String());
    std::string result;
    CancelFlag = 0;
    const int rc = DecodeFile(result, copy, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    if (code) *code = rc;
    return result.empty() ? std::string() : readFile(result);
}

class InPlaceKeyCheck : public ::testing::Test {
protected:
    XdgSandbox xdg;
    TestDir dir;
    std::string folder, file;

    void SetUp() override {
        WorkFolder = dir.file("work");
        mkdir(WorkFolder.c_str(), 0700);
        folder = dir.file("docs");
        QDir().mkpath(QString::fromStdString(folder));
        file = folder + "/note.txt";
    }
    void TearDown() override { CancelFlag = 0; }

    // The file protected under the right password, with a key check or, as another writer
    // leaves it, without one.
    void Protect(bool withCheck) {
        writeFile(file, kPlain);
        UsePassword(u"correct horse");
        std::optional<KeyCheckWithheld> withheld;
        if (!withCheck) withheld.emplace();
        std::string result;
        CancelFlag = 0;
        ASSERT_EQ(EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        ASSERT_EQ(FileHasKeyCheck(file), withCheck);
        UsePassword(u"something else");
    }

    // What the file is after an edit written back under password: whether it carries a
    // check, and what the right and the wrong password make of it.
    void ExpectAfterWriteBack(bool withCheck, const char* password) {
        EXPECT_EQ(FileHasKeyCheck(file), withCheck);
        int right = -1, wrong = -1;
        const std::string underRight = DecodedWith(file, kRight, &right);
        const std::string underWrong = DecodedWith(file, kWrong, &wrong);
        // The right password is never refused.
        EXPECT_EQ(right, 0);
        EXPECT_EQ(wrong, withCheck ? WrongKeyCode : 0);
        // The edit lies under the password the copy was decoded and encoded with.
        const std::string& edited = std::string(password) == kRight ? underRight : underWrong;
        EXPECT_TRUE(edited.size() > 11 && edited.compare(edited.size() - 11, 11, "added line\n") == 0);
        if (std::string(password) == kRight) {
            EXPECT_EQ(underRight, kPlain + "added line\n");
        }
    }
};

struct Case {
    const char* name;
    bool withCheck;
    const char* password;
};
const Case kCases[] = {
    {"no check, mistyped password", false, kWrong},
    {"no check, right password", false, kRight},
    {"with a check, right password", true, kRight},
};

// The cycle: the copy is opened, the program appends a line, the cycle writes it back.
TEST_F(InPlaceKeyCheck, CycleWriteBackAddsNoCheckToAFileWithout) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Protect(c.withCheck);
        const std::string go = dir.file(std::string("go-") + (c.withCheck ? "c" : "n") + c.password);
        RegisterStandIn(xdg, "text/plain", {"--wait=" + go, "--append=added line"});
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        cycle.SetTiming({300, 20});
        CycleDriver driver({{"password", PasswordShown, [&] { EnterPassword(QString::fromUtf8(c.password)); }},
                            {"edit", [&] { return cycle.Phase() == InPlacePhase::Waiting; },
                             [&] { writeFile(go, ""); }}});
        EXPECT_EQ(cycle.Run(file), InPlaceOutcome::Encoded);
        EXPECT_TRUE(driver.Pending().empty());
        EXPECT_TRUE(driver.Messages().empty());
        EXPECT_EQ(listing(folder), "note.txt");
        ExpectAfterWriteBack(c.withCheck, c.password);
    }
}

// The start-up settling: the copy of a run that ended while it was open is encrypted with
// the password given then.
TEST_F(InPlaceKeyCheck, SettledCopyAddsNoCheckToAFileWithout) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Protect(c.withCheck);
        UsePassword(QString::fromUtf8(c.password).toStdU16String());
        InPlaceCopy copy;
        ASSERT_EQ(OpenPlainCopy(file, InPlaceCopyBase(), copy), 0);
        writeFile(copy.Copy, readFile(copy.Copy) + "added line\n");
        fl::AbandonJournals();  // the run ends here
        UsePassword(u"something else");

        std::vector<InPlaceCopy> found;
        ASSERT_EQ(RecoverWorkFolder(WorkFolder, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        CycleDriver driver({{"question", [] { return OrphanCopyQuestion() != nullptr; },
                             [] { AnswerOrphanCopyQuestion(QMessageBox::Yes); }},
                            {"password", PasswordShown, [&] { EnterPassword(QString::fromUtf8(c.password)); }}});
        SettleOrphanCopies(nullptr, found);
        EXPECT_TRUE(driver.Pending().empty());
        EXPECT_TRUE(driver.Messages().empty());
        EXPECT_FALSE(exists(copy.Copy));
        EXPECT_EQ(listing(folder), "note.txt");
        ExpectAfterWriteBack(c.withCheck, c.password);
    }
}

}  // namespace
