// The work folder and the folder of the open-in-place copies are used only when no one else
// can change the way to them; a work file is given the user's name only while its name still
// leads to the file the run wrote; and a work file's entry goes only once the move that took it
// out of the work folder is on the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ChangePassword.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/InPlaceCopy.h"
#include "engine/ProtectedFile.h"
#include "engine/Recovery.h"
#include "engine/RunSupport.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Recorded(const std::string& folder, char kind, const std::string& name) {
    for (const fl::JournalEntry& e : OpenJournalEntries(folder))
        if (e.Kind == kind && !e.Fields.empty() && e.Fields[0] == name) return true;
    return false;
}

class WorkFolderSwaps : public EngineRun {};

}  // namespace

// Between the run's last write and its step, another user renames the work folder away, puts a
// folder in its place and moves another private file of the victim under the work file's name:
// the run is refused, the user's file keeps its content and mode, the planted file is neither
// given the user's name nor touched, and the run's own work file is wiped where it went.
TEST_F(WorkFolderSwaps, AWorkFileReplacedBeforeTheStepIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
    const std::string plain = Bytes(70000, 21), protectedBytes = ProtectedForm(plain);
    const std::string privateWords = "the victim's private words";
    struct Swap {
        const char* name;
        bool othersFolder;  // the folder put in place is the other user's, else one of the victim's
        bool runFails = false;  // the run then fails and removes its own output
    };
    for (bool decode : {false, true}) {
        for (const Swap& swap : {Swap{"the other user's folder", true}, Swap{"a folder of the victim's", false},
                                 Swap{"the other user's folder, then the result's flush fails", true, true}}) {
            SCOPED_TRACE(std::string(decode ? "decode, " : "encode, ") + swap.name);
            const std::string source = dir.file("s.dat"), away = Work() + ".away";
            const std::string before = decode ? protectedBytes : plain;
            writeFile(source, before);
            ::chmod(source.c_str(), 0640);
            vctest::TestDir elsewhere;
            const std::string victim = elsewhere.file("private.txt");
            writeFile(victim, privateWords);
            ::chmod(victim.c_str(), 0600);
            auto swapFolder = [&] {
                ASSERT_EQ(::rename(Work().c_str(), away.c_str()), 0);
                ASSERT_EQ(::mkdir(Work().c_str(), 0700), 0);
                if (swap.othersFolder) {
                    ASSERT_EQ(::chown(Work().c_str(), 65534, 65534), 0);
                    ::chmod(Work().c_str(), 0777);
                }
                ASSERT_EQ(::rename(victim.c_str(), (Work() + "/s.dat").c_str()), 0);
            };
            if (swap.runFails) {
                // The result's own flush comes once every block was written.
                fl::InjectAction(fl::Op::Fsync, 1, swapFolder);
                fl::InjectFault(fl::Op::Fsync, 1, EIO);
            } else {
                // The first open after the work file's create is the one of the complete result
                // for the step, once every block was written.
                fl::InjectAction(fl::Op::Create, 1, [&] { fl::InjectAction(fl::Op::Open, 1, swapFolder); });
            }
            std::string result;
            const int code = decode ? DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                                    : EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true);
            EXPECT_FALSE(fl::FaultsPending());
            fl::ClearFaults();
            EXPECT_EQ(code, swap.runFails ? EIO : run::ChangedDuringRunCode);
            EXPECT_EQ(result, "");
            EXPECT_TRUE(readFile(source) == before);
            EXPECT_EQ(ModeOf(source), 0640u);
            EXPECT_EQ(listing(dir.path()), "s.dat");
            EXPECT_EQ(readFile(Work() + "/s.dat"), privateWords);
            EXPECT_EQ(ModeOf(Work() + "/s.dat"), 0600u);
            // The run's own work file was wiped in the folder it was made in, wherever that went.
            EXPECT_FALSE(vctest::exists(away + "/s.dat"));
            // The work folder comes back for the next round.
            fl::AbandonJournals();
            std::filesystem::remove_all(Work());
            ASSERT_EQ(::rename(away.c_str(), Work().c_str()), 0);
            RecoverWorkFolder(Work(), nullptr);
            std::filesystem::remove(Work() + "/s.dat");
            EXPECT_EQ(listing(Work()), "");
        }
    }
}

