// Re-listing the shown folder in place: exactly the rows of added, removed and changed
// entries change; rows are matched by full path with one exact rule; a folder change while
// the folder is read leaves the list to the newer listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <map>

#include "app/list/DirEntries.h"
#include "app/list/FolderFill.h"
#include "app/list/Relisting.h"
#include "tests/common/TestDir.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

void SetTime(const std::string& path, time_t secs) {
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

struct Fixture {
    vctest::TestDir dir;
    FileListModel model;
    ListRowContext context;
    void Fill() {
        ListRun run;
        ASSERT_TRUE(FillFolderList(model, Q(dir.path()), context, run, SortState{0, SortAscending}));
    }
    RelistResult Relist() {
        ListRun run;
        return RelistFolder(model, Q(dir.path()), context, run);
    }
    QStringList Captions() const {
        QStringList out;
        for (int i = 0; i < model.Count(); ++i) out << model.Row(i).caption;
        return out;
    }
};

}  // namespace

TEST(Relisting, OnlyTheRowsOfChangedEntriesChange) {
    Fixture f;
    for (const char* n : {"a", "b", "c", "d"}) {
        vctest::writeFile(f.dir.file(n), "same");
        SetTime(f.dir.file(n), 1700000000);
    }
    ASSERT_EQ(mkdir(f.dir.file("keep").c_str(), 0700), 0);
    f.Fill();
    ASSERT_EQ(f.Captions(), QStringList({"keep", "a", "b", "c", "d"}));
    const FileRow keptA = f.model.Row(1);

    // Nothing changed: nothing moves.
    RelistResult r = f.Relist();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.added + r.removed + r.replaced + r.folderChanges, 0);
    EXPECT_EQ(f.Captions(), QStringList({"keep", "a", "b", "c", "d"}));

    unlink(f.dir.file("b").c_str());
    vctest::writeFile(f.dir.file("e"), "new");
    vctest::writeFile(f.dir.file("c"), "longer now");  // size and time change
    SetTime(f.dir.file("d"), 1700000002);              // only the time changes
    r = f.Relist();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.replaced, 2);
    EXPECT_EQ(r.folderChanges, 0);
    ASSERT_EQ(f.model.Count(), 5);
    EXPECT_EQ(f.Captions().mid(0, 2), QStringList({"keep", "a"}));
    EXPECT_EQ(f.model.Row(1).date, keptA.date);
    QStringList tail = f.Captions().mid(2);
    tail.sort();
    EXPECT_EQ(tail, QStringList({"c", "d", "e"}));
    const int c = f.model.FindRowByPath(Q(f.dir.file("c")));
    EXPECT_EQ(f.model.Row(c).bytes, 10);
    EXPECT_EQ(f.model.Row(c).size, "10 Byte");

    // A vanished folder counts as a folder change.
    rmdir(f.dir.file("keep").c_str());
    r = f.Relist();
    EXPECT_EQ(r.folderChanges, 1);
    EXPECT_EQ(f.model.FindRowByPath(Q(f.dir.file("keep"))), -1);
}

TEST(Relisting, DatesOutsideTheOldRangeDoNotRebuildRows) {
    Fixture f;
    vctest::writeFile(f.dir.file("epoch"), "x");
    SetTime(f.dir.file("epoch"), 0);
    vctest::writeFile(f.dir.file("future"), "x");
    SetTime(f.dir.file("future"), 4200000000);  // year 2103
    vctest::writeFile(f.dir.file("far"), "x");
    SetTime(f.dir.file("far"), 4500000000);  // year 2112
    f.Fill();
    for (int i = 0; i < 2; ++i) {
        const RelistResult r = f.Relist();
        EXPECT_TRUE(r.completed);
        EXPECT_EQ(r.added + r.replaced + r.removed, 0);
    }
    EXPECT_EQ(f.model.Count(), 3);
}

TEST(Relisting, CaseOnlyRenameLeavesOneRow) {
    Fixture f;
    vctest::writeFile(f.dir.file("Report.txt"), "x");
    f.Fill();
    ASSERT_EQ(rename(f.dir.file("Report.txt").c_str(), f.dir.file("report.txt").c_str()), 0);
    f.Relist();
    EXPECT_EQ(f.Captions(), QStringList({"report.txt"}));
}

TEST(Relisting, ARowOfAnotherFolderIsNotMatched) {
    Fixture f;
    vctest::TestDir other;
    vctest::writeFile(f.dir.file("same.txt"), "here");
    vctest::writeFile(other.file("same.txt"), "there, and longer");
    ListRowContext c;
    // Only the other folder's row stands in the list (a search hit, an inserted file).
    ASSERT_TRUE(AddFileToList(f.model, Q(other.file("same.txt")), c));
    const RelistResult r = f.Relist();
    EXPECT_TRUE(r.completed);
    ASSERT_EQ(f.model.Count(), 1);
    EXPECT_EQ(f.model.Row(0).path, Q(f.dir.path()));
    EXPECT_EQ(f.model.Row(0).bytes, 4);
}

TEST(Relisting, AFolderChangeDuringTheReadDoesNotMixFolders) {
    Fixture f;
    vctest::TestDir other;
    for (int i = 0; i < 10; ++i) vctest::writeFile(f.dir.file("n" + std::to_string(i)), "x");
    vctest::writeFile(other.file("theirs"), "x");
    const int savedInterval = ListEventInterval;
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points != 2) return;
        // Another folder is chosen in the middle of the re-listing.
        f.model.Clear();
        NewListGeneration();
        ListRun inner;
        EXPECT_TRUE(FillFolderList(f.model, Q(other.path()), f.context, inner, SortState{}));
    };
    const RelistResult r = f.Relist();
    ListProcessEvents = nullptr;
    ListEventInterval = savedInterval;
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(f.Captions(), QStringList({"theirs"}));
}

