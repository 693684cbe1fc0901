// Runs in place while another program or another user acts on the same folder: the run
// replaces only the file it read, and only while that file is unchanged; a name swapped under
// it is never acted on; the recovery decides by the inodes it recorded; a source with other
// names is refused; names up to the file system's limit work; and file systems without an
// exchange or hard links get the third way.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "engine/ChangePassword.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/InPlaceCopy.h"
#include "engine/Naming.h"
#include "engine/ProtectedFile.h"
#include "engine/Recovery.h"
#include "engine/RunSupport.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/MountedImage.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// Runs fn in a second process and waits for it.
void InSecondProcess(const std::function<void()>& fn) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        fn();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The entries of folder whose names start with "." (the hidden names of a replacement).
std::vector<std::string> HiddenNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != ".." && n[0] == '.') names.push_back(folder + "/" + n);
        }
        closedir(d);
    }
    return names;
}

std::string OneHiddenName(const std::string& folder, const char* ending) {
    for (const std::string& n : HiddenNames(folder))
        if (n.size() > strlen(ending) && n.compare(n.size() - strlen(ending), std::string::npos, ending) == 0) return n;
    return {};
}

class InPlaceChecks : public EngineRun {
protected:
    std::string Protect(const std::string& plain) { return ProtectedForm(plain); }
    std::string PlainOf(const std::string& bytes) {
        vctest::TestDir scratch;
        std::string p = scratch.file("c.dat"), decoded;
        writeFile(p, bytes);
        if (DecodeFile(decoded, p, nullptr, nullptr, nullptr, nullptr, nullptr, true) != 0) return "?";
        return readFile(decoded);
    }
    int Run(bool decode, const std::string& path, std::string& result) {
        return decode ? DecodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                      : EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true);
    }
};

// Another program saves, appends or truncates while an in-place run reads the file, or after
// it read the last block: the run fails, and the name holds exactly what that program wrote.
TEST_F(InPlaceChecks, AnotherProgramsChangeDuringTheRunIsKept) {
    struct Change {
        const char* name;
        void (*apply)(const std::string& path);                 // in the second process
        std::string (*expect)(const std::string& before);       // what the name then holds
    };
    const Change changes[] = {
        {"saves by rename",
         [](const std::string& path) {
             writeFile(path + ".tmp~", "the editor's new save");
             if (rename((path + ".tmp~").c_str(), path.c_str()) != 0) _exit(1);
         },
         [](const std::string&) { return std::string("the editor's new save"); }},
        {"appends",
         [](const std::string& path) {
             int fd = open(path.c_str(), O_WRONLY | O_APPEND);
             if (fd < 0 || write(fd, "+appended", 9) != 9) _exit(1);
             close(fd);
         },
         [](const std::string& before) { return before + "+appended"; }},
        {"truncates",
         [](const std::string& path) {
             if (truncate(path.c_str(), 1000) != 0) _exit(1);
         },
         [](const std::string& before) { return before.substr(0, 1000); }},
    };
    const std::string plain = Bytes(200000, 5), protectedBytes = Protect(plain);
    for (bool decode : {false, true}) {
        for (const Change& change : changes) {
            for (bool afterLastBlock : {false, true}) {
                SCOPED_TRACE(std::string(decode ? "decode, " : "encode, ") + "another program " + change.name +
                             (afterLastBlock ? " after the last block" : " during the blocks"));
                const std::string source = dir.file("s.dat");
                const std::string before = decode ? protectedBytes : plain;
                writeFile(source, before);
                auto other = [&] { InSecondProcess([&] { change.apply(source); }); };
                int calls = 0;
                if (afterLastBlock) {
                    // The result's own flush comes once every block was read.
                    fl::InjectAction(fl::Op::Fsync, 1, other);
                } else {
                    onMessages = [&] {
                        if (++calls == 4) other();
                    };
                }
                std::string result;
                EXPECT_EQ(Run(decode, source, result), run::ChangedDuringRunCode);
                onMessages = nullptr;
                EXPECT_FALSE(fl::FaultsPending());
                fl::ClearFaults();
                EXPECT_EQ(result, "");
                EXPECT_EQ(listing(dir.path()), "s.dat");
                EXPECT_EQ(listing(Work()), "");
                EXPECT_TRUE(readFile(source) == change.expect(before));
            }
        }
    }
}

