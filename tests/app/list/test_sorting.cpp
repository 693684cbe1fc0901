// Order of the main list's rows: the header-click cycle, folders first, sizes by the value
// their text stands for, dates by time, names in upper-folded byte order.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>
#include <gtest/gtest.h>

#include "app/list/FileFormat.h"
#include "app/list/Sorting.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

FileRow File(const QString& name, int64_t bytes, int64_t secs, const QString& type = "t", const QString& path = "/p") {
    FileRow r;
    r.caption = name;
    r.image = 40;
    r.bytes = bytes;
    r.size = FormatFileSize(bytes);
    r.mtimeNs = secs == NoFileTime ? NoFileTime : secs * 1000000000;
    r.type = type;
    r.path = path;
    return r;
}

FileRow Folder(const QString& name, int64_t secs) {
    FileRow r = File(name, 0, secs, "Folder");
    r.image = FolderImage;
    r.size.clear();
    return r;
}

QStringList Captions(const FileListModel& m) {
    QStringList out;
    for (int i = 0; i < m.Count(); ++i) out << m.Row(i).caption;
    return out;
}

}  // namespace

TEST(Sorting, HeaderClickCycle) {
    struct Step {
        int click;
        SortState after;
    };
    const Step steps[] = {
        {0, {0, SortDescending}},  // starts at Name ascending
        {0, {0, SortAscending}},
        {0, {0, SortDescending}},
        {2, {2, SortAscending}},  // another column: ascending, Name loses its indicator
        {2, {2, SortDescending}},
        {0, {0, SortAscending}},
    };
    SortState s{0, SortAscending};
    for (const Step& st : steps) {
        s = NextSortState(s, st.click);
        EXPECT_EQ(s, st.after) << st.click;
    }
    // No indicator at all: the clicked column becomes ascending.
    EXPECT_EQ(NextSortState(SortState{3, SortNone}, 3), (SortState{3, SortAscending}));
}

TEST(Sorting, HeaderShowsTheState) {
    QTreeView view;
    FileListModel model;
    view.setModel(&model);
    for (SortState s : {SortState{3, SortDescending}, SortState{1, SortAscending}}) {
        SetListSortState(&view, s);
        EXPECT_EQ(ListSortState(&view), s);
    }
    SetListSortState(&view, SortState{0, SortNone});
    EXPECT_EQ(ListSortState(&view).direction, SortNone);
}

TEST(Sorting, FoldersFirstInEveryColumnAndDirection) {
    FileListModel model;
    model.Append({File("a", 10, 100, "a", "/a"), Folder("zz", 999), File("Z", 99999, 5, "z", "/z"), Folder("b", 1)});
    for (int column = 0; column < ListColumnCount; ++column) {
        for (int dir : {SortAscending, SortDescending}) {
            SortFileList(model, SortState{column, dir});
            SCOPED_TRACE(testing::Message() << column << " " << dir);
            EXPECT_TRUE(model.Row(0).IsFolder());
            EXPECT_TRUE(model.Row(1).IsFolder());
            EXPECT_FALSE(model.Row(2).IsFolder());
            EXPECT_LT(ListView1Compare(Folder("x", 0), File("a", 0, 0), SortState{column, dir}), 0);
            EXPECT_GT(ListView1Compare(File("a", 0, 0), Folder("x", 0), SortState{column, dir}), 0);
        }
    }
    // Without an indicator only the folder rule orders.
    EXPECT_EQ(ListView1Compare(File("a", 1, 1), File("b", 2, 2), SortState{0, SortNone}), 0);
}

TEST(Sorting, SizesByValueDatesByTime) {
    FileListModel model;
    model.Append({File("tb", int64_t(1) << 40, 1), File("900k", 900 * 1024, 2), File("1.5k", 1536, 3),
                  File("3g", int64_t(3) << 30, 4), File("900b", 900, 5), File("1m", 1 << 20, 6)});
    SortFileList(model, SortState{2, SortAscending});
    EXPECT_EQ(Captions(model), QStringList({"900b", "1.5k", "900k", "1m", "3g", "tb"}));
    SortFileList(model, SortState{2, SortDescending});
    EXPECT_EQ(Captions(model), QStringList({"tb", "3g", "1m", "900k", "1.5k", "900b"}));
    // "1024.00 KB" and "1.00 MB" count alike.
    EXPECT_EQ(ListView1Compare(File("a", 1048575, 0), File("b", 1048576, 0), SortState{2, SortAscending}), 0);

    FileListModel dates;
    dates.Append({File("new", 1, 4000000000), File("none", 1, NoFileTime), File("old", 1, 0), File("mid", 1, 1700000000)});
    SortFileList(dates, SortState{3, SortAscending});
    EXPECT_EQ(Captions(dates), QStringList({"none", "old", "mid", "new"}));
    SortFileList(dates, SortState{3, SortDescending});
    EXPECT_EQ(Captions(dates), QStringList({"new", "mid", "old", "none"}));
}

