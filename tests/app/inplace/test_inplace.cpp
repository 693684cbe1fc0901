// The open-in-place cycle with a real protected file, the real engine, the password dialog
// driven by key clicks and the stand-in application registered as the default for text.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config/LangTable.h"
#include "app/inplace/OpenInPlace.h"
#include "app/inplace/TrayStandIn.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Naming.h"
#include "engine/Recovery.h"
#include "engine/Hooks.h"
#include "engine/InPlaceCopy.h"
#include "engine/Keys.h"
#include "platform/desktop/FileHolders.h"
#include "platform/desktop/FileOpenLock.h"
#include "platform/file/FileLayer.h"
#include "tests/app/inplace/test_inplace_driver.h"
#include "tests/app/inplace/test_inplace_support.h"
#include "tests/common/PasswordKeys.h"

using namespace vctest;

namespace {

const char kPassword[] = "correct horse";
const std::string kPlain = "first line\nsecond line\n";

// The plain content of a protected file under the test password (decoded into a scratch
// folder, so the file's own folder is left as it is).
std::string Decoded(const std::string& file) {
    TestDir scratch;
    const std::string copy = scratch.file("copy");
    if (!fl::FileExists(file)) return "<missing>";
    writeFile(copy, readFile(file));
    UsePassword(u"correct horse");
    std::string result;
    CancelFlag = 0;
    DecodeFile(result, copy, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    return result.empty() ? "<not decoded>" : readFile(result);
}

int64_t FolderMtime(const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 ? int64_t(st.st_mtim.tv_sec) : -1;
}

void SetFolderMtime(const std::string& folder, time_t t) {
    const timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
    utimensat(AT_FDCWD, folder.c_str(), times, 0);
}

}  // namespace

class InPlaceCycle : public ::testing::Test {
protected:
    XdgSandbox xdg;
    TestDir dir;
    std::string folder;
    std::string file;  // the protected file
    std::string original;  // its bytes before the cycle
    std::string copySeen;  // the plain copy's path as seen during the wait
    InPlaceTiming timing{300, 20};

    void SetUp() override {
        WorkFolder = dir.file("work");
        mkdir(WorkFolder.c_str(), 0700);
        Make("docs", "note.txt");
    }
    void TearDown() override {
        fl::ClearFaults();
        CancelFlag = 0;
    }

