// Re-listing the shown folder in place: exactly the rows of added, removed and changed
// entries change; rows are matched by full path with one exact rule; a folder change while
// the folder is read leaves the list to the newer listing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include <map>
#include <QItemSelectionModel>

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
    SortState sort{0, SortAscending};
    void Fill() {
        ListRun run;
        ASSERT_TRUE(FillFolderList(model, Q(dir.path()), context, run, sort));
    }
    RelistResult Relist() {
        ListRun run;
        return RelistFolder(model, Q(dir.path()), context, run, sort);
    }
    int RowOf(const std::string& name) const { return model.FindRowByPath(Q(dir.file(name))); }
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
    EXPECT_EQ(f.Captions(), QStringList({"keep", "a", "c", "d", "e"}));
    EXPECT_EQ(f.model.Row(1).date, keptA.date);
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
    QStringList kept = f.Captions();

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
    // Untouched rows keep their order; the new and the changed rows stand in name order.
    kept.removeAll("f10");
    kept.removeAll("f11");
    kept.removeAll(".hidden");
    QStringList untouched = f.Captions();
    untouched.removeAll("f10");
    untouched.removeAll("new one");
    EXPECT_EQ(untouched, kept);
    for (int i = 1; i < f.model.Count(); ++i)
        ASSERT_LE(ListView1Compare(f.model.Row(i - 1), f.model.Row(i), f.sort), 0) << "row " << i;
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

namespace {

enum class Change { Rewrite, Grow, Touch };

struct PlaceCase {
    const char* what;
    SortState sort;
    Change change;
};

// The file's content replaced the way a write-back replaces it: a whole new file under a
// temporary name takes the name in one step.
void Rewrite(const vctest::TestDir& dir, const std::string& name, const std::string& content, time_t when) {
    vctest::writeFile(dir.file(".wb-" + name), content);
    SetTime(dir.file(".wb-" + name), when);
    ASSERT_EQ(rename(dir.file(".wb-" + name).c_str(), dir.file(name).c_str()), 0);
}

}  // namespace

// A changed, a new and a renamed-in file land in the order the list is sorted in, every
// other row keeps its order, and the selection and the current row stay on their files.
TEST(Relisting, ChangedAndNewRowsTakeTheirPlaceInTheSortOrder) {
    const PlaceCase cases[] = {
        {"name ascending, written back", {0, SortAscending}, Change::Rewrite},
        {"name descending, written back", {0, SortDescending}, Change::Rewrite},
        {"size ascending, grown", {2, SortAscending}, Change::Grow},
        {"size descending, grown", {2, SortDescending}, Change::Grow},
        {"date ascending, touched", {3, SortAscending}, Change::Touch},
        {"date descending, touched", {3, SortDescending}, Change::Touch},
        {"type ascending, written back", {1, SortAscending}, Change::Rewrite},
    };
    const time_t base = 1700000000;
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.sort = c.sort;
        const char* names[] = {"d.txt", "b.txt", "f.txt", "a.txt", "e.txt", "c.txt"};
        for (int i = 0; i < 6; ++i) {
            vctest::writeFile(f.dir.file(names[i]), std::string(size_t(100 + 10 * i), 'x'));
            SetTime(f.dir.file(names[i]), base + 600 * i);
        }
        ASSERT_EQ(mkdir(f.dir.file("sub").c_str(), 0700), 0);
        f.Fill();
        QItemSelectionModel selection(&f.model);
        selection.setCurrentIndex(f.model.index(f.RowOf("b.txt"), 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
        selection.select(f.model.index(f.RowOf("e.txt"), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        const QStringList before = f.Captions();

        switch (c.change) {
        case Change::Rewrite: Rewrite(f.dir, "b.txt", std::string(115, 'y'), base + 601); break;
        case Change::Grow: Rewrite(f.dir, "b.txt", std::string(5000, 'y'), base + 600); break;
        case Change::Touch: SetTime(f.dir.file("b.txt"), base + 100000); break;
        }
        vctest::writeFile(f.dir.file("ca.txt"), std::string(125, 'z'));
        SetTime(f.dir.file("ca.txt"), base + 1500);

        const RelistResult r = f.Relist();
        ASSERT_TRUE(r.completed);
        EXPECT_EQ(r.added, 1);
        EXPECT_EQ(r.replaced, 1);
        ASSERT_EQ(f.model.Count(), 8);
        for (int i = 1; i < f.model.Count(); ++i)
            EXPECT_LE(ListView1Compare(f.model.Row(i - 1), f.model.Row(i), c.sort), 0)
                << f.model.Row(i - 1).caption.toStdString() << " before " << f.model.Row(i).caption.toStdString();
        QStringList others = f.Captions();
        others.removeAll("b.txt");
        others.removeAll("ca.txt");
        QStringList othersBefore = before;
        othersBefore.removeAll("b.txt");
        EXPECT_EQ(others, othersBefore);

        const int b = f.RowOf("b.txt");
        ASSERT_GE(b, 0);
        EXPECT_EQ(selection.currentIndex().row(), b);
        QStringList selected;
        for (const QModelIndex& i : selection.selectedRows()) selected << f.model.Row(i.row()).caption;
        selected.sort();
        EXPECT_EQ(selected, QStringList({"b.txt", "e.txt"}));
        if (c.change == Change::Grow) {
            EXPECT_EQ(f.model.Row(b).bytes, 5000);
        }
    }
}

// A row that already stands in order among rows it compares equal with stays where it is.
TEST(Relisting, AChangedRowAmongEqualRowsStaysInPlace) {
    Fixture f;
    f.sort = SortState{2, SortAscending};
    for (const char* n : {"a", "b", "c", "d"}) {
        vctest::writeFile(f.dir.file(n), std::string(4096, 'x'));
        SetTime(f.dir.file(n), 1700000000);
    }
    f.Fill();
    const QStringList before = f.Captions();
    Rewrite(f.dir, before[1].toStdString(), std::string(4096, 'y'), 1700000100);
    const RelistResult r = f.Relist();
    EXPECT_EQ(r.replaced, 1);
    EXPECT_EQ(f.Captions(), before);
}
