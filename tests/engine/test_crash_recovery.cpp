// A crash at every state-changing file-layer call of the runs that replace a file in place,
// each in a child process, followed by the start-up recovery. After each one the file's name
// holds the original byte for byte or the complete result, and nothing else is left: no file in
// the work folder (the journal included), beside the file, or in the open-in-place folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/ChangePassword.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileIdentity.h"
#include "engine/InPlaceCopy.h"
#include "engine/Recovery.h"
#include "engine/RunSupport.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/MountedImage.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// OpenUnchanged: opened in place and the copy wiped at the cycle's end with nothing changed;
// OpenDiscard: the copy edited and then discarded by the user.
enum class Kind { Encode, Decode, ChangePassword, OpenInPlace, OpenUnchanged, OpenDiscard };

struct Operation {
    const char* name;
    Kind kind;
    bool workOnOtherFileSystem;
    bool noExchange = false;   // the file system refuses to exchange names: the link fallback runs
    size_t size = 70000;       // of the plain file; over 1 MiB it is written behind
    bool noHardLinks = false;  // it has no hard links either: the source is renamed away first
    bool killRecovery = false; // the recovery after each crash is killed at every call too
    // The file system refuses what exFAT refuses: the flag that keeps a rename from replacing,
    // hard links and the exchange; in the run and in the recovery.
    bool likeExFat = false;
    bool onExFat = false;      // the file lies on a real exFAT image (skipped where none mounts)
    // Another program saves a file under the name between the two moves of the third way: it
    // keeps the name, and the protected one of the two is kept beside it as "s(1).dat".
    bool nameTaken = false;
    // The exFAT image is unmounted and mounted again between the crash and the start, as a
    // reboot or a power cut leaves a removable disk: its files then have new numbers.
    bool remount = false;
    // The work folder is a real exFAT image mounted without Unix modes (umask=077: every file
    // 0700, whatever the program asks for), on a file system of its own.
    bool workOnExFat = false;
};

const Operation Operations[] = {
    {"encode in place", Kind::Encode, false},
    {"encode in place, work folder on another file system", Kind::Encode, true},
    {"encode in place, names not exchangeable", Kind::Encode, false, true},
    {"decode in place", Kind::Decode, false},
    {"decode in place, names not exchangeable", Kind::Decode, false, true},
    {"decode in place, work folder on another file system", Kind::Decode, true},
    {"encode in place, several batches", Kind::Encode, false, false, 1300000},
    {"decode in place, several batches, work folder on another file system", Kind::Decode, true, false, 1300000},
    {"password change", Kind::ChangePassword, false},
    {"open in place: decode, edit, write back", Kind::OpenInPlace, false},
    {"encode in place, neither exchange nor hard links", Kind::Encode, false, true, 70000, true},
    {"decode in place, neither exchange nor hard links, work folder on another file system", Kind::Decode, true,
     true, 70000, true},
    {"password change, neither exchange nor hard links", Kind::ChangePassword, false, true, 70000, true},
    {"encode in place, neither exchange nor hard links, name taken between the moves", Kind::Encode, false, true,
     70000, true, false, false, false, true},
    {"decode in place, neither exchange nor hard links, name taken between the moves", Kind::Decode, false, true,
     70000, true, false, false, false, true},
    {"password change, neither exchange nor hard links, name taken between the moves", Kind::ChangePassword, false,
     true, 70000, true, false, false, false, true},
    {"encode in place, neither exchange nor hard links, name taken between the moves, recovery killed too",
     Kind::Encode, false, true, 3000, true, true, false, false, true},
    {"decode in place, neither exchange nor hard links, name taken between the moves, recovery killed too",
     Kind::Decode, false, true, 3000, true, true, false, false, true},
    {"open in place: unchanged copy wiped at the end", Kind::OpenUnchanged, false, false, 3000, false, true},
    {"open in place: edited copy discarded", Kind::OpenDiscard, false, false, 3000, false, true},
    {"open in place: write back, recovery killed too", Kind::OpenInPlace, false, false, 3000, false, true},
    {"encode in place, file system like exFAT", Kind::Encode, false, false, 70000, false, false, true},
    {"decode in place, file system like exFAT, work folder on another file system", Kind::Decode, true, false, 70000,
     false, false, true},
    {"password change, file system like exFAT", Kind::ChangePassword, false, false, 70000, false, false, true},
    {"encode in place, file system like exFAT, recovery killed too", Kind::Encode, false, false, 3000, false, true,
     true},
    {"open in place: write back, file system like exFAT, recovery killed too", Kind::OpenInPlace, false, false, 3000,
     false, true, true},
    {"encode in place on exFAT", Kind::Encode, false, false, 40000, false, false, false, true},
    {"decode in place on exFAT", Kind::Decode, false, false, 40000, false, false, false, true},
    {"password change on exFAT", Kind::ChangePassword, false, false, 40000, false, false, false, true},
    {"encode in place on exFAT, mounted again before the start", Kind::Encode, false, false, 40000, false, false,
     false, true, false, true},
    {"decode in place on exFAT, mounted again before the start", Kind::Decode, false, false, 40000, false, false,
     false, true, false, true},
    {"password change on exFAT, mounted again before the start", Kind::ChangePassword, false, false, 40000, false,
     false, false, true, false, true},
    {"encode in place, work folder on exFAT without Unix modes", Kind::Encode, false, false, 40000, false, false,
     false, false, false, false, true},
    {"decode in place, work folder on exFAT without Unix modes", Kind::Decode, false, false, 40000, false, false,
     false, false, false, false, true},
};