    void Make(const std::string& sub, const std::string& name) {
        folder = dir.file(sub);
        QDir().mkpath(QString::fromStdString(folder));
        file = folder + "/" + name;
        writeFile(file, kPlain);
        UsePassword(u"correct horse");
        std::string result;
        CancelFlag = 0;
        ASSERT_EQ(EncodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        ASSERT_EQ(result, file);
        original = readFile(file);
        // Another password in the key set: only the dialog may bring back the right one.
        UsePassword(u"something else");
    }

    std::string Signal(const std::string& name) const { return dir.file(name); }

    // Runs the cycle with the steps; returns the outcome and keeps the driver's messages.
    InPlaceOutcome Run(OpenInPlaceCycle& cycle, std::vector<Step> steps, const std::string& arg = {}) {
        cycle.SetTiming(timing);
        CycleDriver driver(std::move(steps));
        const InPlaceOutcome outcome = cycle.Run(arg.empty() ? file : arg);
        messages = driver.Messages();
        messagePlaces = driver.MessagePlaces();
        pending = driver.Pending();
        return outcome;
    }

    Step Password(const QString& pw = kPassword) {
        return {"password", PasswordShown, [pw] { EnterPassword(pw); }};
    }
    Step When(OpenInPlaceCycle& c, InPlacePhase p, std::function<void()> then, std::string name = "phase") {
        return {name, [&c, p] { return c.Phase() == p; }, [this, &c, then] {
                    copySeen = c.PlainCopy();
                    then();
                }};
    }
    Step Touch(OpenInPlaceCycle& c, InPlacePhase p, const std::string& signal) {
        return When(c, p, [signal] { writeFile(signal, ""); }, "signal");
    }

    std::string Listing() const { return listing(folder); }

    std::vector<std::string> messages;
    std::vector<QRect> messagePlaces;
    std::vector<std::string> pending;
};

TEST_F(InPlaceCycle, ChangedCopyIsEncodedBackAndUnchangedCopyIsWiped) {
    struct Case {
        const char* name;
        std::vector<std::string> actions;  // of the stand-in application, after waiting
        InPlaceOutcome outcome;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"appended", {"--append=added line"}, InPlaceOutcome::Encoded, kPlain + "added line\n"},
        // Same length, and the time set back to what it was: only the content tells.
        {"same size and time", {"--overwrite=FIRST", "--keep-time"}, InPlaceOutcome::Encoded,
         "FIRST line\nsecond line\n"},
        {"untouched", {}, InPlaceOutcome::Unchanged, kPlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make("docs", "note.txt");
        std::vector<std::string> actions = {"--wait=" + Signal(c.name)};
        actions.insert(actions.end(), c.actions.begin(), c.actions.end());
        RegisterStandIn(xdg, "text/plain", actions);
        const std::string before = readFile(file);
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        EXPECT_EQ(Run(cycle, {Password(), Touch(cycle, InPlacePhase::Waiting, Signal(c.name))}), c.outcome);
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(Listing(), "note.txt") << "the plain copy and any temporary are gone";
        EXPECT_EQ(Decoded(file), c.content);
        if (c.outcome == InPlaceOutcome::Unchanged) EXPECT_EQ(readFile(file), before);
        else EXPECT_NE(readFile(file), before);
        EXPECT_TRUE(messages.empty());
    }
}

// A password that the file's key check refuses is named in a message, nothing is decoded or
// written, and the password is asked for again: the right one then opens the file, a cancel
// ends the cycle with the file as it was.
TEST_F(InPlaceCycle, WrongPasswordIsAskedForAgain) {
    for (bool thenRight : {true, false}) {
        SCOPED_TRACE(thenRight ? "then the right one" : "then cancel");
        do {
            Make("docs", "note.txt");
        } while (!RefusesAll(file, {u"correct hors", u"Correct horse"}));
        const std::string go = Signal(thenRight ? "go-right" : "go-cancel");
        RegisterStandIn(xdg, "text/plain", {"--wait=" + go, "--append=added line"});
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        std::string bytesBetween, listingBetween;
        std::vector<Step> steps = {Password("correct hors"), Password("Correct horse"),
                                   {"third dialog", PasswordShown, [&] {
                                        bytesBetween = readFile(file);
                                        listingBetween = Listing();
                                        if (thenRight) EnterPassword(kPassword);
                                        else CancelPassword();
                                    }}};
        if (thenRight) steps.push_back(Touch(cycle, InPlacePhase::Waiting, go));
        const InPlaceOutcome outcome = Run(cycle, steps);
        EXPECT_TRUE(pending.empty());
        EXPECT_EQ(outcome, thenRight ? InPlaceOutcome::Encoded : InPlaceOutcome::PasswordCancelled);
        EXPECT_TRUE(bytesBetween == original);
        EXPECT_EQ(listingBetween, "note.txt");
        const std::string wrong = "Wrong password: \"" + file + "\"";
        EXPECT_EQ(messages, (std::vector<std::string>{wrong, wrong}));
        EXPECT_EQ(Listing(), "note.txt");
        if (thenRight) {
            EXPECT_EQ(Decoded(file), kPlain + "added line\n");
        } else {
            EXPECT_TRUE(readFile(file) == original);
        }
    }
}

TEST_F(InPlaceCycle, AwkwardPathReachesTheApplicationAsOneArgumentInItsFolder) {
    Make("a b \"c\" $d 'e' ü", "it's $HOME `x` Привет.txt");
    const std::string record = dir.file("record");
    RegisterStandIn(xdg, "text/plain", {"--record=" + record, "--wait=" + Signal("go")});
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    mode_t mode = 0;
    const InPlaceOutcome outcome =
        Run(cycle, {Password(), When(cycle, InPlacePhase::Waiting, [&] {
                        struct stat st;
                        if (stat(cycle.PlainCopy().c_str(), &st) == 0) mode = st.st_mode & 07777;
                        writeFile(Signal("go"), "");
                    })});
    EXPECT_EQ(outcome, InPlaceOutcome::Unchanged);
    EXPECT_EQ(mode, mode_t(0600));
    // The copy keeps the file's name, in a private folder of its own on the runtime storage.
    EXPECT_EQ(FileNamePart(copySeen), FileNamePart(file));
    const std::string copyFolder = fl::FolderOf(copySeen);
    EXPECT_EQ(fl::FolderOf(copyFolder), xdg.runtimeDir() + "/veltrocase");
    EXPECT_EQ(listing(xdg.runtimeDir() + "/veltrocase"), "") << "the copy and its folder are gone";
    const std::vector<std::string> expected = {copyFolder, "S", "--record=" + record,
                                               "--wait=" + Signal("go"), copySeen};
    EXPECT_EQ(ReadRecord(record), expected);
    EXPECT_EQ(readFile(file), original);
}

// The application hands the file to an instance that already runs and ends at once: the
// copy waits for the user's word in the stand-in window.
TEST_F(InPlaceCycle, HandedOverFileWaitsForTheUser) {
    struct Case {
        const char* name;
        bool edit;
        bool close;  // Close (answered yes) instead of Further
        InPlaceOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"further, unchanged", false, false, InPlaceOutcome::Unchanged},
        {"further, changed", true, false, InPlaceOutcome::Encoded},
        {"close, unchanged", false, true, InPlaceOutcome::Unchanged},
        {"close, changed", true, true, InPlaceOutcome::KeptPlain},
    };
    timing.handOverMs = 60000;
    RegisterStandIn(xdg, "text/plain", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make("docs", "note.txt");
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        bool copyKept = false, programEnded = false;
        QString shown;
        int rounds = 0;
        std::vector<Step> steps = {
            Password(),
            // Let the wait go round a while first: nothing may judge the copy meanwhile.
            {"confirm", [&] { return cycle.Phase() == InPlacePhase::AwaitingConfirm && ++rounds > 10; }, [&] {
                copySeen = cycle.PlainCopy();
                copyKept = exists(cycle.PlainCopy()) && readFile(cycle.PlainCopy()) == kPlain;
                programEnded = !cycle.Program().Running();
                shown = cycle.StandIn()->Message();
                if (c.edit) writeFile(cycle.PlainCopy(), kPlain + "edited elsewhere\n");
                ClickLater(c.close ? cycle.StandIn()->CloseButton() : cycle.StandIn()->ConfirmButton());
            }},
        };
        if (c.close) steps.push_back({"question", [] { return CloseQuestion() != nullptr; },
                                      [] { AnswerCloseQuestion(true); }});
        EXPECT_EQ(Run(cycle, steps), c.outcome);
        EXPECT_TRUE(pending.empty());
        EXPECT_TRUE(copyKept);
        EXPECT_TRUE(programEnded);
        EXPECT_TRUE(shown.contains("open in another program")) << shown.toStdString();
        if (c.outcome == InPlaceOutcome::KeptPlain) {
            EXPECT_EQ(readFile(file), original);
            EXPECT_EQ(readFile(copySeen), kPlain + "edited elsewhere\n");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find(copySeen), std::string::npos) << messages[0];
            fl::DeleteFile(copySeen);
        } else {
            EXPECT_EQ(Listing(), "note.txt");
            EXPECT_EQ(Decoded(file), c.edit ? kPlain + "edited elsewhere\n" : kPlain);
            EXPECT_TRUE(messages.empty());
        }
    }
}

