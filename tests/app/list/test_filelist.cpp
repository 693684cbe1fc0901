// Rows of the main list: columns of one folder's entries, the kind markers, the root's Path,
// entries that must not be opened, and adding and removing single rows by full path.
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPixmap>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "app/list/FolderFill.h"
#include "app/list/ListView.h"
#include "app/config/LangTable.h"
#include "engine/ProtectedFile.h"
#include "tests/common/TestDir.h"

namespace {

// The signature followed by 256 bytes makes a file long enough to be taken as protected. The
// "short" file below holds the signature alone.
std::string ProtectedBytes() { return std::string(FileSignature, FileSignatureLength) + std::string(256, 'x'); }

const QStringList kTypes = {".txt=text/plain", ".docx=application/vnd.openxmlformats-officedocument"};

// An image list of the built-in size, and a source that has a picture for every extension.
struct Images : IconImageList {
    // The count starts at the built-in image count. Each AddImage returns the next index and
    // raises the count, so added icons never reuse a built-in index.
    int count = 38;
    int ImageCount() const override { return count; }
    int AddImage(const QIcon&) override { return count++; }
};
struct AnyIcon : FileIconSource {
    // Every name gets the same blue 16×16 picture, so any extension yields an icon.
    QIcon IconForName(const QString&) override {
        QPixmap p(16, 16);
        p.fill(Qt::blue);
        return QIcon(p);
    }
};
// These objects are shared by all tests; the icon cache and the image count carry over from one
// test to the next.
Images images;
AnyIcon anyIcon;
QStringList iconCache;

// Tests may replace fields of the returned context, as LinksFifosAndSmallFilesAreNotOpened does
// with isProtected.
ListRowContext Context() {
    ListRowContext c;
    c.contentTypes = &kTypes;
    c.images = &images;
    c.iconCache = &iconCache;
    c.iconSource = &anyIcon;
    return c;
}

// The rows are keyed by caption, so two rows with the same caption would keep only the later one.
// One folder's entries never share a caption. The list is sorted on column 0, ascending.
std::map<QString, FileRow> Fill(FileListModel& model, const std::string& folder) {
    ListRowContext c = Context();
    ListRun run;
    EXPECT_TRUE(FillFolderList(model, QString::fromStdString(folder), c, run, SortState{0, SortAscending}));
    std::map<QString, FileRow> rows;
    for (int i = 0; i < model.Count(); ++i) rows[model.Row(i).caption] = model.Row(i);
    return rows;
}

}  // namespace