TEST(Sorting, NamesInUpperFoldedByteOrder) {
    // "_" lies between "Z" and "a" in byte order; with folding it follows "Z" and the letters.
    // Letters beyond ASCII keep their UTF-8 bytes and come last.
    FileListModel model;
    model.Append({File("b", 1, 1), File("_x", 1, 1), File("Zed", 1, 1), File("\u00e9t\u00e9", 1, 1),
                  File("abc", 1, 1), File("ab", 1, 1), File("Ab", 1, 1)});
    SortFileList(model, SortState{0, SortAscending});
    EXPECT_EQ(Captions(model), QStringList({"ab", "Ab", "abc", "b", "Zed", "_x", "\u00e9t\u00e9"}));
    EXPECT_EQ(CompareFoldedUtf8("ab", "AB"), 0);
    EXPECT_LT(CompareFoldedUtf8("ab", "abc"), 0);
    EXPECT_GT(CompareFoldedUtf8("\u00e0", "\u00c0"), 0);  // no folding beyond ASCII
    // Type and Path columns use the same rule.
    EXPECT_LT(ListView1Compare(File("x", 1, 1, "image/png"), File("y", 1, 1, "IMAGE/QOI"), SortState{1, SortAscending}), 0);
    EXPECT_GT(ListView1Compare(File("x", 1, 1, "t", "/b"), File("y", 1, 1, "t", "/A"), SortState{4, SortAscending}), 0);
}

TEST(Sorting, SelectionFollowsItsRow) {
    QTreeView view;
    FileListModel model;
    view.setModel(&model);
    model.Append({File("c", 1, 1), File("a", 1, 1), File("b", 1, 1)});
    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    SortFileList(model, SortState{0, SortAscending});
    const QModelIndexList sel = view.selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(model.Row(sel[0].row()).caption, "c");
    EXPECT_EQ(sel[0].row(), 2);
}

TEST(Sorting, InPiecesLikeAtOnce) {
    // More rows than one piece, with events let through between pieces.
    FileListModel a, b;
    std::vector<FileRow> rows;
    for (int i = 0; i < 20000; ++i) {
        FileRow r = File(QString::number((i * 7919) % 20011), (i * 31) % 977, i % 13);
        if (i % 501 == 0) r.image = FolderImage;
        rows.push_back(r);
    }
    a.Append(rows);
    b.Append(rows);
    const int saved = ListEventInterval;
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] { ++points; };
    for (SortState s : {SortState{0, SortAscending}, SortState{2, SortDescending}}) {
        ListRun run;
        ASSERT_TRUE(SortFileList(a, s, run));
        SortFileList(b, s);
        EXPECT_EQ(Captions(a), Captions(b));
    }
    EXPECT_GT(points, 2);
    // A newer listing stops it and the rows stay where they were.
    const QStringList before = Captions(a);
    ListProcessEvents = [&] { NewListGeneration(); };
    ListRun run;
    EXPECT_FALSE(SortFileList(a, SortState{4, SortDescending}, run));
    EXPECT_EQ(Captions(a), before);
    // A row added meanwhile (the engine, a drop) is sorted in with the others.
    bool added = false;
    ListProcessEvents = [&] {
        if (!added) a.Append(File("00000 new", 1, 1));
        added = true;
    };
    ListRun again;
    ASSERT_TRUE(SortFileList(a, SortState{0, SortAscending}, again));
    b.Append(File("00000 new", 1, 1));
    SortFileList(b, SortState{0, SortAscending});
    EXPECT_EQ(Captions(a), Captions(b));
    ListProcessEvents = nullptr;
    ListEventInterval = saved;
}
