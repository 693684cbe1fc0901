// Re-listing the shown folder in place: exactly the rows of added, removed and changed
// entries change; rows are matched by full path with one exact rule; a folder change while
// the folder is read leaves the list to the newer listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <map>

#include "app/FolderFill.h"
#include "app/Relisting.h"
#include "tests/common/TestDir.h"

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Sets both access and modification time to whole seconds, so files written at different moments
// carry the same time until a test moves one.
void SetTime(const std::string& path, time_t secs) {
    struct timeval tv[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// Fill and Relist share one model and one row context; Fill sorts by name ascending, and Relist
// compares the folder against whatever rows the model holds at that moment.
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
    // Folders come first, so "keep" leads even though it sorts after "d" by name.
    ASSERT_EQ(f.Captions(), QStringList({"keep", "a", "b", "c", "d"}));
    const FileRow keptA = f.model.Row(1);

    // Nothing changed: nothing moves.
    RelistResult r = f.Relist();
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.added + r.removed + r.replaced + r.folderChanges, 0);
    EXPECT_EQ(f.Captions(), QStringList({"keep", "a", "b", "c", "d"}));

    // From here: b is removed, e is added, c changes size and time, d changes only time, which
    // gives added 1, removed 1, replaced 2.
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
    // Unchanged rows keep their place and their row data; the test does not pin the order of the
    // changed and new rows, so the tail is sorted before comparing.
    EXPECT_EQ(f.Captions().mid(0, 2), QStringList({"keep", "a"}));
    EXPECT_EQ(f.model.Row(1).date, keptA.date);
    QStringList tail = f.Captions().mid(2);
    tail.sort();
    EXPECT_EQ(tail, QStringList({"c", "d", "e"}));
    const int c = f.model.FindRowByPath(Q(f.dir.file("c")));
    // "longer now" is 10 bytes, shown as "10 Byte".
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
    // Times at the epoch and past the year 2100 must compare equal to themselves on each of two
    // relists, so no row is counted as added, replaced or removed.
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
    // The rename changes only letter case, so the old path disappears and the new path appears;
    // exactly one row with the new caption must remain.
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
    // An interval of 0 makes the hook run at every chance to process events; both globals are
    // restored afterwards so later tests run without the hook.
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        // On the second call the list is cleared and filled from another folder under a new
        // generation. Relist must then stop without completing and leave only that folder's row.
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
}