TEST(FileList, ColumnsOfOneFolder) {
    vctest::TestDir dir;
    vctest::writeFile(dir.file("README"), "plain");
    vctest::writeFile(dir.file("NOTES.TXT"), "some text");
    vctest::writeFile(dir.file("report.docx"), ProtectedBytes());
    vctest::writeFile(dir.file("archive.zz9"), ProtectedBytes());
    vctest::writeFile(dir.file("ends."), "x");
    vctest::writeFile(dir.file(".hidden"), "x");
    vctest::writeFile(dir.file("a.ico"), "bad");
    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);

    FileListModel model;
    const auto rows = Fill(model, dir.path());
    // Seven files and one folder: ".hidden" is listed too.
    ASSERT_EQ(model.Count(), 8);
    const QString path = QString::fromStdString(dir.path());

    struct Expect {
        const char* name;
        QString type;
        int image;  // -2: any plain-file image
        QString size;
    };
    // "NOTES.TXT" takes the type of ".txt" despite its upper-case extension, while "README" has no
    // extension at all. 346 bytes is the length of ProtectedBytes, the signature plus 256.
    const Expect expect[] = {
        {"README", LangText(53), 0, "5 Byte"},
        {"NOTES.TXT", "text/plain", -2, "9 Byte"},
        {"a.ico", LangText(53), -2, "3 Byte"},  // not a picture: the extension's image
        {"report.docx", "application/vnd.openxmlformats-officedocument", ProtectedImage, "346 Byte"},
        {"archive.zz9", LangText(68), ProtectedImage, "346 Byte"},
        {"ends.", LangText(53), 15, "1 Byte"},
        {".hidden", LangText(53), 0, "1 Byte"},
        {"sub", LangText(51), FolderImage, ""},
    };
    for (const Expect& e : expect) {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(rows.count(e.name));
        const FileRow& r = rows.at(e.name);
        EXPECT_EQ(r.type, e.type);
        if (e.image != -2) EXPECT_EQ(r.image, e.image);
        else EXPECT_FALSE(r.IsFolder() || r.IsProtected());
        EXPECT_EQ(r.size, e.size);
        // Every row's path is the listed folder, and FullPath joins that path and the caption with
        // "/".
        EXPECT_EQ(r.path, path);
        EXPECT_EQ(r.FullPath(), path + "/" + e.name);
        EXPECT_FALSE(r.date.isEmpty());
    }
    // The folder stands first after the sort, the files by name after it.
    EXPECT_EQ(model.Row(0).caption, "sub");
    // ".hidden" sorts before the other file names.
    EXPECT_EQ(model.Row(1).caption, ".hidden");
    EXPECT_EQ(model.Row(0).bytes, 0);
    EXPECT_EQ(model.Row(0).size, "");
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "sub");
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), LangText(51));
    // Any column of a row gives the row's full path; an invalid index gives an empty text.
    EXPECT_EQ(GetItemPath(model.index(0, 3)), path + "/sub");
    EXPECT_EQ(GetItemPath(QModelIndex()), "");
}

TEST(FileList, RootEntriesShowTheRootAsPath) {
    FileListModel model;
    ListRowContext c = Context();
    // A root entry gets "/" as its path rather than an empty one, and ItemPath gives "/tmp", not
    // "//tmp". ListPathText drops one trailing slash but keeps the root's.
    ASSERT_TRUE(AddFileToList(model, "/tmp", c));
    ASSERT_EQ(model.Count(), 1);
    EXPECT_EQ(model.Row(0).path, "/");
    EXPECT_EQ(model.Row(0).caption, "tmp");
    EXPECT_EQ(model.ItemPath(0), "/tmp");
    EXPECT_EQ(ListPathText("/"), "/");
    EXPECT_EQ(ListPathText("/a/"), "/a");
    EXPECT_EQ(ListPathText("/a"), "/a");
}