// Without any application for the type the copy is not judged at once either: the user is
// told where it is and may open it with a program of their own choice.
TEST_F(InPlaceCycle, NoApplicationLeavesTheChoiceToTheUser) {
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    QString shown;
    const InPlaceOutcome outcome =
        Run(cycle, {Password(), When(cycle, InPlacePhase::AwaitingConfirm, [&] {
                        shown = cycle.StandIn()->Message();
                        EXPECT_FALSE(cycle.Program().Started());
                        writeFile(cycle.PlainCopy(), "opened by hand\n");
                        ClickLater(cycle.StandIn()->ConfirmButton());
                    })});
    EXPECT_EQ(outcome, InPlaceOutcome::Encoded);
    EXPECT_TRUE(shown.contains("No program could be started")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromStdString(copySeen))) << shown.toStdString();
    EXPECT_EQ(Decoded(file), "opened by hand\n");
    EXPECT_EQ(Listing(), "note.txt");
}

// A launcher that leaves a process behind which holds the file: the cycle waits for it to
// let go, or for the user's Further.
TEST_F(InPlaceCycle, WaitsWhileAnotherProcessHoldsTheCopy) {
    for (const bool further : {true, false}) {
        SCOPED_TRACE(further ? "further" : "released");
        Make("docs", "note.txt");
        const std::string go = Signal(further ? "go 1" : "go 2");
        const std::string release = Signal(further ? "release 1" : "release 2");
        RegisterStandIn(xdg, "text/plain", {"--fork-hold=" + release, "--wait=" + go});
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        bool waitShown = false;
        std::vector<pid_t> holders;
        const InPlaceOutcome outcome = Run(
            cycle, {Password(), Touch(cycle, InPlacePhase::Waiting, go),
                    When(cycle, InPlacePhase::AwaitingRelease, [&] {
                        holders = ProcessesHoldingFile(cycle.PlainCopy());
                        waitShown = exists(cycle.PlainCopy()) &&
                                    cycle.StandIn()->Message().contains("still open") &&
                                    cycle.StandIn()->ConfirmButton()->isVisibleTo(cycle.StandIn());
                        writeFile(cycle.PlainCopy(), "saved by the holder\n");
                        if (further) ClickLater(cycle.StandIn()->ConfirmButton());
                        else writeFile(release, "");
                    })});
        EXPECT_EQ(outcome, InPlaceOutcome::Encoded);
        EXPECT_TRUE(pending.empty());
        EXPECT_TRUE(waitShown);
        EXPECT_EQ(holders.size(), 1u);
        EXPECT_EQ(Decoded(file), "saved by the holder\n");
        EXPECT_EQ(Listing(), "note.txt");
        // Let the holder go before its folder does.
        writeFile(release, "");
        for (pid_t pid : holders) {
            const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
            for (int i = 0; i < 3000; ++i) {
                const std::string st = exists(stat) ? readFile(stat) : std::string();
                const size_t close = st.rfind(')');
                if (st.empty() || close == std::string::npos || st.compare(close + 2, 1, "Z") == 0) break;
                usleep(10000);
            }
        }
    }
}