std::string MemoryBacked() { return vctest::exists("/dev/shm") ? "/dev/shm" : ""; }

class CrashRecovery : public EngineRun, public ::testing::WithParamInterface<Operation> {
protected:
    // The protected form of plain under password, made by a clean run.
    std::string Protect(const std::string& plain, const std::u16string& password) {
        vctest::TestDir scratch(MemoryBacked());
        std::string p = scratch.file("s.dat"), encoded;
        UsePassword(password);
        writeFile(p, plain);
        EXPECT_EQ(EncodeFile(encoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        return readFile(encoded);
    }

    // The plain content of protected bytes under password ("?" when they do not decode).
    std::string Unprotect(const std::string& bytes, const std::u16string& password) {
        vctest::TestDir scratch(MemoryBacked());
        std::string p = scratch.file("c.dat"), decoded;
        UsePassword(password);
        writeFile(p, bytes);
        if (DecodeFile(decoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true) != 0) return "?";
        return readFile(decoded);
    }

    // Lets the recovery settle open-in-place copies as the user would: a changed one is
    // protected back (with the password of the file), an unchanged one is wiped.
    // A copy is offered once, and as changed only while its file does not hold it yet.
    void SettleCopies(const std::vector<InPlaceCopy>& copies, const std::string& edited) {
        for (size_t i = 0; i < copies.size(); ++i) {
            const InPlaceCopy& c = copies[i];
            for (size_t j = 0; j < i; ++j) EXPECT_NE(copies[j].Folder, c.Folder) << "one copy offered twice";
            if (c.Changed) {
                EXPECT_TRUE(readFile(c.Copy) == edited) << "a changed copy is whole";
                EXPECT_NE(Unprotect(readFile(c.ProtectedFile), u"secret"), edited)
                    << "offered although the file holds it";
                UsePassword(u"secret");
                EXPECT_EQ(ProtectCopyBack(c), 0);
            } else {
                DiscardPlainCopy(c);
            }
        }
    }
};

TEST_P(CrashRecovery, NameHoldsAWholeFileAndNothingPlainRemains) {
    const Operation op = GetParam();
    const std::string plain = Bytes(op.size, 21), edited = Bytes(40000, 22);
    const std::string protectedSecret = Protect(plain, u"secret");
    const std::string protectedOld = Protect(plain, u"old");
    // The files live on memory-backed storage where there is one (its fsyncs cost nothing), or
    // on the exFAT image of the row; the work folder is on that memory-backed file system or on
    // another one.
    const std::string memory = MemoryBacked();
    std::optional<MountedImage> exfat;
    if (op.onExFat || op.workOnExFat) {
        exfat.emplace("mkfs.exfat", "exfat", op.workOnExFat ? "umask=077" : "");
        if (!exfat->Mounted()) GTEST_SKIP() << "no exFAT file system to run on: " << exfat->Why();
    }
    vctest::TestDir ownFolder(memory);
    const std::string files = op.onExFat ? exfat->Folder() : ownFolder.path();
    // What the file system of the row refuses, in every process that acts on the file; like
    // exFAT, it also counts as one that gives its files new numbers at each mount.
    auto refuseSteps = [&] {
        if (!op.likeExFat) return;
        run::SetRenumbersFilesOverride(1);
        fl::RefuseStep(fl::Step::NoReplace, EINVAL);
        fl::RefuseStep(fl::Step::HardLink, EPERM);
        fl::RefuseStep(fl::Step::Exchange, EINVAL);
    };
    RuntimeFolder runtime(memory);
    const std::string copies = InPlaceCopyBase();

    {
        if (op.workOnOtherFileSystem && memory.empty()) GTEST_SKIP() << "no second file system";
        vctest::TestDir workDir(op.workOnOtherFileSystem ? std::string() : memory);
        WorkFolder = op.workOnExFat ? exfat->Folder() : workDir.path();
        const std::string work = WorkFolder;
        const std::string source = files + "/s.dat", kept = files + "/s(1).dat";
        const std::string theirs = "another program's save";
        const std::string original = op.kind == Kind::Encode           ? plain
                                     : op.kind == Kind::ChangePassword ? protectedOld
                                                                       : protectedSecret;
        // Whether bytes are the complete result of the run.
        auto isResult = [&](const std::string& bytes) {
            switch (op.kind) {
            case Kind::Encode: return Unprotect(bytes, u"secret") == plain;
            case Kind::Decode: return bytes == plain;
            case Kind::ChangePassword: return Unprotect(bytes, u"new") == plain;
            case Kind::OpenInPlace: return Unprotect(bytes, u"secret") == edited;
            case Kind::OpenUnchanged: return bytes == protectedSecret;
            case Kind::OpenDiscard: return bytes == protectedSecret;
            }
            return false;
        };
        auto run = [&]() -> int {
            switch (op.kind) {
            case Kind::Encode:
            case Kind::Decode: {
                UsePassword(u"secret");
                std::string result;
                return op.kind == Kind::Encode
                           ? EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                           : DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true);
            }
            case Kind::ChangePassword: {
                UseOldPassword(u"old");
                UsePassword(u"new");
                bool cancelled = false;
                return ChangeFilePassword(source, nullptr, nullptr, nullptr, cancelled);
            }
            case Kind::OpenInPlace: {
                UsePassword(u"secret");
                InPlaceCopy copy;
                if (int e = OpenPlainCopy(source, copies, copy)) return e;
                writeFile(copy.Copy, edited);  // the editor saves its changes
                return ProtectCopyBack(copy);
            }
            case Kind::OpenUnchanged:
            case Kind::OpenDiscard: {
                UsePassword(u"secret");
                InPlaceCopy copy;
                if (int e = OpenPlainCopy(source, copies, copy)) return e;
                if (op.kind == Kind::OpenDiscard) writeFile(copy.Copy, edited);
                DiscardPlainCopy(copy);
                return 0;
            }
            }
            return EINVAL;
        };

        // The run in a child process that crashes at its nth state-changing call; true when it
        // ended without the crash.
        auto crashRun = [&](int nth) -> bool {
            for (const auto& entry : std::filesystem::directory_iterator(files))
                std::filesystem::remove_all(entry.path());
            writeFile(source, original);
            EXPECT_EQ(listing(work), "");
            const pid_t child = fork();
            if (child == 0) {
                fl::InjectCrash(nth);
                refuseSteps();
                // The exchange is the run's second rename-like call (after the result's move).
                if (op.noExchange) fl::InjectFault(fl::Op::Move, 2, EINVAL);
                // Then the second name is refused as a file system without hard links does.
                if (op.noHardLinks) fl::InjectFault(fl::Op::Move, 3, EPERM);
                // The result's move onto the name is the fifth.
                if (op.nameTaken) fl::InjectAction(fl::Op::Move, 5, [&] { writeFile(source, theirs); });
                const int code = run();
                _exit(code == (op.nameTaken ? run::KeptBesideCode : 0) ? 0 : 1);
            }
            int status = 0;
            EXPECT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status));
            const int exitCode = WEXITSTATUS(status);
            EXPECT_TRUE(exitCode == 0 || exitCode == fl::CrashExitCode) << "the run failed: " << exitCode;
            return exitCode == 0;
        };
        // The next start: the name holds a whole file and nothing else is left.
        auto check = [&](bool finished) {
            std::vector<InPlaceCopy> orphans;
            if (op.remount) {
                ASSERT_TRUE(exfat->Remount()) << "the image could not be mounted again";
            }
            refuseSteps();
            EXPECT_EQ(RecoverWorkFolder(work, &orphans), 0);
            SettleCopies(orphans, edited);
            fl::ClearFaults();
            run::SetRenumbersFilesOverride(-1);

            EXPECT_EQ(listing(work), "");
            EXPECT_EQ(listing(copies), "");
            const std::string now = readFile(source);
            if (op.nameTaken) {
                // The other program's file keeps the name once it took it, and the protected one
                // of the two then stands beside it, whether the run or the start put it there; a
                // crash before leaves the name's file alone, never anything plain.
                const std::string names = listing(files);
                if (now == theirs) {
                    EXPECT_EQ(names, "s(1).dat s.dat");
                    const std::string beside = vctest::exists(kept) ? readFile(kept) : std::string();
                    EXPECT_TRUE(op.kind == Kind::Decode ? beside == protectedSecret : isResult(beside));
                } else {
                    EXPECT_FALSE(finished);
                    EXPECT_EQ(names, "s.dat");
                    EXPECT_TRUE(now == original || isResult(now));
                }
                return;
            }
            EXPECT_EQ(listing(files), "s.dat");
            if (finished) {
                EXPECT_TRUE(isResult(now));
            } else {
                // A crash before the discard began leaves a changed copy, which the user protects back.
                const bool protectedBack = op.kind == Kind::OpenDiscard && Unprotect(now, u"secret") == edited;
                EXPECT_TRUE(now == original || isResult(now) || protectedBack);
            }
        };