// The protected file of an open-in-place copy is saved over by another program while the copy is
// open: writing back refuses, the other program's file stays under the name, and the copy
// stays for the user; a file that was not changed meanwhile takes the changes.
TEST_F(InPlaceChecks, WritingBackReplacesOnlyTheFileThatWasDecoded) {
    vctest::TestDir copies;
    const std::string file = dir.file("doc.txt"), edited = "the edited copy";
    for (bool otherSave : {true, false}) {
        SCOPED_TRACE(otherSave ? "saved over meanwhile" : "unchanged meanwhile");
        writeFile(file, Protect("the first content"));
        InPlaceCopy copy;
        ASSERT_EQ(OpenPlainCopy(file, copies.path(), copy), 0);
        writeFile(copy.Copy, edited);
        const std::string theirs = Protect("another program's save");
        if (otherSave) {
            InSecondProcess([&] {
                writeFile(file + ".tmp~", theirs);
                if (rename((file + ".tmp~").c_str(), file.c_str()) != 0) _exit(1);
            });
        }
        const int code = ProtectCopyBack(copy);
        EXPECT_EQ(listing(dir.path()), "doc.txt");
        if (otherSave) {
            EXPECT_EQ(code, run::ChangedDuringRunCode);
            EXPECT_TRUE(readFile(file) == theirs);
            EXPECT_EQ(readFile(copy.Copy), edited);
            DiscardPlainCopy(copy);
        } else {
            EXPECT_EQ(code, 0);
            EXPECT_EQ(PlainOf(readFile(file)), edited);
        }
        EXPECT_EQ(listing(copies.path()), "");
        EXPECT_EQ(listing(Work()), "");
    }
}

// The three ways a result takes the name, chosen by what the file system refuses, and the
// rename-like calls of a run in place at which the source and the result make their steps
// (the first such call brings the result beside the source).
struct Way {
    const char* name;
    int sourceStep, resultStep;
    // before: rename-like calls that come ahead of the replacement's own.
    void Refuse(int before = 0) const {
        if (sourceStep >= 3) fl::InjectFault(fl::Op::Move, before + 2, EINVAL);  // no exchange
        if (sourceStep >= 4) fl::InjectFault(fl::Op::Move, before + 3, EPERM);   // no hard links
    }
    const char* OldEnding() const { return sourceStep == 2 ? ".part" : ".old"; }
};
const Way Ways[] = {{"exchange", 2, 2}, {"second name", 3, 4}, {"rename away", 4, 5}};