TEST(FileList, LinksFifosAndSmallFilesAreNotOpened) {
    vctest::TestDir dir;
    ASSERT_EQ(mkdir(dir.file("target").c_str(), 0700), 0);
    vctest::writeFile(dir.file("target/inner"), "x");
    vctest::writeFile(dir.file("signed"), ProtectedBytes());
    vctest::writeFile(dir.file("short"), std::string(FileSignature, FileSignatureLength));
    ASSERT_EQ(symlink("target", dir.file("tolink").c_str()), 0);
    ASSERT_EQ(symlink("signed", dir.file("tosigned").c_str()), 0);
    ASSERT_EQ(symlink("missing", dir.file("broken").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);

    std::vector<std::string> asked;
    ListRowContext c = Context();
    // asked collects only the calls for regular, non-link files at least one header long. The
    // check at the end expects "signed" to be the only such call.
    c.isProtected = [&](const std::string& full, const DirEntry& e) {
        const bool p = IsListedProtectedFile(full, e);
        if (e.isRegular && !e.isLink && e.size >= ProtectedHeaderLength) asked.push_back(full);
        return p;
    };
    FileListModel model;
    ListRun run;
    ASSERT_TRUE(FillFolderList(model, QString::fromStdString(dir.path()), c, run, SortState{0, SortAscending}));
    std::map<QString, FileRow> rows;
    for (int i = 0; i < model.Count(); ++i) rows[model.Row(i).caption] = model.Row(i);
    // The seven entries are target, signed, short, tolink, tosigned, broken and pipe; "inner" lies
    // one level down and is not listed.
    ASSERT_EQ(rows.size(), 7u);
    // A link to a folder is shown as a folder, like its target.
    EXPECT_TRUE(rows["tolink"].IsFolder());
    EXPECT_TRUE(rows["target"].IsFolder());
    EXPECT_TRUE(rows["signed"].IsProtected());
    EXPECT_FALSE(rows["short"].IsProtected());
    EXPECT_FALSE(rows["tosigned"].IsProtected());  // a link is never opened
    EXPECT_EQ(rows["tosigned"].bytes, ProtectedHeaderLength);
    EXPECT_FALSE(rows["broken"].IsFolder());
    EXPECT_FALSE(rows["pipe"].IsProtected());
    EXPECT_EQ(asked, std::vector<std::string>{dir.file("signed")});
}

TEST(FileList, SingleRowsAreAddedAndRemovedByFullPath) {
    vctest::TestDir a, b;
    vctest::writeFile(a.file("same.txt"), "a");
    vctest::writeFile(b.file("same.txt"), "bb");
    FileListModel model;
    ListRowContext c = Context();
    ASSERT_TRUE(AddFileToList(model, QString::fromStdString(a.file("same.txt")), c));
    ASSERT_TRUE(AddFileToList(model, QString::fromStdString(b.file("same.txt")), c));
    // A file that does not exist returns false and adds no row.
    EXPECT_FALSE(AddFileToList(model, QString::fromStdString(a.file("none")), c));
    ASSERT_EQ(model.Count(), 2);

    // The second folder's row goes, although the first row has the same caption.
    EXPECT_TRUE(RemoveFileFromList(model, QString::fromStdString(b.file("same.txt"))));
    ASSERT_EQ(model.Count(), 1);
    EXPECT_EQ(model.Row(0).path, QString::fromStdString(a.path()));
    // Removing a path that is no longer listed returns false and leaves the count as it is.
    EXPECT_FALSE(RemoveFileFromList(model, QString::fromStdString(b.file("same.txt"))));
    EXPECT_EQ(model.Count(), 1);
}

TEST(FileList, RowsAreFoundByTheirWholePathOnly) {
    FileListModel model;
    auto row = [](const char* path, const char* caption) {
        FileRow r;
        r.path = path;
        r.caption = caption;
        return r;
    };
    // A row's full path is its path, "/" and its caption, except that the root gives "/etc" rather
    // than "//etc". So "/et" with "c" is found as "/et/c", and the duplicate "/etc/hosts" at row 4
    // yields the first match, row 1. Matching is exact and case-sensitive.
    model.Append(std::vector<FileRow>{row("/", "etc"), row("/etc", "hosts"), row("/etc/x", "hosts"),
                                      row("/et", "c"), row("/etc", "hosts")});
    const std::vector<std::pair<const char*, int>> cases = {
        {"/etc", 0},       {"/etc/hosts", 1}, {"/etc/x/hosts", 2}, {"/et/c", 3},  {"/et/chosts", -1},
        {"/etc/hosts/", -1}, {"etc", -1},      {"/ETC", -1},        {"/", -1},     {"", -1},
        {"//etc", -1},     {"/etc/x", -1},
    };
    // The first lookups after a change read the rows, later ones use the index: both agree.
    for (int round = 0; round < 3; ++round)
        for (const auto& [path, expected] : cases) EXPECT_EQ(model.FindRowByPath(path), expected) << path << " " << round;
    // Rows 1 and 4 both have the full path "/etc/hosts". "/etc/x" is only a row's folder, never a
    // full path.
    EXPECT_EQ(model.CountPath("/etc/hosts"), 2);
    EXPECT_EQ(model.CountPath("/etc/x"), 0);
}

TEST(FileList, AFillStopsWhenANewerListingBegins) {
    vctest::TestDir dir, other;
    for (int i = 0; i < 20; ++i) vctest::writeFile(dir.file("f" + std::to_string(i)), "x");
    vctest::writeFile(other.file("mine"), "x");
    FileListModel model;
    ListRowContext c = Context();
    // An interval of 0 makes the fill reach an event point as often as it can. The interval and
    // the hook are globals, so both are restored after the fill.
    const int savedInterval = ListEventInterval;
    ListEventInterval = 0;
    int points = 0;
    // At the third event point another folder is chosen: the list is cleared and that
    // folder is listed while the first fill is still on the stack.
    ListProcessEvents = [&] {
        if (++points != 3) return;
        model.Clear();
        // The new generation makes the outer fill stale. It then returns false and adds no further
        // rows, so only the inner folder's "mine" remains.
        NewListGeneration();
        ListRun inner;
        EXPECT_TRUE(FillFolderList(model, QString::fromStdString(other.path()), c, inner, SortState{}));
    };
    ListRun run;
    EXPECT_FALSE(FillFolderList(model, QString::fromStdString(dir.path()), c, run, SortState{}));
    ListProcessEvents = nullptr;
    ListEventInterval = savedInterval;
    ASSERT_EQ(model.Count(), 1);
    EXPECT_EQ(model.Row(0).caption, "mine");
    EXPECT_EQ(model.Row(0).path, QString::fromStdString(other.path()));
}


// The list's count and numbers of selected rows agree with the rows the selection holds, however its
// ranges lie: apart, overlapping, nested, split by a deselection, or partly outside the columns.
TEST(FileList, SelectedCountAgreesWithTheSelectedRows) {
    FileListModel model;
    std::vector<FileRow> rows(40);
    for (int i = 0; i < 40; ++i) rows[size_t(i)].caption = QString::number(i);
    model.Append(std::move(rows));
    TListView view;
    view.setModel(&model);
    QItemSelectionModel* sel = view.selectionModel();
    // A range spans every column, so each listed row counts as wholly selected in selectedRows.
    auto rowsOf = [&](int top, int bottom) {
        return QItemSelection(model.index(top, 0), model.index(bottom, ListColumnCount - 1));
    };
    struct Step {
        int top, bottom;
        QItemSelectionModel::SelectionFlags how;
    };
    const auto add = QItemSelectionModel::Select, drop = QItemSelectionModel::Deselect;
    // Expected counts: the overlapping case gives 15 rows, not 20; the nested case 21; the split
    // case 16; the last case rows 1 to 5, that is 5.
    const std::vector<std::vector<Step>> cases = {
        {},
        {{3, 3, add}},
        {{0, 39, add}},
        {{0, 4, add}, {10, 12, add}, {30, 30, add}},
        {{0, 9, add}, {5, 14, add}},           // overlapping
        {{0, 20, add}, {4, 6, add}},           // nested
        {{0, 20, add}, {5, 9, drop}},          // split
        {{2, 2, add}, {3, 3, add}, {4, 4, add}, {1, 5, add}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        sel->clearSelection();
        for (const Step& s : cases[c]) sel->select(rowsOf(s.top, s.bottom), s.how);
        EXPECT_EQ(view.SelectedCount(), int(sel->selectedRows().size()));
        std::vector<int> rows;
        for (const QModelIndex& i : sel->selectedRows()) rows.push_back(i.row());
        // selectedRows lists rows in the order of the ranges, so they are sorted before being
        // compared with SelectedRowNumbers in ascending order.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(view.SelectedRowNumbers(), rows);
    }
    // A cell alone selects no row.
    sel->clearSelection();
    // Row 7 has only column 2 selected, so selectedRows counts no row there, and SelectedCount
    // must give 0 as well.
    sel->select(model.index(7, 2), QItemSelectionModel::Select);
    EXPECT_EQ(view.SelectedCount(), int(sel->selectedRows().size()));
}