TEST_F(InPlaceCycle, EndsEarlyWithTheFolderDateTouched) {
    struct Case {
        const char* name;
        InPlaceOutcome outcome;
    };
    for (const Case& c : std::vector<Case>{{"cancelled password", InPlaceOutcome::PasswordCancelled},
                                           {"not protected", InPlaceOutcome::NotProtected},
                                           {"missing", InPlaceOutcome::NotProtected},
                                           {"a folder", InPlaceOutcome::NotProtected},
                                           {"second instance", InPlaceOutcome::AlreadyOpen}}) {
        SCOPED_TRACE(c.name);
        const std::string plain = folder + "/plain.txt";
        writeFile(plain, kPlain);
        QDir().mkpath(QString::fromStdString(folder + "/sub"));
        const std::string arg = c.outcome == InPlaceOutcome::NotProtected
                                    ? (std::string(c.name) == "missing" ? folder + "/gone.txt"
                                       : std::string(c.name) == "a folder" ? folder + "/sub" : plain)
                                    : file;
        const std::string before = Listing();
        SetFolderMtime(folder, 1000000000);
        FileOpenLock other;
        if (c.outcome == InPlaceOutcome::AlreadyOpen) {
            ASSERT_EQ(other.Acquire(file, InPlaceCopyBase()), 0);
        }
        RegisterStandIn(xdg, "text/plain", {"--record=" + dir.file("never")});
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        std::vector<Step> steps;
        if (c.outcome == InPlaceOutcome::PasswordCancelled)
            steps.push_back({"cancel", PasswordShown, [] { CancelPassword(); }});
        EXPECT_EQ(Run(cycle, steps, arg), c.outcome);
        EXPECT_TRUE(pending.empty());
        EXPECT_GT(FolderMtime(folder), 1000000000) << "the folder's date is touched";
        EXPECT_EQ(Listing(), before);
        EXPECT_EQ(readFile(file), original);
        EXPECT_EQ(readFile(plain), kPlain);
        EXPECT_FALSE(exists(dir.file("never")));
        if (c.outcome == InPlaceOutcome::AlreadyOpen) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_NE(messages[0].find("already open"), std::string::npos);
        } else {
            EXPECT_TRUE(messages.empty());
        }
    }
}

