// The recovery acts only on entries of the shapes this program writes: a crafted journal entry
// that names anything else is dropped and touches nothing, and a replacement whose name holds
// a link or a folder is left for the next start as it is.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/InPlaceCopy.h"
#include "engine/Recovery.h"
#include "tests/engine/EngineFixture.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// Tests the recovery of a work folder against journal entries it did not write. Each case builds
// files, leaves one entry through LeaveJournal, runs RecoverWorkFolder and compares Snapshot
// results taken before and after. The first test expects every entry of a foreign shape to be
// dropped with nothing touched. The second expects a replacement whose name is a link or folder to
// stay pending across starts until the name is free.
class JournalShapes : public EngineRun {};

TEST_F(JournalShapes, AnEntryOfAnotherShapeIsDroppedAndTouchesNothing) {
    // One crafted entry; make creates any files the entry points at, so a wrongly accepted entry
    // would show up as a changed snapshot.
    struct Case {
        const char* name;
        // Makes the sandbox's files and gives the entry (w: the work folder, s: the sandbox).
        std::function<Entry(const std::string& w, const std::string& s)> make;
    };
    // The sandbox file a bad entry aims at; returns its full path so a case can put it straight
    // into an entry.
    const auto victim = [](const std::string& s) {
        writeFile(s + "/important.txt", "the user's own file");
        return s + "/important.txt";
    };
    // A private folder holding a file, so wiping it or reading into it would change the sandbox
    // snapshot.
    const auto privateFolder = [](const std::string& path) {
        ::mkdir(path.c_str(), 0700);
        writeFile(path + "/key", "a private key");
        return path;
    };
    // The last two fields of a Replace entry are left empty here, while the second test fills all
    // seven.
    const auto replace = [](const std::string& name, const std::string& part, const std::string& old,
                            const std::string& dev, const std::string& ino) {
        return Entry{fl::JournalKind::Replace, {name, part, old, dev, ino, "", ""}};
    };
    const Case cases[] = {
        {"work file with .. on the way",
         [&](const std::string& w, const std::string& s) {
             victim(s);
             // The path starts inside the work folder but climbs out through "..", so a check on
             // the text prefix alone would accept it.
             return Entry{fl::JournalKind::WipeFile, {w + "/../" + std::filesystem::path(s).filename().string() +
                                                      "/important.txt"}};
         }},
        {"file to wipe outside the work folder",
         [&](const std::string&, const std::string& s) { return Entry{fl::JournalKind::WipeFile, {victim(s)}}; }},
        {"relative file to wipe",
         [&](const std::string&, const std::string& s) {
             victim(s);
             // No folder at all, so the file it means depends on the current directory.
             return Entry{fl::JournalKind::WipeFile, {"important.txt"}};
         }},
        {"file layer temporary reached through a link",
         [&](const std::string&, const std::string& s) {
             ::mkdir((s + "/real").c_str(), 0700);
             // The file under the real folder has a name of the file layer's temporary shape; only
             // the link makes it look reachable.
             writeFile(s + "/real/.vcmove-0011223344aa", "kept");
             ::symlink("real", (s + "/link").c_str());
             return Entry{fl::JournalKind::WipeFile, {s + "/link/.vcmove-0011223344aa"}};
         }},
        {"private folder of the user",
         [&](const std::string&, const std::string& s) {
             // A folder whose name has none of the program's shapes.
             return Entry{fl::JournalKind::WipeFolder, {privateFolder(s + "/.ssh")}};
         }},
        {"folder of the program's shape outside its places",
         [&](const std::string&, const std::string& s) {
             // The name has the shape of a password change's folder, but it lies in the sandbox,
             // not the work folder.
             return Entry{fl::JournalKind::WipeFolder, {privateFolder(s + "/vc-change-0011aabb")}};
         }},
        {"folder in the work folder with another name",
         [&](const std::string& w, const std::string&) {
             // Inside the work folder, but its suffix is not hex; the loop removes it after the
             // case.
             return Entry{fl::JournalKind::WipeFolder, {privateFolder(w + "/vc-change-notahexx")}};
         }},
        {"folder with .. on the way",
         [&](const std::string& w, const std::string& s) {
             // Has the shape of a copies folder, but it is reached through ".." from the work
             // folder.
             privateFolder(s + "/open-0011aabb");
             return Entry{fl::JournalKind::WipeFolder,
                          {w + "/../" + std::filesystem::path(s).filename().string() + "/open-0011aabb"}};
         }},
        {"replacement whose hidden name has another shape",
         [&](const std::string&, const std::string& s) {
             writeFile(s + "/f.dat", "the file");
             const std::string v = victim(s);
             // The part field names the victim, which has none of the hidden shape, so acting on
             // the entry would move the user's file onto f.dat.
             return replace(s + "/f.dat", v, s + "/.f.dat.0011aabb.old", Id(s + "/f.dat", true),
                            Id(s + "/f.dat", false));
         }},
        {"replacement whose hidden name lies in another folder",
         [&](const std::string&, const std::string& s) {
             ::mkdir((s + "/sub").c_str(), 0700);
             writeFile(s + "/sub/f.dat", "the file");
             // The hidden name sits in the parent of f.dat's folder; only names beside the
             // replaced file are of the shape.
             writeFile(s + "/.f.dat.0011aabb.part", "another file");
             return replace(s + "/sub/f.dat", s + "/.f.dat.0011aabb.part", s + "/sub/.f.dat.0011aabb.old",
                            Id(s + "/sub/f.dat", true), Id(s + "/sub/f.dat", false));
         }},
        {"replacement with ids that are not decimal",
         [&](const std::string&, const std::string& s) {
             writeFile(s + "/.f.dat.0011aabb.part", "a file that is no result");
             // Ids that a lax number parse would read as 1 and 2.
             return replace(s + "/f.dat", s + "/.f.dat.0011aabb.part", s + "/.f.dat.0011aabb.old", "+1", "2x");
         }},
        {"replacement reached through a link",
         [&](const std::string&, const std::string& s) {
             ::mkdir((s + "/real").c_str(), 0700);
             writeFile(s + "/real/.f.dat.0011aabb.part", "a whole file");
             ::symlink("real", (s + "/link").c_str());
             // The folder of every name is a link, so the real files lie elsewhere.
             return replace(s + "/link/f.dat", s + "/link/.f.dat.0011aabb.part", s + "/link/.f.dat.0011aabb.old",
                            "1", "1");
         }},
        {"copy whose folder is outside the copies' places",
         [&](const std::string&, const std::string& s) {
             const std::string folder = privateFolder(s + "/open-0011aabb");
             // The copy's folder has the copies' name shape but lies in the sandbox, not under
             // InPlaceCopyBase.
             return Entry{fl::JournalKind::OpenCopy, OpenCopyFields(folder + "/key", s + "/f.dat", folder, "")};
         }},
        {"copy outside its folder",
         [&](const std::string&, const std::string& s) {
             // The folder itself is in its place; only the copy's path, the victim, lies outside
             // it.
             const std::string folder = InPlaceCopyBase() + "/open-0011aabb";
             ::mkdir(folder.c_str(), 0700);
             return Entry{fl::JournalKind::OpenCopy,
                          OpenCopyFields(victim(s), s + "/f.dat", folder, "")};
         }},
    };
    // Each case gets its own runtime folder and sandbox, so one case's leftovers cannot pass
    // another's snapshot.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFolder runtime;
        vctest::TestDir sandbox;
        const Entry entry = c.make(Work(), sandbox.path());
        // Both snapshots come before the journal is written, so the work folder matches again only
        // if the journal is removed.
        const auto before = Snapshot(sandbox.path()), workBefore = Snapshot(Work());
        LeaveJournal(Work(), {entry});
        std::vector<InPlaceCopy> offered;
        EXPECT_EQ(RecoverWorkFolder(Work(), &offered), 0);
        EXPECT_TRUE(offered.empty());
        EXPECT_EQ(Snapshot(sandbox.path()), before);
        // Dropped (its journal is gone), and nothing else in the work folder was touched.
        EXPECT_EQ(Snapshot(Work()), workBefore);
        // Cases 7 and 13 create these folders outside the sandbox; removing them keeps later cases
        // and the work folder listing clean, and remove_all on a missing path is a no-op.
        std::filesystem::remove_all(Work() + "/vc-change-notahexx");
        std::filesystem::remove_all(InPlaceCopyBase() + "/open-0011aabb");
    }
}