// Another user of a shared folder moves names around between the run's calls: a symbolic link
// planted on the hidden result, the source's name taken by another file just before the step,
// or another file renamed onto the hidden old content right after it. Nothing outside the run
// is touched, and the run fails.
TEST_F(InPlaceChecks, NamesSwappedBetweenTheCallsAreNeverActedOn) {
    const std::string plain = Bytes(70000, 9), victimBytes = "another file of the victim";
    for (const Way& way : Ways) {
        for (int attack = 0; attack < 3; ++attack) {
            SCOPED_TRACE(std::string(way.name) + ", attack " + std::to_string(attack));
            vctest::TestDir folder;
            const std::string source = folder.file("s.dat"), victim = folder.file("victim.txt");
            writeFile(source, plain);
            writeFile(victim, victimBytes);
            way.Refuse();
            std::string movedOnto;
            if (attack == 0) {
                fl::InjectAction(fl::Op::Move, way.resultStep, [&] {
                    const std::string hidden = OneHiddenName(folder.path(), ".part");
                    ASSERT_NE(hidden, "");
                    ASSERT_EQ(rename(hidden.c_str(), folder.file("stolen").c_str()), 0);
                    ASSERT_EQ(symlink(victim.c_str(), hidden.c_str()), 0);
                });
            } else if (attack == 1) {
                fl::InjectAction(fl::Op::Move, way.sourceStep, [&] {
                    writeFile(folder.file("x.tmp"), "a file put under the name");
                    ASSERT_EQ(rename(folder.file("x.tmp").c_str(), source.c_str()), 0);
                });
            } else {
                fl::InjectAction(fl::Op::Move, way.resultStep, [&] {
                    // Right after this step the folder is flushed: the other file comes then.
                    fl::InjectAction(fl::Op::Fsync, 1, [&] {
                        movedOnto = OneHiddenName(folder.path(), way.OldEnding());
                        ASSERT_NE(movedOnto, "");
                        ASSERT_EQ(rename(victim.c_str(), movedOnto.c_str()), 0);
                    });
                });
            }
            std::string result;
            EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true),
                      run::ChangedDuringRunCode);
            EXPECT_FALSE(fl::FaultsPending());
            fl::ClearFaults();
            struct stat st;
            ASSERT_EQ(lstat(source.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(listing(Work()), "");
            if (attack == 0) {
                EXPECT_EQ(result, "");
                EXPECT_TRUE(readFile(source) == plain);
                EXPECT_EQ(readFile(victim), victimBytes);
            } else if (attack == 1) {
                EXPECT_EQ(result, "");
                EXPECT_EQ(readFile(source), "a file put under the name");
                EXPECT_EQ(listing(folder.path()), "s.dat victim.txt");
            } else {
                // The result took the name; the old content was wiped through the run's own
                // descriptor, and the other file under its hidden name is whole.
                EXPECT_EQ(result, source);
                EXPECT_TRUE(PlainOf(readFile(source)) == plain);
                EXPECT_EQ(readFile(movedOnto), victimBytes);
            }
        }
    }
}

// A crash right after the exchange, then the user moves the protected result away, or puts a
// new file under the name: the next start wipes the source's old plain content and never
// puts it back.
TEST_F(InPlaceChecks, RecoveryNeverPutsTheOldContentBack) {
    const std::string plain = Bytes(50000, 3);
    for (bool newFile : {false, true}) {
        SCOPED_TRACE(newFile ? "a new file under the name" : "the name left empty");
        vctest::TestDir folder;
        const std::string source = folder.file("s.dat"), moved = folder.file("moved.dat");
        writeFile(source, plain);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The exchange is done, then the next state-changing call ends the process.
            fl::InjectAction(fl::Op::Move, 2, [] { fl::InjectCrash(1); });
            std::string result;
            EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), fl::CrashExitCode);
        ASSERT_TRUE(IsSha4File(source));
        ASSERT_EQ(rename(source.c_str(), moved.c_str()), 0);
        if (newFile) writeFile(source, "new");
        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        EXPECT_EQ(listing(folder.path()), newFile ? "moved.dat s.dat" : "moved.dat");
        if (newFile) {
            EXPECT_EQ(readFile(source), "new");
        }
        EXPECT_TRUE(PlainOf(readFile(moved)) == plain);
        EXPECT_EQ(listing(Work()), "");
    }
}

