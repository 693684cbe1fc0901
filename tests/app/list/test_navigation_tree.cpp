// The folder tree: folders only (hidden ones too), by name, a path that can be set and read
// back, an error for a path that is not a folder, right click selects, re-reading.
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/list/FolderTree.h"
#include "tests/common/TestDir.h"

// Lets gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Rows are loaded only on demand, so more rows are fetched whenever the model reports that it can.
// Then the column-0 texts are collected in row order.
QStringList Children(FolderTreeModel* m, const QModelIndex& parent) {
    if (m->canFetchMore(parent)) m->fetchMore(parent);
    QStringList out;
    for (int i = 0; i < m->rowCount(parent); ++i) out << m->index(i, 0, parent).data().toString();
    return out;
}

}  // namespace

TEST(FolderTree, FoldersByNameAndPaths) {
    vctest::TestDir dir;
    // Names differ in case and a hidden folder is included, which tests the name order. The file,
    // the fifo and the broken link must not appear, while the link to a folder must.
    for (const char* d : {"beta", "Alpha", ".hidden", "gamma", "alpha2"}) mkdir(dir.file(d).c_str(), 0700);
    vctest::writeFile(dir.file("a file"), "x");
    mkfifo(dir.file("pipe").c_str(), 0600);
    symlink("beta", dir.file("link to beta").c_str());
    symlink("missing", dir.file("broken").c_str());

    QTreeView view;
    FolderTree tree(&view);
    int changes = 0;
    QObject::connect(&tree, &FolderTree::SelectionChanged, [&] { ++changes; });
    EXPECT_EQ(tree.Path(), "");

    // The trailing slash is gone when the path is read back. The first selection emits
    // SelectionChanged once.
    ASSERT_TRUE(tree.SetPath(Q(dir.path()) + "/"));
    EXPECT_EQ(tree.Path(), Q(dir.path()));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(tree.SetPath(Q(dir.path())));  // the same folder: no change
    EXPECT_EQ(changes, 1);
    const QModelIndex here = tree.Model()->IndexOfPath(Q(dir.path()));
    // Sorting ignores case: "Alpha" comes before "alpha2" and "beta", and ".hidden" comes first.
    EXPECT_EQ(Children(tree.Model(), here), QStringList({".hidden", "Alpha", "alpha2", "beta", "gamma", "link to beta"}));

    ASSERT_TRUE(tree.SetPath(Q(dir.file(".hidden"))));
    EXPECT_EQ(tree.Path(), Q(dir.file(".hidden")));
    EXPECT_EQ(changes, 2);

    // Not folders: the selection stays and the error names the path.
    for (const std::string& bad : {dir.file("a file"), dir.file("pipe"), dir.file("missing"), dir.file("broken"),
                                   std::string("relative/path"), dir.file("beta/../gamma")}) {
        // A file, a fifo, a missing entry, a broken link, a relative path and a path through ".."
        // are all refused. The error text names the path, and the earlier selection is kept.
        EXPECT_FALSE(tree.SetPath(Q(bad))) << bad;
        EXPECT_TRUE(tree.ErrorText().contains(Q(bad))) << bad;
        EXPECT_EQ(tree.Path(), Q(dir.file(".hidden")));
    }
    // A refused path never emits SelectionChanged.
    EXPECT_EQ(changes, 2);
    // The root keeps its single slash when read back.
    EXPECT_TRUE(tree.SetPath("/"));
    EXPECT_EQ(tree.Path(), "/");
}

TEST(FolderTree, RereadKeepsWhatStaysAndFindsNewFolders) {
    vctest::TestDir dir;
    for (const char* d : {"one", "two", "one/inner"}) mkdir(dir.file(d).c_str(), 0700);
    QTreeView view;
    FolderTree tree(&view);
    ASSERT_TRUE(tree.SetPath(Q(dir.file("one/inner"))));
    rmdir(dir.file("two").c_str());
    mkdir(dir.file("three").c_str(), 0700);
    const QModelIndex here = tree.Model()->IndexOfPath(Q(dir.path()));
    // Rereading drops the removed "two" and finds the new "three" without losing the selection
    // below "one".
    tree.Model()->Reread(here);
    EXPECT_EQ(Children(tree.Model(), here), QStringList({"one", "three"}));
    EXPECT_EQ(tree.Path(), Q(dir.file("one/inner")));  // the selection stays
    // A folder made after its parent was read is found when it is asked for.
    mkdir(dir.file("four").c_str(), 0700);
    // SetPath finds "four" even though its parent was read before "four" existed.
    EXPECT_TRUE(tree.SetPath(Q(dir.file("four"))));
    EXPECT_EQ(tree.Path(), Q(dir.file("four")));
}

TEST(FolderTree, RightClickSelects) {
    vctest::TestDir dir;
    for (const char* d : {"a", "b"}) mkdir(dir.file(d).c_str(), 0700);
    QTreeView view;
    FolderTree tree(&view);
    view.resize(400, 600);
    // The view must be sized and shown, and "b" scrolled into sight, so that "b" has a valid
    // rectangle on screen to click.
    view.show();
    ASSERT_TRUE(tree.SetPath(Q(dir.file("a"))));
    const QModelIndex b = tree.Model()->IndexOfPath(Q(dir.file("b")));
    view.scrollTo(b);
    const QRect r = view.visualRect(b);
    ASSERT_TRUE(r.isValid());
    // A right click at the centre of "b" must move the selection to "b".
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, r.center());
    EXPECT_EQ(tree.Path(), Q(dir.file("b")));
}
