// Copy of the selected rows to the clipboard as a file list, Insert from the clipboard and
// files dropped on the list: which rows they add, that nothing on disk changes, and when
// Insert is available.
#include "app/commands/FileClipboard.h"
#include "app/list/FileListModel.h"
#include "app/list/ListRun.h"
#include "app/window/Unit1.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>

#include "tests/common/TestDir.h"

namespace {

// Every entry below root with its kind, size, time and content: what must not change.
std::string DiskState(const std::string& root) {
    std::string out;
    // The iterator walks every subfolder and includes hidden and system entries, so a change
    // anywhere below root shows up in the listing.
    QDirIterator it(QString::fromStdString(root),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    QStringList lines;
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        // Folders get a trailing slash, so a folder and a file at the same path give different
        // lines; sizes and modification times in milliseconds catch changes that keep the content.
        QString line = info.filePath() + (info.isDir() ? "/" : "") + ' ' +
                       QString::number(info.size()) + ' ' +
                       QString::number(info.lastModified().toMSecsSinceEpoch());
        // Only regular files add their content; each test file holds its own path, so swapping two
        // files also changes the listing.
        if (info.isFile())
            line += ' ' + QString::fromStdString(vctest::readFile(info.filePath().toStdString()));
        lines.append(line);
    }
    // Sorting removes any dependence on the iterator's order, so two listings of an unchanged tree
    // compare equal.
    lines.sort();
    return lines.join('\n').toStdString();
}

void SetClipboardUrls(const QList<QUrl>& urls) {
    // QClipboard::setMimeData takes ownership of the object, so it is created with new and never
    // deleted here.
    auto* data = new QMimeData;
    data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
}

QList<QUrl> LocalUrls(const QStringList& paths) {
    QList<QUrl> urls;
    // Order is kept, so the result can be compared directly with the URLs that copy puts on the
    // clipboard.
    for (const QString& p : paths) urls.append(QUrl::fromLocalFile(p));
    return urls;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // "one" and "One" are made as two separate folders; the case tests rely on a
        // case-sensitive file system.
        QDir().mkpath(P("one/sub"));
        QDir().mkpath(P("two"));
        QDir().mkpath(P("One"));
        // A folder path longer than 256 characters.
        QString deep = P("one");
        // u'd' + i gives the names "ddd…", "eee…" and "fff…", 100 characters each, so the folder
        // path is more than 303 characters longer than the test directory.
        for (int i = 0; i < 3; ++i) deep += '/' + QString(100, QChar(u'd' + i));
        QDir().mkpath(deep);
        longFile_ = deep + "/long name.txt";
        // Each file's content is its own path, which gives every file distinct bytes for
        // DiskState.
        for (const QString& f : {P("one/a.txt"), P("two/a.txt"), P("One/a.txt"), P("one/X.txt"),
                                 P("one/x.txt"),
                                 P("one/b c \u00fc 50%#?.txt"), longFile_})
            vctest::writeFile(f.toStdString(), f.toStdString());
        form_ = std::make_unique<TForm1>();
        // The global Form1 points at the form under test for any code that reaches the window
        // through it; TearDown sets it back to null.
        Form1 = form_.get();
        model_ = form_->ListModel;
        // The tests read rows through model_, so they need the view to be showing this same model.
        ASSERT_EQ(form_->ListView1->model(), model_);
    }
    void TearDown() override {
        // The clipboard is shared by the whole process; clearing it keeps one test's file list
        // from enabling Insert in the next.
        QGuiApplication::clipboard()->clear();
        form_.reset();
        Form1 = nullptr;
        // A test installs a hook that captures its locals by reference; resetting it keeps later
        // drops from calling into a finished test.
        ListProcessEvents = nullptr;
    }
    QString P(const QString& rel) const { return QString::fromStdString(dir_.path()) + '/' + rel; }
    void List(const QStringList& paths) {
        // A fatal assertion here ends only this helper; the calling test goes on, but the failure
        // is still recorded.
        for (const QString& p : paths) ASSERT_TRUE(form_->AddFileToList(p)) << p.toStdString();
    }
    void Select(const std::vector<int>& rows) {
        // Rows are selected whole through the selection model, so the order of the given indices
        // has no effect on what copy sees.
        form_->ListView1->clearSelection();
        for (int r : rows)
            form_->ListView1->selectionModel()->select(
                model_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    int Count(const QString& path) const { return model_->CountPath(path); }
    void ShowWindow() {
        // Drops only reach the window when it accepts them, and the exposure wait makes sure key
        // and drag events go to a mapped window.
        form_->setAcceptDrops(true);  // as the start does
        form_->resize(1000, 600);
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }

    vctest::TestDir dir_;
    std::unique_ptr<TForm1> form_;
    FileListModel* model_ = nullptr;
    QString longFile_;
};

}  // namespace

TEST_F(ClipboardTest, CopyPutsTheSelectedPathsInListOrderAndTheyComeBackWhole) {
    const QString odd = P("one/b c \u00fc 50%#?.txt");
    List({P("one/a.txt"), P("two/a.txt"), odd, longFile_, P("one/sub")});
    // The folder row stands at the top; the files follow in the order they were listed.
    ASSERT_EQ(model_->ItemPath(0), P("one/sub"));
    // Plain text on the clipboard must not count as a file list, so Insert starts out disabled, as
    // the assertion below checks.
    QGuiApplication::clipboard()->setText("just text");
    // With one/sub at row 0, the rows are one/sub, one/a.txt, two/a.txt, odd, longFile_; selecting
    // 4, 0, 2, 3 yields rows 0, 2, 3 and 4 in list order, which is want.
    Select({4, 0, 2, 3});
    // The button states are refreshed from the new selection before they are checked.
    form_->ListView1Change();
    ASSERT_TRUE(form_->SpeedButton6->isEnabled());
    ASSERT_FALSE(form_->SpeedButton11->isEnabled());
    form_->SpeedButton6->click();

    const QStringList want = {P("one/sub"), P("two/a.txt"), odd, longFile_};
    ASSERT_GT(longFile_.size(), 300);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), LocalUrls(want));
    // Other programs read the bytes: blanks, "%", "#", "?" and non-ASCII letters are encoded.
    const QByteArray uriList = data->data("text/uri-list");
    // Worked example: blank becomes %20, ü becomes its UTF-8 bytes %C3%BC, "%" becomes %25, "#"
    // becomes %23 and "?" becomes %3F.
    EXPECT_TRUE(uriList.contains("b%20c%20%C3%BC%2050%25%23%3F.txt")) << uriList.toStdString();
    QByteArray copied = "copy";
    // This format is the word "copy" followed by one encoded URL per line, with no trailing
    // newline.
    for (const QUrl& u : LocalUrls(want)) copied += '\n' + u.toEncoded();
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), copied);
    QStringList back;
    // Reading the list back must give the same paths, including the long one and the one with
    // reserved characters.
    GetClipboardFiles(back);
    EXPECT_EQ(back, want);

    EXPECT_TRUE(form_->ListView1->isEnabled());
    // Once the copy is done, the clipboard names files, so Insert becomes available; the selection
    // of four rows is unchanged.
    EXPECT_TRUE(form_->SpeedButton11->isEnabled());
    EXPECT_EQ(form_->ListView1->SelectedCount(), 4);
}