// A source with a second name is refused by every run in place before anything is made: its
// content would stay readable under the other name.
TEST_F(InPlaceChecks, ASourceWithAnotherNameIsRefused) {
    const std::string plain = Bytes(40000, 4), protectedBytes = Protect(plain);
    vctest::TestDir copies;
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE("run " + std::to_string(kind));
        const std::string source = dir.file("s.dat"), other = dir.file("other.dat");
        const std::string before = kind == 0 ? plain : protectedBytes;
        writeFile(source, before);
        ASSERT_EQ(link(source.c_str(), other.c_str()), 0);
        std::string result;
        bool cancelled = false;
        InPlaceCopy copy;
        int code = kind == 0   ? EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                   : kind == 1 ? DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                   : kind == 2 ? (UseOldPassword(u"secret"), ChangeFilePassword(source, nullptr, nullptr, nullptr, cancelled))
                               : OpenPlainCopy(source, copies.path(), copy);
        EXPECT_EQ(code, run::OtherNamesCode);
        EXPECT_EQ(result, "");
        EXPECT_TRUE(readFile(source) == before);
        struct stat a, b;
        ASSERT_EQ(stat(source.c_str(), &a), 0);
        ASSERT_EQ(stat(other.c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(listing(dir.path()), "other.dat s.dat");
        EXPECT_EQ(listing(Work()), "");
        EXPECT_EQ(listing(copies.path()), "");
        unlink(other.c_str());
        unlink(source.c_str());
    }
}

// A name of the file system's whole limit (255 bytes) is encoded and decoded in place by every
// way: the hidden names take a short form where the long one would not fit.
TEST_F(InPlaceChecks, NamesOfTheWholeLimitWork) {
    const std::string name = std::string(251, 'n') + ".txt", plain = Bytes(40000, 6);
    ASSERT_EQ(name.size(), 255u);
    for (const Way& way : Ways) {
        SCOPED_TRACE(way.name);
        const std::string path = dir.file(name);
        writeFile(path, plain);
        std::string result;
        way.Refuse();
        EXPECT_EQ(EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        fl::ClearFaults();
        EXPECT_EQ(result, path);
        EXPECT_TRUE(IsSha4File(path));
        way.Refuse();
        EXPECT_EQ(DecodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        fl::ClearFaults();
        EXPECT_TRUE(readFile(path) == plain);
        EXPECT_EQ(listing(dir.path()), name);
        EXPECT_EQ(listing(Work()), "");
        unlink(path.c_str());
    }
}

// The password change and the write-back of an open-in-place copy take names of 253 to 255
// bytes by every way too: the private copies they work on take a short name where the file's
// own leaves no room for the numbered names beside it.
TEST_F(InPlaceChecks, PasswordChangeAndWriteBackTakeNamesUpToTheLimit) {
    const std::string plain = Bytes(30000, 7), edited = "the edited copy";
    vctest::TestDir copies;
    for (size_t length : {253u, 254u, 255u}) {
        for (const Way& way : Ways) {
            SCOPED_TRACE(std::to_string(length) + " bytes, " + way.name);
            const std::string path = dir.file(std::string(length - 4, 'n') + ".txt");
            writeFile(path, ProtectedForm(plain));
            UseOldPassword(u"secret");
            UsePassword(u"the new one");
            RecordingLabel label;
            bool cancelled = false;
            way.Refuse();
            EXPECT_EQ(ChangeFilePassword(path, nullptr, nullptr, &label, cancelled), 0);
            fl::ClearFaults();
            EXPECT_FALSE(cancelled);
            EXPECT_TRUE(PlainOf(readFile(path)) == plain);
            for (const std::string& caption : label.captions)
                EXPECT_NE(caption.find("\"" + FileNamePart(path) + "\""), std::string::npos) << caption;

            InPlaceCopy copy;
            ASSERT_EQ(OpenPlainCopy(path, copies.path(), copy), 0);
            writeFile(copy.Copy, edited);
            // The copy's short second name is made first.
            way.Refuse(1);
            EXPECT_EQ(ProtectCopyBack(copy), 0);
            fl::ClearFaults();
            EXPECT_TRUE(PlainOf(readFile(path)) == edited);
            EXPECT_EQ(listing(dir.path()), FileNamePart(path));
            EXPECT_EQ(listing(copies.path()), "");
            EXPECT_EQ(listing(Work()), "");
            UsePassword(u"secret");
            unlink(path.c_str());
        }
    }
}

// Where the file system has neither the exchange nor hard links, another program puts a file
// under the name between the third way's two moves: that file keeps the name, the protected one
// of the two (the result of an encode, a password change or a write-back, the original of a
// decode) stays under the first free numbered name beside it, the plain one is wiped, and the
// run says so.
TEST_F(InPlaceChecks, ANameTakenBetweenTheMovesKeepsTheProtectedContentBeside) {
    const std::string plain = Bytes(60000, 8), protectedBytes = Protect(plain), theirs = "another program's save";
    const std::string edited = "the edited copy";
    const Way& moveAway = Ways[2];
    vctest::TestDir copies;
    const char* kinds[] = {"encode", "decode", "password change", "write-back of an open copy"};
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kinds[kind]);
        const std::string source = dir.file("s.dat"), kept = dir.file("s(1).dat");
        writeFile(source, kind == 0 ? plain : protectedBytes);
        InPlaceCopy copy;
        if (kind == 2) {
            UseOldPassword(u"secret");
            UsePassword(u"the new one");
        } else if (kind == 3) {
            ASSERT_EQ(OpenPlainCopy(source, copies.path(), copy), 0);
            writeFile(copy.Copy, edited);
        }
        moveAway.Refuse();
        fl::InjectAction(fl::Op::Move, moveAway.resultStep, [&] { writeFile(source, theirs); });
        std::string result;
        bool cancelled = false;
        const int code = kind == 0   ? EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                         : kind == 1 ? DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true)
                         : kind == 2 ? ChangeFilePassword(source, nullptr, nullptr, nullptr, cancelled, &result)
                                     : ProtectCopyBack(copy, &result);
        EXPECT_FALSE(fl::FaultsPending());
        fl::ClearFaults();
        EXPECT_EQ(code, run::KeptBesideCode);
        EXPECT_GE(run::MessageEntryOf(code), 0);
        EXPECT_EQ(result, kept);
        EXPECT_EQ(listing(dir.path()), "s(1).dat s.dat");
        EXPECT_EQ(readFile(source), theirs);
        const std::string beside = readFile(kept);
        if (kind == 1) {
            EXPECT_TRUE(beside == protectedBytes);
        } else {
            EXPECT_TRUE(PlainOf(beside) == (kind == 3 ? edited : plain));
        }
        EXPECT_EQ(listing(Work()), "");
        EXPECT_EQ(listing(copies.path()), "");
        // Nothing is left for the next start to act on.
        const auto before = Snapshot(dir.path());
        fl::AbandonJournals();
        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        EXPECT_EQ(Snapshot(dir.path()), before);
        UsePassword(u"secret");
        unlink(kept.c_str());
        unlink(source.c_str());
    }
}