TEST_F(InPlaceCycle, TerminationSignalDuringTheWaitEncodesTheChangedCopy) {
    RegisterStandIn(xdg, "text/plain", {"--wait=" + Signal("go")});
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    const InPlaceOutcome outcome =
        Run(cycle, {Password(), When(cycle, InPlacePhase::Waiting, [&] {
                        writeFile(cycle.PlainCopy(), kPlain + "saved before the end\n");
                        kill(getpid(), SIGTERM);
                    })});
    // The application is still running; let it end before its folder goes.
    writeFile(Signal("go"), "");
    EXPECT_TRUE(cycle.Program().WaitFor(60000));
    EXPECT_EQ(outcome, InPlaceOutcome::Encoded);
    EXPECT_EQ(Decoded(file), kPlain + "saved before the end\n");
    EXPECT_EQ(Listing(), "note.txt");
    // The signal's own handling is back once the cycle is over.
    struct sigaction now {};
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

// A failure at any step of writing back leaves the protected file whole: either its old
// content with the changed plain copy kept (and the user told where), or the new content.
TEST_F(InPlaceCycle, FaultAtEachWriteBackStepLeavesTheProtectedFileWhole) {
    const std::string changed = kPlain + "changed\n";
    for (fl::Op op : {fl::Op::Open, fl::Op::Create, fl::Op::Read, fl::Op::Write, fl::Op::Seek,
                      fl::Op::Fsync, fl::Op::Move, fl::Op::Unlink, fl::Op::Attributes}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(testing::Message() << "op " << int(op) << " call " << nth);
            Make("docs", "note.txt");
            RegisterStandIn(xdg, "text/plain", {"--wait=" + Signal("go"), "--append=changed"});
            std::remove(Signal("go").c_str());
            OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
            QObject::connect(&cycle, &OpenInPlaceCycle::phaseChanged, [&](InPlacePhase p) {
                if (p == InPlacePhase::Finishing) fl::InjectFault(op, nth, EIO);
            });
            const InPlaceOutcome outcome =
                Run(cycle, {Password(), Touch(cycle, InPlacePhase::Waiting, Signal("go"))});
            const bool fired = !fl::FaultsPending();
            fl::ClearFaults();
            const std::string now = Decoded(file);
            if (now == kPlain) {
                EXPECT_EQ(readFile(file), original);
                EXPECT_EQ(outcome, InPlaceOutcome::KeptPlain);
                ASSERT_TRUE(exists(copySeen));
                EXPECT_EQ(readFile(copySeen), changed);
                ASSERT_FALSE(messages.empty());
                EXPECT_NE(messages.back().find(copySeen), std::string::npos) << messages.back();
            } else {
                EXPECT_EQ(now, changed);
                // A copy that outlived its encoding is named to the user.
                if (exists(copySeen)) {
                    ASSERT_FALSE(messages.empty());
                    EXPECT_NE(messages.back().find(copySeen), std::string::npos);
                }
            }
            // Only the protected file remains beside it; the plain copy, where the user was
            // told of it, stays in its private folder.
            EXPECT_EQ(Listing(), "note.txt");
            if (exists(copySeen)) {
                EXPECT_NE(fl::FolderOf(copySeen), folder);
                WipeFolderOfTemporaries(fl::FolderOf(copySeen));
            }
            // What a failure left to the journal is settled by the next start.
            fl::AbandonJournals();
            RecoverWorkFolder(WorkFolder, nullptr);
            EXPECT_EQ(Listing(), "note.txt");
            EXPECT_EQ(listing(WorkFolder), "");
            original = readFile(file);
            if (!fired) break;
        }
    }
}