TEST_F(ClipboardTest, CtrlCInTheListLeavesTheFilesOnTheClipboard) {
    ShowWindow();
    form_->activateWindow();
    // Without an active window, the key event would not reach the list's shortcut handling.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    List({P("one/a.txt"), P("two/a.txt")});
    Select({1});
    form_->ListView1->setFocus();
    // A current index is set as well as the selection, as a user's click would.
    form_->ListView1->setCurrentIndex(model_->index(1, 0));
    QTest::keyClick(form_->ListView1, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), LocalUrls({P("two/a.txt")}));
    // Focus stays on the list after the copy.
    EXPECT_TRUE(form_->ListView1->hasFocus());
    // With nothing selected the key does nothing, and the list copies no text either.
    QGuiApplication::clipboard()->setText("kept");
    Select({});
    QTest::keyClick(form_->ListView1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST_F(ClipboardTest, CopyWithoutSelectionPutsAnEmptyList) {
    List({P("one/a.txt")});
    Select({});
    // With no rows selected, the menu copy still puts data on the clipboard: the uri-list format
    // is present but holds no URLs.
    form_->MenuItem3Click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasFormat("text/uri-list"));
    EXPECT_TRUE(data->urls().isEmpty());
    // The copied-files data has only its "copy" head line.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), "copy");
    QStringList back;
    GetClipboardFiles(back);
    EXPECT_TRUE(back.isEmpty());
    // An empty list names no file: nothing to insert.
    EXPECT_FALSE(ClipboardHoldsFileList());
    EXPECT_FALSE(form_->SpeedButton11->isEnabled());
    EXPECT_TRUE(form_->ListView1->isEnabled());
}