        bool finished = false;
        for (int nth = 1; nth < 5000 && !finished && !HasFatalFailure(); ++nth) {
            SCOPED_TRACE("crash at state-changing call " + std::to_string(nth));
            finished = crashRun(nth);
            if (!op.killRecovery || finished) {
                check(finished);
                continue;
            }
            // The start after the crash is itself killed at its recoveryCall-th state-changing
            // call (settling the copies as the user would included); then one more start.
            bool recovered = false;
            for (int recoveryCall = 1; recoveryCall < 2000 && !recovered; ++recoveryCall) {
                SCOPED_TRACE("recovery killed at state-changing call " + std::to_string(recoveryCall));
                if (recoveryCall > 1) {
                    ASSERT_FALSE(crashRun(nth));
                }
                const pid_t again = fork();
                ASSERT_GE(again, 0);
                if (again == 0) {
                    fl::InjectCrash(recoveryCall);
                    refuseSteps();
                    std::vector<InPlaceCopy> orphans;
                    RecoverWorkFolder(work, &orphans);
                    SettleCopies(orphans, edited);
                    _exit(::testing::Test::HasFailure() ? 1 : 0);
                }
                int st = 0;
                ASSERT_EQ(waitpid(again, &st, 0), again);
                ASSERT_TRUE(WIFEXITED(st));
                ASSERT_TRUE(WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == fl::CrashExitCode)
                    << "a check failed in the killed start: " << WEXITSTATUS(st);
                recovered = WEXITSTATUS(st) == 0;
                check(false);
            }
        }
        EXPECT_TRUE(finished) << "the run never ended without a crash";
    }
}

// The recovery of a second start leaves a live run's temporaries alone, and settles them once
// that run has ended.
TEST_F(EngineRun, RecoveryLeavesALiveRunsWorkAlone) {
    const std::string temp = Work() + "/plain.tmp";
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint64_t id = 0;
        char c = 0;
        if (fl::JournalRecord(Work(), fl::JournalKind::WipeFile, {temp}, id) != 0) _exit(1);
        writeFile(temp, "plain text of a live run");
        if (write(ready[1], "r", 1) != 1 || read(done[0], &c, 1) != 1) _exit(1);
        _exit(0);  // ends without settling its entry
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
    EXPECT_EQ(readFile(temp), "plain text of a live run");
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
    EXPECT_EQ(listing(Work()), "");
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

INSTANTIATE_TEST_SUITE_P(Runs, CrashRecovery, ::testing::ValuesIn(Operations),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