// Where the file system has neither the exchange nor hard links, another program's save takes
// the protected file's name between the write-back's two moves: that file keeps the name, the
// changes wait beside it under a numbered name, and the user is told that name.
TEST_F(InPlaceCycle, ChangesKeptBesideATakenNameAreNamedToTheUser) {
    const std::string changed = kPlain + "changed\n", theirs = "another program's save";
    bool kept = false;
    for (int nth = 1; nth <= 12 && !kept; ++nth) {
        SCOPED_TRACE(testing::Message() << "the name taken at move " << nth);
        Make("docs", "note.txt");
        RegisterStandIn(xdg, "text/plain", {"--wait=" + Signal("go"), "--append=changed"});
        std::remove(Signal("go").c_str());
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        QObject::connect(&cycle, &OpenInPlaceCycle::phaseChanged, [&](InPlacePhase p) {
            if (p != InPlacePhase::Finishing) return;
            fl::RefuseStep(fl::Step::Exchange, EINVAL);
            fl::RefuseStep(fl::Step::HardLink, EPERM);
            // Once the protected file has left its name, another program saves under it.
            fl::InjectAction(fl::Op::Move, nth, [&] {
                if (!fl::EntryExists(file)) writeFile(file, theirs);
            });
        });
        Run(cycle, {Password(), Touch(cycle, InPlacePhase::Waiting, Signal("go"))});
        fl::ClearFaults();
        if (Listing() != "note(1).txt note.txt") {
            // The name was not free at that call: the write-back went through or failed whole.
            EXPECT_EQ(Listing(), "note.txt");
            continue;
        }
        kept = true;
        EXPECT_EQ(readFile(file), theirs);
        EXPECT_EQ(Decoded(folder + "/note(1).txt"), changed);
        ASSERT_FALSE(messages.empty());
        EXPECT_NE(messages.back().find(folder + "/note(1).txt"), std::string::npos) << messages.back();
        EXPECT_FALSE(exists(copySeen));
    }
    EXPECT_TRUE(kept) << "no call of the write-back left the name free for another program";
}