TEST_F(ClipboardTest, PutFileListTakesNulTerminatedNames) {
    // Every name, including the last, ends with a NUL character.
    PutFileListOnClipboard(P("one/a.txt") + QChar(0) + P("two/a.txt") + QChar(0));
    QStringList back = {"kept"};
    GetClipboardFiles(back);
    // GetClipboardFiles appends to the list it is given, so the existing entry "kept" stays first.
    EXPECT_EQ(back, QStringList({"kept", P("one/a.txt"), P("two/a.txt")}));
}

// A NUL in a URL's path ("%00", or the raw byte) would make the system act on the part before
// it while the row shows another name: such a URL names no file.
TEST(FileListUrls, PathsHoldingANulAreRefused) {
    vctest::TestDir dir;
    const QString notes = QString::fromStdString(dir.file("notes.txt"));
    const QString harmless = QString::fromStdString(dir.file("harmless"));
    const QByteArray notesUrl = QUrl::fromLocalFile(notes).toEncoded();
    const QByteArray harmlessUrl = QUrl::fromLocalFile(harmless).toEncoded();
    // The raw form puts an actual zero byte into the encoded URL in place of the escape "%00".
    const QByteArray raw = notesUrl + QByteArray(1, '\0') + "/x/harmless";
    for (const QByteArray& bad : {notesUrl + "%00/x/harmless", raw, notesUrl + "%00"}) {
        SCOPED_TRACE(bad.toStdString());
        // Every form with a NUL is mapped to an empty path.
        EXPECT_EQ(LocalPathOfUrl(QUrl::fromEncoded(bad)), QString());
        for (const char* format : {"text/uri-list", "x-special/gnome-copied-files"}) {
            // The copied-files format needs its "copy" line before the URLs; the uri-list format
            // has no head line.
            const QByteArray head = QByteArray(format).startsWith("x-") ? "copy\n" : "";
            QMimeData only, mixed;
            only.setData(format, head + bad + "\r\n");
            mixed.setData(format, head + bad + "\r\n" + harmlessUrl + "\r\n");
            // A list whose only URL holds a NUL does not count as a file list.
            EXPECT_FALSE(HoldsFileList(&only)) << format;
            // In a mixed list, only the URL with the NUL is skipped; the harmless path is still
            // returned.
            EXPECT_EQ(FileListPaths(&mixed), QStringList({harmless})) << format;
        }
    }
}

// "//x/y" is the file "/x/y": its URL names no host, and the path comes back from the
// clipboard as the file it names.
TEST(FileListUrls, PathsBeginningWithSeveralSlashesKeepTheirFile) {
    struct Case {
        QString path, back;
    };
    // Only leading slashes are collapsed: "///tmp/x" becomes "/tmp/x", while the doubled slash
    // inside "/tmp//x" stays as typed.
    const Case cases[] = {
        {"//tmp/x y", "/tmp/x y"},
        {"///tmp/x", "/tmp/x"},
        {"//x", "/x"},
        {"/tmp//x", "/tmp//x"},
        {"/tmp/x", "/tmp/x"},
    };
    QString names;
    QStringList want;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const QUrl url = FileUrlOfPath(c.path);
        EXPECT_TRUE(url.host().isEmpty());
        EXPECT_EQ(LocalPathOfUrl(url), c.back);
        // The names are joined in the NUL-terminated form that PutFileListOnClipboard and
        // FileListMimeData take.
        names += c.path + QChar(0);
        want << c.back;
    }
    // FileListMimeData returns an object the caller owns, so unique_ptr deletes it.
    std::unique_ptr<QMimeData> data(FileListMimeData(names));
    EXPECT_EQ(FileListPaths(data.get()), want);
    PutFileListOnClipboard(names);
    QStringList back;
    GetClipboardFiles(back);
    EXPECT_EQ(back, want);
    // This test has no fixture TearDown, so it clears the clipboard itself.
    QGuiApplication::clipboard()->clear();
}