// A replacement's name that holds a link or a folder when the recovery runs: nothing is put
// back, the old content under its hidden name is not wiped, and the entry waits for the next
// start.
TEST_F(JournalShapes, ANameHoldingALinkOrFolderIsLeftAsItIs) {
    for (bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link under the name" : "a folder under the name");
        vctest::TestDir files;
        const std::string name = files.file("f.dat"), part = files.file(".f.dat.0011aabb.part"),
                          old = files.file(".f.dat.0011aabb.old");
        writeFile(old, "the original");  // the source moved to its hidden name
        writeFile(part, "the result");
        writeFile(files.file("elsewhere"), "another file");
        if (link) ASSERT_EQ(::symlink("elsewhere", name.c_str()), 0);
        else ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
        // The entry records the ids of both hidden files, so the recovery can match the inodes it
        // finds.
        LeaveJournal(Work(), {{fl::JournalKind::Replace,
                               {name, part, old, Id(old, true), Id(old, false), Id(part, true), Id(part, false)}}});
        const auto before = Snapshot(files.path());
        // Two starts in a row: a nonzero result with an unchanged folder each time shows the entry
        // was kept, not dropped.
        for (int start = 0; start < 2; ++start) {
            EXPECT_NE(RecoverWorkFolder(Work(), nullptr), 0) << "the entry stays";
            EXPECT_EQ(Snapshot(files.path()), before);
        }
        // Once the name is free, the next start settles it.
        std::filesystem::remove(name);
        // With the name free, the result is put under it and the old content is wiped; the listing
        // shows both hidden names gone.
        EXPECT_EQ(RecoverWorkFolder(Work(), nullptr), 0);
        EXPECT_EQ(readFile(name), "the result");
        EXPECT_EQ(listing(files.path()), "elsewhere f.dat");
        EXPECT_EQ(listing(Work()), "");
    }
}

}  // namespace