// On a real file system with neither the exchange nor hard links, runs in place take the third
// way: the name holds the result, and nothing else is left. (A crash at every call of such a
// run on a real exFAT image, and the start after it, are rows of the crash test.)
TEST_F(InPlaceChecks, RealFileSystemsWithoutExchangeOrHardLinks) {
    const struct {
        const char* name;
        const char* mkfs;
        const char* type;
    } systems[] = {{"exFAT", "mkfs.exfat", "exfat"}, {"FAT", "mkfs.vfat", "vfat"}};
    std::string skipped;
    bool ranAny = false;
    const std::string plain = Bytes(100000, 8);
    for (const auto& fs : systems) {
        SCOPED_TRACE(fs.name);
        MountedImage image(fs.mkfs, fs.type);
        if (!image.Mounted()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + fs.name + ": " + image.Why();
            continue;
        }
        ranAny = true;
        const std::string path = image.Folder() + "/s.dat";
        writeFile(path, plain);
        std::string result;
        EXPECT_EQ(EncodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        EXPECT_EQ(result, path);
        EXPECT_TRUE(IsSha4File(path));
        EXPECT_EQ(DecodeFile(result, path, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        EXPECT_TRUE(readFile(path) == plain);
        EXPECT_EQ(listing(image.Folder()), "s.dat");
        EXPECT_EQ(listing(Work()), "");
    }
    if (!ranAny) GTEST_SKIP() << skipped;
    if (!skipped.empty()) std::cout << "not run: " << skipped << "\n";
}

}  // namespace