TEST(Relisting, RowsAddedMeanwhileAreNotDoubled) {
    Fixture f;
    vctest::writeFile(f.dir.file("a"), "x");
    vctest::writeFile(f.dir.file("b"), "x");
    const int savedInterval = ListEventInterval;
    ListEventInterval = 0;
    bool added = false;
    // The engine adds the row of "b" while the folder is read (an encode finished).
    ListProcessEvents = [&] {
        if (added) return;
        added = true;
        ASSERT_TRUE(AddFileToList(f.model, Q(f.dir.file("b")), f.context));
    };
    const RelistResult r = f.Relist();
    ListProcessEvents = nullptr;
    ListEventInterval = savedInterval;
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(f.model.Count(), 2);
    EXPECT_EQ(f.model.CountPath(Q(f.dir.file("b"))), 1);

    // The same while the new rows are being made: "c" gets its row from the engine after the
    // first new row was made.
    vctest::writeFile(f.dir.file("c"), "x");
    vctest::writeFile(f.dir.file("d"), "x");
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points == 2) {
            ASSERT_TRUE(AddFileToList(f.model, Q(f.dir.file("c")), f.context));
        }
    };
    const RelistResult again = f.Relist();
    ListProcessEvents = nullptr;
    ListEventInterval = savedInterval;
    EXPECT_TRUE(again.completed);
    EXPECT_GE(points, 2);
    EXPECT_EQ(f.model.Count(), 4);
    EXPECT_EQ(f.model.CountPath(Q(f.dir.file("c"))), 1);
    EXPECT_EQ(f.model.CountPath(Q(f.dir.file("d"))), 1);
}

namespace {

// Everything a listing keeps of an entry, to compare two reads of one folder.
std::map<std::string, std::string> Described(const std::vector<DirEntry>& entries) {
    std::map<std::string, std::string> out;
    for (const DirEntry& e : entries)
        out[e.name] = std::to_string(e.isFolder) + std::to_string(e.isLink) + std::to_string(e.isRegular) + " " +
                      std::to_string(e.size) + " " + std::to_string(e.mtimeNs);
    return out;
}

// A folder large enough to be looked up on several threads, with every kind of entry.
void MakeLargeFolder(const vctest::TestDir& dir, int files) {
    for (int i = 0; i < files; ++i) vctest::writeFile(dir.file("f" + std::to_string(i)), std::string(size_t(i % 7), 'x'));
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink("sub", dir.file("tosub").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("broken").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file(".hidden").c_str(), 0700), 0);
}

}  // namespace

TEST(Relisting, AWholeFolderReadAgreesWithTheEntryReader) {
    vctest::TestDir dir;
    MakeLargeFolder(dir, 6000);
    std::vector<DirEntry> single;
    DirReader reader(dir.path());
    for (DirEntry e; reader.Next(e);) single.push_back(e);

    std::vector<DirEntry> whole;
    int error = -1, checks = 0;
    ASSERT_TRUE(ReadFolderEntries(dir.path(), whole, [&] { return ++checks > 0; }, &error));
    EXPECT_EQ(error, 0);
    EXPECT_GT(checks, 0);
    EXPECT_EQ(whole.size(), single.size());
    EXPECT_EQ(Described(whole), Described(single));
    for (size_t i = 0; i < whole.size() && i < single.size(); ++i)
        ASSERT_EQ(whole[i].name, single[i].name) << "directory order at " << i;

    // Stopped during the read: false, and every thread is done before it returns.
    int left = 3;
    EXPECT_FALSE(ReadFolderEntries(dir.path(), whole, [&] { return --left > 0; }));
    // A folder that cannot be read is an empty folder with its error.
    EXPECT_TRUE(ReadFolderEntries(dir.file("none"), whole, [] { return true; }, &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(whole.empty());
}

TEST(Relisting, ALargeFolderChangesOnlyItsChangedRows) {
    Fixture f;
    MakeLargeFolder(f.dir, 5000);
    f.Fill();
    const int before = f.model.Count();
    const QString kept = f.model.Row(before - 1).caption;

    vctest::writeFile(f.dir.file("f10"), "now a different size");
    unlink(f.dir.file("f11").c_str());
    rmdir(f.dir.file(".hidden").c_str());
    vctest::writeFile(f.dir.file("new one"), "x");
    const RelistResult r = f.Relist();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.added, 1);
    EXPECT_EQ(r.removed, 2);
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(r.folderChanges, 1);
    EXPECT_EQ(f.model.Count(), before - 1);
    EXPECT_EQ(f.model.Row(f.model.Count() - 3).caption, kept);  // untouched rows keep their place
    EXPECT_EQ(f.model.Row(f.model.FindRowByPath(Q(f.dir.file("f10")))).bytes, 20);
    EXPECT_EQ(f.model.FindRowByPath(Q(f.dir.file("f11"))), -1);
    EXPECT_GE(f.model.FindRowByPath(Q(f.dir.file("new one"))), 0);

    // A row listed twice for one entry is left once.
    FileRow twice = f.model.Row(f.model.FindRowByPath(Q(f.dir.file("f12"))));
    f.model.Append(std::move(twice));
    f.Relist();
    EXPECT_EQ(f.model.CountPath(Q(f.dir.file("f12"))), 1);
    EXPECT_EQ(f.model.Count(), before - 1);
}