// A copy whose run ended while it was open is found by the next start: unchanged it goes
// without a word; changed, the user's answer decides, and "later" keeps it for the next start.
// Encrypting asks for the password: a cancel there is "later" too, and a password that the
// file's key check refuses is said and asked for again, so a typing error cannot put the
// file under a password nobody knows.
TEST_F(InPlaceCycle, CopyOfAnEndedRunIsSettledAtTheNextStart) {
    struct Case {
        const char* name;
        bool edit;
        QMessageBox::StandardButton answer;  // NoButton: no question may come
        std::vector<QString> passwords;      // entered in the dialogs in turn; empty: Cancel
        bool encrypted;
        bool kept;
    };
    const QString wrong = "correct hors";
    const Case cases[] = {
        {"unchanged", false, QMessageBox::NoButton, {}, false, false},
        {"changed, discarded", true, QMessageBox::Discard, {}, false, false},
        {"changed, decided later", true, QMessageBox::Cancel, {}, false, true},
        {"changed, encrypted", true, QMessageBox::Yes, {kPassword}, true, false},
        {"changed, password cancelled", true, QMessageBox::Yes, {""}, false, true},
        {"changed, wrong password, then the right one", true, QMessageBox::Yes, {wrong, kPassword}, true, false},
        {"changed, wrong password, then cancelled", true, QMessageBox::Yes, {wrong, ""}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        do {
            Make("docs", "note.txt");
        } while (!RefusesAll(file, {wrong.toStdU16String()}));
        UsePassword(u"correct horse");
        InPlaceCopy copy;
        ASSERT_EQ(OpenPlainCopy(file, InPlaceCopyBase(), copy), 0);
        EXPECT_EQ(readFile(copy.Copy), kPlain);
        if (c.edit) writeFile(copy.Copy, kPlain + "edited\n");
        fl::AbandonJournals();  // the run ends here
        // Only the dialog may bring back the right password.
        UsePassword(u"something else");

        std::vector<InPlaceCopy> found;
        ASSERT_EQ(RecoverWorkFolder(WorkFolder, &found), 0);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Changed, c.edit);
        bool asked = false;
        std::vector<Step> steps = {{"question", [] { return OrphanCopyQuestion() != nullptr; }, [&] {
                                        asked = true;
                                        AnswerOrphanCopyQuestion(c.answer == QMessageBox::NoButton
                                                                     ? QMessageBox::Cancel
                                                                     : c.answer);
                                    }}};
        std::vector<std::string> wrongTold;
        for (const QString& pw : c.passwords) {
            if (pw.isEmpty()) steps.push_back({"cancel", PasswordShown, [] { CancelPassword(); }});
            else steps.push_back(Password(pw));
            if (pw == wrong) wrongTold.push_back("Wrong password: \"" + file + "\"");
        }
        {
            CycleDriver driver(steps);
            SettleOrphanCopies(nullptr, found);
            messages = driver.Messages();
            pending = driver.Pending();
        }
        EXPECT_EQ(asked, c.answer != QMessageBox::NoButton);
        EXPECT_EQ(pending, c.answer == QMessageBox::NoButton ? std::vector<std::string>{"question"}
                                                             : std::vector<std::string>{});
        EXPECT_EQ(messages, wrongTold);
        EXPECT_EQ(Listing(), "note.txt");
        if (c.encrypted) EXPECT_EQ(Decoded(file), kPlain + "edited\n");
        else EXPECT_TRUE(readFile(file) == original);
        EXPECT_EQ(exists(copy.Copy), c.kept);
        EXPECT_EQ(exists(copy.Folder), c.kept);
        if (c.kept) {
            // Still recorded: the start after this one asks again.
            fl::AbandonJournals();
            found.clear();
            ASSERT_EQ(RecoverWorkFolder(WorkFolder, &found), 0);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_TRUE(found[0].Changed);
            WipeFolderOfTemporaries(found[0].Folder);
            fl::JournalForget(found[0].Id);
        }
        EXPECT_EQ(listing(WorkFolder), "");
        EXPECT_EQ(listing(InPlaceCopyBase()), "");
    }
}

TEST(InPlaceTexts, HintAndCloseItem) {
    EXPECT_EQ(OpenInPlaceCycle::TrayHint("/a b/report.docx").toStdString(), "\"report.docx\" - Veltrocase");
    EXPECT_EQ(OpenInPlaceCycle::CloseItemCaption("/a b/report.docx").toStdString(),
              "Opened file \"report.docx\" Close");
}