// The open-in-place copies go to the runtime folder only when the way to it is closed to
// others as well, else to the work folder, and the work folder itself only on the same terms.
TEST_F(WorkFolderSwaps, TheWayToTheCopyFolderIsChecked) {
    if (::geteuid() != 0) GTEST_SKIP() << "folders of other users and of root need root to make";
    struct Case {
        const char* name;
        std::function<void(const std::string& parent)> prepare;  // of the runtime folder
        bool runtimeUsed;
    };
    const Case cases[] = {
        {"a private parent", [](const std::string&) {}, true},
        {"a parent open to others", [](const std::string& p) { ::chmod(p.c_str(), 0777); }, false},
        {"a parent open to its group", [](const std::string& p) { ::chmod(p.c_str(), 0770); }, false},
        {"a parent of another user",
         [](const std::string& p) {
             ::chmod(p.c_str(), 0755);
             EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
         },
         false},
        {"root's open parent with the sticky bit",
         [](const std::string& p) {
             EXPECT_EQ(::chown(p.c_str(), 0, 0), 0);
             ::chmod(p.c_str(), 01777);
         },
         true},
    };
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir root;
        const std::string parent = root.file("run"), runtime = parent + "/user";
        ASSERT_EQ(::mkdir(parent.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        c.prepare(parent);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string refusal;
        EXPECT_EQ(InPlaceCopyBase(&refusal), c.runtimeUsed ? runtime + "/veltrocase" : Work());
        // The work folder is refused on the same terms.
        const std::string work = WorkFolder;
        WorkFolder = runtime;
        if (!c.runtimeUsed) {
            ::unsetenv("XDG_RUNTIME_DIR");
            EXPECT_EQ(InPlaceCopyBase(&refusal), "");
            EXPECT_NE(refusal.find(runtime + ": "), std::string::npos) << refusal;
        }
        WorkFolder = work;
        ::chown(parent.c_str(), 0, 0);
        ::chmod(parent.c_str(), 0700);
    }
    if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

// A work file's journal entry goes only once the folder it was moved out of is on the disk
// without it: at some flush after the move, the name is gone and its entry still stands. The
// same for the private folder of a password change, removed at its end.
TEST_F(WorkFolderSwaps, AMovedOutWorkFileIsForgottenOnlyOnceItsFolderIsFlushed) {
    const std::string plain = Bytes(50000, 22);
    struct Run {
        const char* name;
        char kind;  // of the entry that guards the name in the work folder
        std::function<std::string()> guarded;  // the guarded name in the work folder, once made
        std::function<int(const std::string& source)> run;
    };
    const std::string work = Work();
    auto changeFolder = [work]() -> std::string {
        for (const auto& e : std::filesystem::directory_iterator(work))
            if (e.path().filename().string().rfind("vc-change-", 0) == 0) return e.path().string();
        return {};
    };
    std::string lastFolder;
    const Run runs[] = {
        {"encode in place", fl::JournalKind::WipeFile, [work] { return work + "/s.dat"; },
         [](const std::string& s) {
             std::string result;
             return EncodeFile(result, s, nullptr, nullptr, nullptr, nullptr, nullptr, true);
         }},
        {"password change", fl::JournalKind::WipeFolder,
         [&] {
             const std::string f = changeFolder();
             if (!f.empty()) lastFolder = f;
             return lastFolder;
         },
         [](const std::string& s) {
             bool cancelled = false;
             UseOldPassword(u"secret");
             UsePassword(u"new one");
             const int code = ChangeFilePassword(s, nullptr, nullptr, nullptr, cancelled);
             UsePassword(u"secret");
             return code;
         }},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        const std::string source = dir.file("s.dat");
        writeFile(source, plain);
        if (r.kind == fl::JournalKind::WipeFolder) {
            std::string result;
            ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        }
        lastFolder.clear();
        bool made = false, flushedWhileRecorded = false;
        for (int nth = 1; nth <= 200; ++nth)
            fl::InjectAction(fl::Op::Fsync, nth, [&] {
                const std::string name = r.guarded();
                if (name.empty()) return;
                const bool there = vctest::exists(name);
                made = made || there;
                if (made && !there && Recorded(work, r.kind, name)) flushedWhileRecorded = true;
            });
        EXPECT_EQ(r.run(source), 0);
        fl::ClearFaults();
        EXPECT_TRUE(made);
        EXPECT_TRUE(flushedWhileRecorded);
        EXPECT_EQ(listing(work), "");
        EXPECT_EQ(listing(dir.path()), "s.dat");
        ::unlink(source.c_str());
    }
}
