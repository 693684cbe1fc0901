// The recovery's destructive steps act in the folder they checked and on the file the entry
// recorded: a folder swapped for a link between a check and its step, or another file under a
// recorded name, is never touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/FileIdentity.h"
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

class RecoverySteps : public EngineRun {};

// Another program renames the folder an entry's files lie in and puts a link to a folder of
// the user's in its place, right before the step that changes something: the step still acts
// in the folder that was checked, and the user's folder (with files of the very names the
// entry records) stays as it was.
TEST_F(RecoverySteps, AFolderSwappedForALinkBeforeTheStepIsNeverActedOn) {
    struct Case {
        const char* name;
        fl::Op op;  // the kind of the step the swap comes right before
        // Makes the entry's files in folder (s: the sandbox, w: the work folder), the victim's
        // files of the same names in victim, and gives the entry and the folder to swap.
        std::function<Entry(const std::string& s, const std::string& w, const std::string& victim, std::string& swap)>
            make;
        // What the moved folder holds afterwards.
        std::string settled;
    };
    const Case cases[] = {
        {"the old content of a replacement is wiped", fl::Op::Unlink,
         [](const std::string& s, const std::string&, const std::string& victim, std::string& swap) {
             swap = s + "/docs";
             ::mkdir(swap.c_str(), 0700);
             writeFile(swap + "/f.dat", "the result");
             writeFile(swap + "/.f.dat.0011aabb.old", "the original");
             writeFile(victim + "/f.dat", "the user's file");
             writeFile(victim + "/.f.dat.0011aabb.old", "another file of the user's");
             const std::string old = swap + "/.f.dat.0011aabb.old", name = swap + "/f.dat";
             return Entry{fl::JournalKind::Replace,
                          {name, swap + "/.f.dat.0011aabb.part", old, Id(old, true), Id(old, false), Id(name, true),
                           Id(name, false)}};
         },
         "f.dat"},
        {"a result is put back under a free name", fl::Op::Move,
         [](const std::string& s, const std::string&, const std::string& victim, std::string& swap) {
             swap = s + "/docs";
             ::mkdir(swap.c_str(), 0700);
             writeFile(swap + "/.f.dat.0011aabb.part", "the result");
             writeFile(victim + "/.f.dat.0011aabb.part", "a file of the user's");
             const std::string part = swap + "/.f.dat.0011aabb.part";
             return Entry{fl::JournalKind::Replace,
                          {swap + "/f.dat", part, swap + "/.f.dat.0011aabb.old", "1", "1", Id(part, true),
                           Id(part, false)}};
         },
         "f.dat"},
        {"a folder of temporaries is emptied", fl::Op::Open,
         [](const std::string&, const std::string& w, const std::string& victim, std::string& swap) {
             swap = w + "/vc-change-0011aabb";
             ::mkdir(swap.c_str(), 0700);
             writeFile(swap + "/f.dat", "a plain copy");
             writeFile(victim + "/f.dat", "the user's file");
             return Entry{fl::JournalKind::WipeFolder, {swap}};
         },
         ""},
        {"a temporary of a copy is wiped", fl::Op::Open,
         [](const std::string& s, const std::string&, const std::string& victim, std::string& swap) {
             swap = s + "/docs";
             ::mkdir(swap.c_str(), 0700);
             writeFile(swap + "/.vcmove-0011223344aa", "a part of a copy");
             writeFile(victim + "/.vcmove-0011223344aa", "the user's file");
             return Entry{fl::JournalKind::WipeFile, {swap + "/.vcmove-0011223344aa"}};
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir sandbox, victim;
        std::string swap;
        const Entry entry = c.make(sandbox.path(), Work(), victim.path(), swap);
        const auto victimBefore = Snapshot(victim.path());
        LeaveJournal(Work(), {entry});
        const std::string moved = swap + ".moved";
        fl::InjectAction(c.op, 1, [&] {
            ASSERT_EQ(std::rename(swap.c_str(), moved.c_str()), 0);
            ASSERT_EQ(::symlink(victim.path().c_str(), swap.c_str()), 0);
        });
        RecoverWorkFolder(Work(), nullptr);
        EXPECT_FALSE(fl::FaultsPending()) << "the swap came before the step";
        fl::ClearFaults();
        EXPECT_EQ(Snapshot(victim.path()), victimBefore);
        // The step was made where the entry's files are.
        EXPECT_EQ(listing(moved), c.settled);
        if (!c.settled.empty() && vctest::exists(moved + "/" + c.settled)) {
            EXPECT_EQ(readFile(moved + "/" + c.settled), "the result");
        }
        std::filesystem::remove(swap);
        std::filesystem::remove_all(moved);
        for (const auto& e : std::filesystem::directory_iterator(Work())) std::filesystem::remove_all(e.path());
    }
}

// A wipe entry that recorded its file's or folder's inode acts on nothing else under that
// name; one recorded before its file was made (no inode) takes only a regular file.
TEST_F(RecoverySteps, AWipeEntryActsOnlyOnWhatItRecorded) {
    struct Case {
        const char* name;
        std::function<Entry(const std::string& s, const std::string& w)> make;
        bool wiped;  // the entry's own file or folder went
        std::string left;  // what stays in the folder of the entry's name
    };
    const auto otherInode = [](const std::string& path) {
        const std::string other = path + ".other";
        writeFile(other, "x");
        const std::string dev = Id(other, true), ino = Id(other, false);
        std::filesystem::remove(other);
        return std::vector<std::string>{dev, ino};
    };
    const Case cases[] = {
        {"work file of the recorded inode",
         [](const std::string&, const std::string& w) {
             writeFile(w + "/f.dat", "plain work");
             const std::string f = w + "/f.dat";
             return Entry{fl::JournalKind::WipeFile, {f, Id(f, true), Id(f, false)}};
         },
         true, ""},
        {"another file under a work file's recorded name",
         [&](const std::string&, const std::string& w) {
             writeFile(w + "/f.dat", "made later by another run");
             const auto id = otherInode(w + "/f.dat");
             return Entry{fl::JournalKind::WipeFile, {w + "/f.dat", id[0], id[1]}};
         },
         false, "f.dat"},
        {"another folder under a folder's recorded name",
         [&](const std::string&, const std::string& w) {
             const std::string folder = w + "/vc-change-0011aabb";
             ::mkdir(folder.c_str(), 0700);
             writeFile(folder + "/f.dat", "another run's");
             const std::string other = w + "/vc-change-ffffffff";
             ::mkdir(other.c_str(), 0700);
             const Entry e{fl::JournalKind::WipeFolder, {folder, Id(other, true), Id(other, false)}};
             ::rmdir(other.c_str());
             return e;
         },
         false, "vc-change-0011aabb"},
        {"a folder entry that recorded inode 0",
         [](const std::string&, const std::string& w) {
             const std::string folder = w + "/vc-change-0011aabb";
             ::mkdir(folder.c_str(), 0700);
             writeFile(folder + "/f.dat", "another run's");
             return Entry{fl::JournalKind::WipeFolder, {folder, Id(folder, true), "0"}};
         },
         false, "vc-change-0011aabb"},
        {"a file entry that recorded inode 0",
         [](const std::string&, const std::string& w) {
             writeFile(w + "/f.dat", "made later by another run");
             return Entry{fl::JournalKind::WipeFile, {w + "/f.dat", Id(w + "/f.dat", true), "0"}};
         },
         false, "f.dat"},
        {"folder of the recorded inode",
         [](const std::string&, const std::string& w) {
             const std::string folder = w + "/vc-change-0011aabb";
             ::mkdir(folder.c_str(), 0700);
             writeFile(folder + "/f.dat", "plain copy");
             return Entry{fl::JournalKind::WipeFolder, {folder, Id(folder, true), Id(folder, false)}};
         },
         true, ""},
        {"a link under a temporary's name recorded before it was made",
         [](const std::string& s, const std::string&) {
             writeFile(s + "/target", "the user's file");
             ::symlink("target", (s + "/.vcmove-0011223344aa").c_str());
             return Entry{fl::JournalKind::WipeFile, {s + "/.vcmove-0011223344aa"}};
         },
         false, ".vcmove-0011223344aa target"},
        {"a regular temporary recorded before it was made",
         [](const std::string& s, const std::string&) {
             writeFile(s + "/.vcmove-0011223344aa", "part of a copy");
             return Entry{fl::JournalKind::WipeFile, {s + "/.vcmove-0011223344aa"}};
         },
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir sandbox;
        const Entry entry = c.make(sandbox.path(), Work());
        const std::string folder = fl::FolderOf(entry.second[0]);
        const auto before = Snapshot(folder);
        LeaveJournal(Work(), {entry});
        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        EXPECT_EQ(listing(folder), c.left);
        if (!c.wiped) {
            EXPECT_EQ(Snapshot(folder), before);
        }
        for (const auto& e : std::filesystem::directory_iterator(Work())) std::filesystem::remove_all(e.path());
    }
}

// The fingerprint of the file under path, as a run records it.
std::string Print(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const std::string print = fd >= 0 ? run::ContentFingerprint(fd) : std::string();
    if (fd >= 0) ::close(fd);
    return print;
}

// A file system that hands out new numbers at each mount: the replacement's files are told by
// the fingerprints recorded with them, whatever numbers they have now (a number recorded may
// even be another file's by then); where files keep their numbers, or where an entry recorded
// no fingerprint, the numbers alone count as before. A wipe entry's file, recorded while still
// empty, is known by its name there.
TEST_F(RecoverySteps, FilesOfAFileSystemThatRenumbersAreToldByTheirFingerprint) {
    const std::string protectedBytes = std::string(FileSignature, FileSignatureLength) + Bytes(2000, 7);
    struct Case {
        const char* name;
        int renumbers;  // the answer the file system gives
        // Makes the files in s (the work folder w) and gives the entry.
        std::function<Entry(const std::string& s, const std::string& w)> make;
        std::string left;   // the names in the folder of the entry's first name afterwards
        std::string named;  // what the name then holds ("" for nothing)
    };
    // Numbers that belong to no file of the entry: those of a file elsewhere, kept meanwhile.
    vctest::TestDir elsewhere;
    int others = 0;
    const auto otherNumbers = [&](const std::string&) {
        const std::string other = elsewhere.file("other" + std::to_string(++others));
        writeFile(other, "x");
        return std::vector<std::string>{Id(other, true), Id(other, false)};
    };
    // A replacement cut between its two moves: the source under .old, the result under .part,
    // the name empty; sourceAs and resultAs give the numbers recorded for them.
    const auto cutBetweenMoves = [&](const std::string& s, bool withPrints, const std::vector<std::string>& sourceAs,
                                     const std::vector<std::string>& resultAs) {
        const std::string part = s + "/.f.dat.0011aabb.part", old = s + "/.f.dat.0011aabb.old";
        writeFile(old, "the plain original");
        writeFile(part, protectedBytes);
        std::vector<std::string> f{s + "/f.dat", part, old, sourceAs[0], sourceAs[1], resultAs[0], resultAs[1]};
        if (withPrints) {
            f.push_back(Print(old));
            f.push_back(Print(part));
        }
        return Entry{fl::JournalKind::Replace, f};
    };
    const Case cases[] = {
        {"renumbered: the result takes the name by its fingerprint, the original is wiped", 1,
         [&](const std::string& s, const std::string&) {
             return cutBetweenMoves(s, true, otherNumbers(s + "/a"), otherNumbers(s + "/b"));
         },
         "f.dat", "result"},
        {"keeping numbers: a fingerprint does not stand for them", 0,
         [&](const std::string& s, const std::string&) {
             return cutBetweenMoves(s, true, otherNumbers(s + "/a"), otherNumbers(s + "/b"));
         },
         ".f.dat.0011aabb.old .f.dat.0011aabb.part", ""},
        {"renumbered, an entry without fingerprints: its numbers still count", 1,
         [&](const std::string& s, const std::string&) {
             const Entry e = cutBetweenMoves(s, false, {"0", "0"}, {"0", "0"});
             std::vector<std::string> f = e.second;
             f[3] = Id(f[2], true), f[4] = Id(f[2], false), f[5] = Id(f[1], true), f[6] = Id(f[1], false);
             return Entry{e.first, f};
         },
         "f.dat", "result"},
        {"renumbered: files changed since they were recorded are not the entry's", 1,
         [&](const std::string& s, const std::string&) {
             const Entry e = cutBetweenMoves(s, true, otherNumbers(s + "/a"), otherNumbers(s + "/b"));
             writeFile(e.second[1], protectedBytes + "more");
             writeFile(e.second[2], "another plain text");
             return e;
         },
         ".f.dat.0011aabb.old .f.dat.0011aabb.part", ""},
        {"renumbered: the name holds a file that now has the original's recorded numbers", 1,
         [&](const std::string& s, const std::string&) {
             writeFile(s + "/f.dat", "another program's file");
             return cutBetweenMoves(s, true, {Id(s + "/f.dat", true), Id(s + "/f.dat", false)},
                                    otherNumbers(s + "/b"));
         },
         "f(1).dat f.dat", "theirs"},
        {"renumbered: a temporary recorded with numbers that are no longer its own", 1,
         [&](const std::string& s, const std::string&) {
             writeFile(s + "/.vcmove-0011223344aa", "part of a plain copy");
             const auto id = otherNumbers(s + "/.vcmove-0011223344aa");
             return Entry{fl::JournalKind::WipeFile, {s + "/.vcmove-0011223344aa", id[0], id[1]}};
         },
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vctest::TestDir sandbox;
        run::SetRenumbersFilesOverride(c.renumbers);
        const Entry entry = c.make(sandbox.path(), Work());
        const std::string folder = fl::FolderOf(entry.second[0]);
        LeaveJournal(Work(), {entry});
        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        run::SetRenumbersFilesOverride(-1);
        EXPECT_EQ(listing(folder), c.left);
        const std::string name = folder + "/f.dat";
        const std::string now = vctest::exists(name) ? readFile(name) : std::string();
        EXPECT_EQ(now, c.named == "result"   ? protectedBytes
                       : c.named == "theirs" ? std::string("another program's file")
                                             : std::string());
        if (c.left.find("f(1).dat") != std::string::npos) {
            EXPECT_EQ(readFile(folder + "/f(1).dat"), protectedBytes);
        }
        for (const auto& e : std::filesystem::directory_iterator(Work())) std::filesystem::remove_all(e.path());
    }
}

// What a run makes is recorded with its inode once it is there: the work file, a private
// folder of temporaries, a folder given up for wiping, and a temporary of a copy.
TEST_F(RecoverySteps, WhatIsMadeIsRecordedWithItsInode) {
    const auto recordedAs = [&](const std::string& path) -> std::vector<std::string> {
        for (const fl::JournalEntry& e : OpenJournalEntries(Work()))
            if (!e.Fields.empty() && e.Fields[0] == path) return e.Fields;
        return {};
    };
    const std::string source = dir.file("a.txt");
    writeFile(source, "plain");
    {
        std::string target = source, output;
        fl::FileHandle out;
        ASSERT_EQ(run::CreateOutput(source, true, target, output, out), 0);
        EXPECT_EQ(recordedAs(output), (std::vector<std::string>{output, Id(output, true), Id(output, false)}));
        run::RemoveOwnOutput(output, nullptr, nullptr, nullptr, 0);
    }
    {
        std::string folder;
        uint64_t id = 0;
        ASSERT_EQ(run::MakeRecordedFolder(
                      Work(), "vc-change-", fl::JournalKind::WipeFolder,
                      [](const std::string& f) { return std::vector<std::string>{f}; }, folder, id),
                  0);
        EXPECT_EQ(recordedAs(folder), (std::vector<std::string>{folder, Id(folder, true), Id(folder, false)}));
        // Given up for wiping while its wipe cannot remove it: the entry that stays names it so.
        InPlaceCopy copy;
        copy.Folder = folder;
        copy.Id = id;
        writeFile(folder + "/a.txt", "plain copy");
        fl::InjectFault(fl::Op::Unlink, 1, EIO);
        fl::InjectFault(fl::Op::Unlink, 2, EIO);
        fl::InjectFault(fl::Op::Unlink, 3, EIO);
        DiscardPlainCopy(copy);
        fl::ClearFaults();
        ASSERT_TRUE(vctest::exists(folder));
        EXPECT_EQ(recordedAs(folder), (std::vector<std::string>{folder, Id(folder, true), Id(folder, false)}));
        WipeFolderOfTemporaries(folder);
    }
    {
        // A copy on a file system without nameless files goes through a recorded temporary.
        fl::SetJournalFolder(Work());
        const std::string to = dir.file("b.txt");
        std::vector<std::string> seen, made;
        std::string temp;
        fl::InjectFault(fl::Op::Create, 1, EOPNOTSUPP);
        fl::InjectAction(fl::Op::Write, 1, [&] {
            for (const auto& e : std::filesystem::directory_iterator(dir.path()))
                if (e.path().filename().string().rfind(".vcmove-", 0) == 0) temp = e.path().string();
            seen = recordedAs(temp);
            made = {temp, Id(temp, true), Id(temp, false)};
        });
        EXPECT_EQ(fl::CopyFile(source, to), 0);
        fl::SetJournalFolder({});
        ASSERT_FALSE(temp.empty());
        EXPECT_EQ(seen, made);
        EXPECT_EQ(readFile(to), "plain");
    }
}

}  // namespace