TEST_F(ClipboardTest, InsertListsEachFileOnceByItsExactPath) {
    struct Case {
        const char* name;
        QStringList listed;
        QStringList clipboard;
        // Full path -> number of rows of it afterwards.
        std::vector<std::pair<QString, int>> rows;
    };
    // In the last case, "one/sub/" names the same folder as "one/sub" and gives no second row; the
    // missing file and the relative name give none, so two rows remain.
    const Case cases[] = {
        {"already listed", {P("one/a.txt")}, {P("one/a.txt")}, {{P("one/a.txt"), 1}}},
        {"same name in another folder",
         {P("one/a.txt")},
         {P("two/a.txt")},
         {{P("one/a.txt"), 1}, {P("two/a.txt"), 1}}},
        // The second of two rows with one caption is found too.
        {"second of two same-name rows",
         {P("one/a.txt"), P("two/a.txt")},
         {P("two/a.txt")},
         {{P("one/a.txt"), 1}, {P("two/a.txt"), 1}}},
        // "one" and "One" are two folders, "X.txt" and "x.txt" two files.
        {"folder differing in case",
         {P("one/a.txt")},
         {P("One/a.txt")},
         {{P("one/a.txt"), 1}, {P("One/a.txt"), 1}}},
        {"name differing in case",
         {P("one/X.txt")},
         {P("one/x.txt")},
         {{P("one/X.txt"), 1}, {P("one/x.txt"), 1}}},
        {"folders, missing names, other hosts and schemes",
         {},
         {P("one/sub"), P("one/sub/"), P("one/missing.txt"), "relative.txt", longFile_},
         {{P("one/sub"), 1}, {P("one/missing.txt"), 0}, {longFile_, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        form_->ClearFileList();
        List(c.listed);
        QList<QUrl> urls = LocalUrls(c.clipboard);
        // Each case also carries a web link and a file URL on a foreign host, and neither of them
        // may add a row.
        urls.append(QUrl("https://example.com/one/a.txt"));
        urls.append(QUrl("file://elsewhere.example" + P("one/X.txt")));
        SetClipboardUrls(urls);
        // The snapshot is taken before Insert, so the comparison after it shows that inserting
        // only lists files and never touches them.
        const std::string before = DiskState(dir_.path());
        form_->ListView1Change();
        ASSERT_TRUE(form_->SpeedButton11->isEnabled());
        form_->SpeedButton11->click();
        EXPECT_EQ(DiskState(dir_.path()), before);
        int total = 0;
        for (const auto& [path, n] : c.rows) {
            EXPECT_EQ(Count(path), n) << path.toStdString();
            total += n;
        }
        // Comparing the total with the model's row count shows that no row exists beyond the ones
        // the case names.
        EXPECT_EQ(model_->Count(), total);
        // Each row names the entry in its own folder.
        for (int r = 0; r < model_->Count(); ++r) {
            const FileRow& row = model_->Row(r);
            // Each row must name an existing entry, and its folder flag must match what the disk
            // says.
            EXPECT_TRUE(QFileInfo::exists(row.FullPath())) << row.FullPath().toStdString();
            EXPECT_EQ(row.IsFolder(), QFileInfo(row.FullPath()).isDir());
        }
    }
}

TEST_F(ClipboardTest, InsertIsAvailableOnlyWhileTheClipboardNamesFiles) {
    List({P("one/a.txt")});
    const QString a = QUrl::fromLocalFile(P("one/a.txt")).toString();
    struct Case {
        const char* name;
        // Each case builds a fresh object, because the clipboard takes ownership of whatever it is
        // given.
        std::function<QMimeData*()> make;
        QStringList paths;
    };
    const Case cases[] = {
        {"text", [] {
             auto* d = new QMimeData;
             d->setText("/etc/hostname");
             return d;
         }, {}},
        {"web links only", [] {
             auto* d = new QMimeData;
             d->setUrls({QUrl("https://example.com/a.txt")});
             return d;
         }, {}},
        {"uri-list with a comment", [a] {
             auto* d = new QMimeData;
             // A line starting with "#" is a comment in a uri-list and is skipped; the URL after
             // it still counts.
             d->setData("text/uri-list", "# from a test\r\n" + a.toUtf8() + "\r\n");
             return d;
         }, {P("one/a.txt")}},
        {"copied-files list only", [a] {
             auto* d = new QMimeData;
             d->setData("x-special/gnome-copied-files", "copy\n" + a.toUtf8());
             return d;
         }, {P("one/a.txt")}},
        {"local host", [this] {
             auto* d = new QMimeData;
             // The host "localhost" is taken as this machine, so the path is accepted.
             d->setUrls({QUrl("file://localhost" + P("two/a.txt"))});
             return d;
         }, {P("two/a.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setMimeData(c.make());
        const bool files = !c.paths.isEmpty();
        EXPECT_EQ(ClipboardHoldsFileList(), files);
        QStringList got;
        GetClipboardFiles(got);
        EXPECT_EQ(got, c.paths);
        form_->ListView1Change();
        // The popup handler updates the menu's Insert item, MenuItem8, which must match the
        // toolbar button.
        form_->PopupMenu1Popup();
        EXPECT_EQ(form_->SpeedButton11->isEnabled(), files);
        EXPECT_EQ(form_->MenuItem8->isEnabled(), files);
    }
}

TEST_F(ClipboardTest, DropOverTheListAddsAndADropElsewhereDoesNot) {
    ShowWindow();
    const std::string before = DiskState(dir_.path());
    QMimeData data;
    data.setUrls(LocalUrls({P("one/a.txt"), P("one/sub")}));
    QWidget* viewport = form_->ListView1->viewport();
    const QPoint middle = viewport->rect().center();

    // Offered as copy or move, the drop is taken as a copy: the source keeps its files.
    QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    // The drop proposes a move, but after it is handled the action must be Copy, so the program
    // that started the drag keeps its files.
    drop.setDropAction(Qt::MoveAction);
    QCoreApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    // Pending events are processed first, so the counts below include rows added by anything the
    // drop queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(Count(P("one/a.txt")), 1);
    EXPECT_EQ(Count(P("one/sub")), 1);
    EXPECT_TRUE(model_->Row(model_->FindRowByPath(P("one/sub"))).IsFolder());

    // A move-only drag is not taken.
    QMimeData other;
    other.setUrls(LocalUrls({P("two/a.txt")}));
    QDragEnterEvent moveOnly(middle, Qt::MoveAction, &other, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &moveOnly);
    EXPECT_FALSE(moveOnly.isAccepted());

    // Drops over the tree or the toolbar reach the window, which takes them and adds nothing.
    for (QWidget* target : {form_->ShellTreeView1->viewport(), form_->Panel1}) {
        const QPoint at = target->rect().center();
        QDragEnterEvent enterElsewhere(at, Qt::CopyAction, &other, Qt::LeftButton,
                                       Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enterElsewhere);
        EXPECT_TRUE(enterElsewhere.isAccepted());
        QDropEvent elsewhere(at, Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &elsewhere);
        EXPECT_TRUE(elsewhere.isAccepted());
        QCoreApplication::processEvents();
        EXPECT_EQ(Count(P("two/a.txt")), 0) << target->objectName().toStdString();
    }
    // The list's edges count as over it; one pixel beyond does not.
    TListView* list = form_->ListView1;
    // The point (width, height) is one pixel past the last pixel of rect(), yet it still adds, so
    // both far edges count; width + 1 and y = -1 lie outside and add nothing.
    const struct {
        QPoint at;
        bool adds;
    } edges[] = {
        {{list->width() + 1, 5}, false}, {{5, -1}, false},
        {{list->width(), list->height()}, true}, {{0, 0}, true},
    };
    for (const auto& e : edges) {
        form_->ClearFileList();
        // The drop handler takes a global point, so the point is mapped from the list's own
        // coordinates.
        form_->ApplicationProperties1DropFiles({P("two/a.txt")}, list->mapToGlobal(e.at));
        EXPECT_EQ(Count(P("two/a.txt")), e.adds ? 1 : 0) << e.at.x() << "," << e.at.y();
    }
    EXPECT_EQ(DiskState(dir_.path()), before);
}

TEST_F(ClipboardTest, DropLooksTheListUpAfreshAfterEachEventPoint) {
    ShowWindow();
    List({P("one/X.txt")});
    // While events are processed after the first path, the list is cleared and the second
    // path gets listed by someone else.
    int points = 0;
    ListProcessEvents = [&] {
        // The hook runs once per dropped path; on the first call it replaces the whole list with
        // two/a.txt.
        if (++points == 1) {
            form_->ClearFileList();
            form_->AddFileToList(P("two/a.txt"));
        }
    };
    const QPoint over = form_->ListView1->mapToGlobal(QPoint(10, 10));
    // Trace: one/a.txt is added, then cleared by the hook; two/a.txt is then found already listed;
    // one/X.txt, gone since the clear, is listed again, which leaves two rows.
    form_->ApplicationProperties1DropFiles({P("one/a.txt"), P("two/a.txt"), P("one/X.txt")},
                                           over);
    EXPECT_EQ(points, 3);
    EXPECT_EQ(Count(P("one/a.txt")), 0);
    EXPECT_EQ(Count(P("two/a.txt")), 1);
    EXPECT_EQ(Count(P("one/X.txt")), 1);
    EXPECT_EQ(model_->Count(), 2);
}