// The cycle's own messages speak the language of the loaded table, like the rest of the window.
TEST_F(InPlaceCycle, MessagesFollowTheLanguageTable) {
    const QStringList saved = LangTable;
    ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/1031.txt")));

    FileOpenLock other;
    ASSERT_EQ(other.Acquire(file, InPlaceCopyBase()), 0);
    {
        OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
        EXPECT_EQ(Run(cycle, {}), InPlaceOutcome::AlreadyOpen);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "\"" + file + "\"\nist bereits in einem anderen Veltrocase-Fenster geöffnet.");
    }
    other.Release();

    // No program for the type, then Close answered yes after an edit: the copy stays plain.
    OpenInPlaceCycle cycle(nullptr, nullptr, nullptr);
    QString shown;
    const InPlaceOutcome outcome = Run(
        cycle, {Password(), When(cycle, InPlacePhase::AwaitingConfirm, [&] {
                    shown = cycle.StandIn()->Message();
                    writeFile(cycle.PlainCopy(), "opened by hand\n");
                    ClickLater(cycle.StandIn()->CloseButton());
                }),
                {"question", [] { return CloseQuestion() != nullptr; }, [] { AnswerCloseQuestion(true); }}});
    LangTable = saved;
    EXPECT_EQ(outcome, InPlaceOutcome::KeptPlain);
    const QString copy = QString::fromStdString(copySeen);
    EXPECT_TRUE(shown.startsWith(QString::fromUtf8("Für \"%1\" konnte kein Programm gestartet werden (")
                                     .arg(QFileInfo(copy).fileName())))
        << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("Die unverschlüsselte Datei liegt hier:\n") + copy +
                               QString::fromUtf8("\nWählen Sie \"Weiter\", wenn Sie mit ihr fertig sind.")))
        << shown.toStdString();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Die Änderungen an \"" + file + "\" wurden NICHT verschlüsselt.\n"
                           "Die geschützte Datei behält ihren bisherigen Inhalt. Die geänderte, "
                           "unverschlüsselte Datei liegt hier:\n" + copySeen);
    fl::DeleteFile(copySeen);

    // The next start finds a changed copy of an ended run: its question, and the message of
    // an encryption that fails, speak the table's language too.
    CancelFlag = 0;
    UsePassword(u"correct horse");
    InPlaceCopy orphan;
    ASSERT_EQ(OpenPlainCopy(file, InPlaceCopyBase(), orphan), 0);
    writeFile(orphan.Copy, "edited\n");
    fl::AbandonJournals();
    std::vector<InPlaceCopy> found;
    ASSERT_EQ(RecoverWorkFolder(WorkFolder, &found), 0);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(LoadLangTable(QStringLiteral(VC_BUILD_DIR "/Lang/1031.txt")));
    QString question;
    {
        CycleDriver driver({{"question", [] { return OrphanCopyQuestion() != nullptr; }, [&] {
                                 question = OrphanCopyQuestion()->text();
                                 AnswerOrphanCopyQuestion(QMessageBox::Yes);
                             }},
                            {"password", PasswordShown, [] {
                                 // Encoding the copy cannot create its output.
                                 fl::InjectFault(fl::Op::Create, 1, EIO);
                                 EnterPassword(kPassword);
                             }}});
        SettleOrphanCopies(nullptr, found);
        messages = driver.Messages();
        pending = driver.Pending();
    }
    fl::ClearFaults();
    LangTable = saved;
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(question.toStdString(),
              "Veltrocase wurde beendet, während diese Datei geöffnet war:\n\"" + file +
                  "\"\nDie seitdem daran vorgenommenen Änderungen sind NICHT verschlüsselt. Die "
                  "unverschlüsselte Kopie liegt hier:\n" + orphan.Copy +
                  "\n\nDie Änderungen jetzt in die Datei verschlüsseln?");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Die Änderungen an \"" + file + "\" wurden NICHT verschlüsselt.\n" +
                               fl::SystemMessage(EIO) + "\nDie unverschlüsselte Kopie bleibt hier:\n" +
                               orphan.Copy);
    EXPECT_TRUE(readFile(file) == original);
    EXPECT_EQ(readFile(orphan.Copy), "edited\n");
    WipeFolderOfTemporaries(found[0].Folder);
    fl::JournalForget(found[0].Id);
}

// The second instance's window is hidden for good: its message is centred on the screen, not
// on where that window would be.
TEST_F(InPlaceCycle, AlreadyOpenMessageIsCentredOnTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget owner;
    owner.setGeometry(screen.right() - 200, screen.bottom() - 100, 800, 600);
    FileOpenLock other;
    ASSERT_EQ(other.Acquire(file, InPlaceCopyBase()), 0);
    OpenInPlaceCycle cycle(&owner, nullptr, nullptr);
    EXPECT_EQ(Run(cycle, {}), InPlaceOutcome::AlreadyOpen);
    ASSERT_EQ(messagePlaces.size(), 1u);
    const QRect box = messagePlaces[0];
    EXPECT_TRUE(screen.contains(box));
    // Qt leaves room above and left of a box for a frame it cannot know yet.
    EXPECT_LE((box.center() - screen.center()).manhattanLength(), 60)
        << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
}
