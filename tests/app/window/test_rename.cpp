// Renaming rows of the main list in place: the entries on disk, the refusals and failures with
// their warning texts, the caption the row keeps, and the re-list after a rename.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/BatchDialog.h"
#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/window/Unit1.h"
#include "platform/file/FileLayer.h"
#include "tests/app/window/SelectRowsSupport.h"
#include "tests/common/TestDir.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

struct Warning {
    QString caption, message;
};

class RenameTest : public ::testing::Test {
protected:
    void SetUp() override {
        vctest::writeFile(F("a.txt"), "alpha");
        vctest::writeFile(F("b.txt"), "bravo");
        ASSERT_EQ(mkdir(F("d1").c_str(), 0755), 0);
        vctest::writeFile(F("d1/inside.txt"), "inside");
        ASSERT_EQ(mkdir(F("d2").c_str(), 0755), 0);
        ASSERT_EQ(symlink(F("d2").c_str(), F("ln").c_str()), 0);
        // A dangling link takes a name that the folder test does not see.
        ASSERT_EQ(symlink(F("nowhere").c_str(), F("dangling").c_str()), 0);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->RenameWarning = [this](const QString& c, const QString& m) {
            warnings.push_back({c, m});
            // The list is read-only while the warning shows.
            readOnlyAtWarning = form->ListView1->ReadOnly();
        };
        ASSERT_TRUE(form->ShellTree->SetPath(Q(dir.path())));
        RenameDone = false;
    }
    void TearDown() override {
        fl::ClearFaults();
        Form1 = nullptr;
        form.reset();
        RenameDone = false;
    }
    std::string F(const std::string& rel) const { return dir.path() + "/" + rel; }
    int RowOf(const std::string& name) const { return form->ListModel->FindRowByPath(Q(F(name))); }
    void Select(const std::vector<std::string>& names) {
        std::vector<std::string> paths;
        for (const std::string& n : names) paths.push_back(F(n));
        vctest::SelectRows(*form, paths);
    }
    // Starts the rename of name (the editor opens and is left with Esc) and finishes it with
    // text as a commit would; returns the caption the handler leaves.
    QString Rename(const std::string& name, const QString& text) {
        Select({name});
        form->MenuItem18Click();
        EXPECT_FALSE(form->ListView1->ReadOnly());
        EXPECT_EQ(RenameOldCaption, Q(name));
        if (QLineEdit* editor = Editor()) QTest::keyClick(editor, Qt::Key_Escape);
        else ADD_FAILURE() << "no editor";
        DropClosedEditors();
        QString t = text;
        form->ListView1Edited(RowOf(name), t);
        EXPECT_TRUE(form->ListView1->ReadOnly());
        return t;
    }
    QLineEdit* Editor() const { return form->ListView1->viewport()->findChild<QLineEdit*>(); }
    // A closed editor is deleted later; it goes now, so that Editor() finds only open ones.
    static void DropClosedEditors() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    vctest::TestDir dir;
    std::unique_ptr<TForm1> form;
    std::vector<Warning> warnings;
    bool readOnlyAtWarning = false;
};

TEST_F(RenameTest, FileAndFolderAreRenamedOnDisk) {
    EXPECT_EQ(Rename("a.txt", "c.txt"), "c.txt");
    EXPECT_TRUE(RenameDone);
    EXPECT_EQ(vctest::readFile(F("c.txt")), "alpha");
    EXPECT_FALSE(vctest::exists(F("a.txt")));

    EXPECT_EQ(Rename("d1", "d3"), "d3");
    EXPECT_TRUE(RenameDone);
    EXPECT_EQ(vctest::readFile(F("d3/inside.txt")), "inside");
    EXPECT_FALSE(vctest::exists(F("d1")));

    // Names are case-sensitive here: a case-only rename is a rename like any other.
    EXPECT_EQ(Rename("b.txt", "B.txt"), "B.txt");
    EXPECT_TRUE(RenameDone);
    EXPECT_TRUE(vctest::exists(F("B.txt")));
    EXPECT_FALSE(vctest::exists(F("b.txt")));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RenameTest, LinkToAFolderIsRenamedItself) {
    ASSERT_GE(RowOf("ln"), 0);
    ASSERT_TRUE(form->ListModel->Row(RowOf("ln")).IsFolder());
    EXPECT_EQ(Rename("ln", "ln2"), "ln2");
    EXPECT_TRUE(RenameDone);
    struct stat st;
    ASSERT_EQ(lstat(F("ln2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(vctest::exists(F("d2")));
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RenameTest, SameTextDoesNothing) {
    RenameDone = true;
    EXPECT_EQ(Rename("a.txt", "a.txt"), "a.txt");
    EXPECT_FALSE(RenameDone);  // every committed edit clears it
    EXPECT_EQ(Rename("d1", "d1"), "d1");
    EXPECT_TRUE(warnings.empty());
    EXPECT_TRUE(vctest::exists(F("a.txt")));
    EXPECT_TRUE(vctest::exists(F("d1/inside.txt")));
}

TEST_F(RenameTest, RefusalsAndFailuresKeepTheOldCaption) {
    const QString fileCaption = "The file cannot be renamed";
    const QString dirCaption = "The Directory cannot be renamed";
    const QString failed = "The file/folder cannot be renamed";
    const QString invalid = Q(fl::SystemMessage(EINVAL));
    const QString exists = Q(fl::SystemMessage(EEXIST));
    struct Case {
        std::string row;
        QString text, caption, message;
    } cases[] = {
        {"a.txt", "", fileCaption, "The file name must not be empty"},
        {"d1", "", dirCaption, "The folder name must not be empty"},
        {"a.txt", "b.txt", fileCaption, "The file \"b.txt\" already exists"},
        {"d1", "d2", dirCaption, "The Directory \"d2\" already exists"},
        // Names only: nothing may move into another folder or onto the folder itself.
        {"a.txt", "d2/a.txt", failed, invalid},
        {"a.txt", "../a.txt", failed, invalid},
        {"d1", "d2/d1", failed, invalid},
        {"d1", "..", failed, invalid},
        {"a.txt", ".", failed, invalid},
        {"a.txt", QString("x") + QChar(0) + "y", failed, invalid},
        // Taken by an entry of the other kind: the test passes, the disk refuses.
        {"a.txt", "d2", failed, exists},
        {"d1", "b.txt", failed, exists},
        {"d1", "dangling", failed, exists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row + " -> " + c.text.toStdString());
        warnings.clear();
        RenameDone = true;
        const QString old = Q(c.row);
        EXPECT_EQ(Rename(c.row, c.text), old);
        EXPECT_FALSE(RenameDone);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].caption, c.caption);
        EXPECT_EQ(warnings[0].message, c.message);
        EXPECT_TRUE(readOnlyAtWarning);
        EXPECT_TRUE(vctest::exists(F(c.row)));
    }
    EXPECT_EQ(vctest::readFile(F("a.txt")), "alpha");
    EXPECT_EQ(vctest::readFile(F("b.txt")), "bravo");
    EXPECT_EQ(vctest::readFile(F("d1/inside.txt")), "inside");
    EXPECT_FALSE(vctest::exists(F("d2/a.txt")));
    EXPECT_FALSE(vctest::exists(F("d2/d1")));
    struct stat st;
    ASSERT_EQ(lstat(F("dangling").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(RenameTest, FailureOnDiskShowsTheSystemMessage) {
    fl::InjectFault(fl::Op::Move, 1, EACCES);
    EXPECT_EQ(Rename("a.txt", "c.txt"), "a.txt");
    EXPECT_FALSE(RenameDone);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].caption, "The file/folder cannot be renamed");
    EXPECT_EQ(warnings[0].message, Q(fl::SystemMessage(EACCES)));
    EXPECT_TRUE(vctest::exists(F("a.txt")));
    EXPECT_FALSE(vctest::exists(F("c.txt")));
}

TEST_F(RenameTest, StartNeedsASelectionAndTheListStaysReadOnlyOtherwise) {
    form->ListView1->clearSelection();
    form->MenuItem18Click();
    EXPECT_TRUE(form->ListView1->ReadOnly());
    EXPECT_FALSE(form->RenameEditorOpen);
    // Without the rename command no editor opens.
    form->ListView1->edit(form->ListModel->index(RowOf("a.txt"), 0));
    EXPECT_EQ(Editor(), nullptr);

    // The menu item follows the selection: exactly one row.
    Select({"a.txt"});
    form->PopupMenu1Popup();
    EXPECT_TRUE(form->MenuItem18->isEnabled());
    Select({"a.txt", "d1"});
    form->PopupMenu1Popup();
    EXPECT_FALSE(form->MenuItem18->isEnabled());
}

TEST_F(RenameTest, ThroughTheEditorAndTheRelistAfterwards) {
    form->resize(900, 500);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const int rows = form->ListModel->Count();

    // Esc: nothing renamed, the list is read-only again.
    Select({"a.txt"});
    form->MenuItem18->trigger();
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "a.txt");
    EXPECT_EQ(RenameOldCaption, "a.txt");
    QTest::keyClick(editor, Qt::Key_Escape);
    DropClosedEditors();
    EXPECT_TRUE(form->ListView1->ReadOnly());
    EXPECT_TRUE(vctest::exists(F("a.txt")));

    // Enter commits.
    Select({"a.txt"});
    form->MenuItem18->trigger();
    editor = Editor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "renamed.txt");
    EXPECT_EQ(editor->text(), "renamed.txt");
    EXPECT_TRUE(form->RenameEditorOpen);
    // Keys the window handles elsewhere (select all rows, clear the selection) stay with the
    // editor and commit nothing.
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(form->RenameEditorOpen);
    EXPECT_EQ(form->ListView1->SelectedCount(), 1);
    EXPECT_EQ(Editor(), editor);
    EXPECT_TRUE(vctest::exists(F("a.txt")));
    QTest::keyClick(editor, Qt::Key_Return);
    // The commit runs from the event loop once the editor has gone.
    EXPECT_TRUE(QTest::qWaitFor([] { return RenameDone; }, 5000));
    DropClosedEditors();
    EXPECT_TRUE(form->ListView1->ReadOnly());
    EXPECT_EQ(vctest::readFile(F("renamed.txt")), "alpha");
    EXPECT_FALSE(vctest::exists(F("a.txt")));
    EXPECT_GE(RowOf("renamed.txt"), 0);
    EXPECT_EQ(RowOf("a.txt"), -1);
    EXPECT_TRUE(warnings.empty());

    // The re-list finds the renamed row by its full path and keeps it once.
    form->RefreshFileList(false);
    EXPECT_EQ(form->ListModel->Count(), rows);
    EXPECT_EQ(form->ListModel->CountPath(Q(F("renamed.txt"))), 1);
    EXPECT_EQ(form->ListModel->CountPath(Q(F("a.txt"))), 0);

    // A refused name through the editor: the caption goes back to the old one.
    Select({"d1"});
    form->MenuItem18->trigger();
    editor = Editor();
    ASSERT_NE(editor, nullptr);
    editor->setText("d2");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !warnings.empty(); }, 5000));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "The Directory \"d2\" already exists");
    EXPECT_GE(RowOf("d1"), 0);
    EXPECT_TRUE(vctest::exists(F("d1/inside.txt")));
    EXPECT_TRUE(form->ListView1->ReadOnly());
}

// The editor can go without a commit and without the list closing it: its row is removed, or
// the list is cleared and filled anew. The rename is over then; the focus is back on the list
// (not on the next control, the read-only path field), and the window's keys and the rename
// command work again.
TEST_F(RenameTest, EditorThatGoesWithItsRowEndsTheRename) {
    form->resize(900, 500);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    vctest::writeFile(F("e.txt"), "echo");
    form->RefreshFileList(true);
    TForm1::BindEngineHooks();
    auto focusName = [] {
        QWidget* w = QApplication::focusWidget();
        return w ? w->objectName().toStdString() + " " + w->metaObject()->className() : "none";
    };
    vctest::TestDir elsewhere;
    vctest::writeFile(elsewhere.file("pasted.txt"), "pasted");
    const struct Case {
        const char* what;
        std::string row;  // full path of the row being renamed
        std::function<void()> dropRow;
    } cases[] = {
        {"another program deletes the file, the poll re-lists", F("a.txt"),
         [&] {
             ASSERT_EQ(unlink(F("a.txt").c_str()), 0);
             form->RefreshFileList(false);
         }},
        {"a re-list drops a row of another folder", elsewhere.file("pasted.txt"),
         [&] { form->RefreshFileList(true); }},
        {"the shown folder is listed anew", F("b.txt"), [&] { form->ShellTreeView1SelectionChanged(); }},
        {"the delete dialog wipes it", F("e.txt"),
         [&] {
             QTimer answer;
             answer.setInterval(5);
             QObject::connect(&answer, &QTimer::timeout, [&] {
                 if (auto* d = qobject_cast<BatchDialog*>(QApplication::activeModalWidget())) {
                     answer.stop();
                     d->Button1->click();
                 }
             });
             answer.start();
             form->SpeedButton7->click();
             ASSERT_FALSE(vctest::exists(F("e.txt")));
             // The window is active again once the dialog has gone.
             form->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.row.rfind(elsewhere.path(), 0) == 0) {
            ASSERT_TRUE(form->AddFileToList(Q(c.row)));
        }
        vctest::SelectRows(*form, {c.row});
        form->MenuItem18->trigger();
        ASSERT_NE(Editor(), nullptr);
        ASSERT_TRUE(form->RenameEditorOpen);
        ASSERT_TRUE(Editor()->hasFocus()) << focusName();
        c.dropRow();
        EXPECT_TRUE(form->ListView1->hasFocus()) << focusName();
        EXPECT_FALSE(form->ftext->hasSelectedText());
        EXPECT_FALSE(form->RenameEditorOpen);
        EXPECT_TRUE(form->ListView1->ReadOnly());
        DropClosedEditors();
        EXPECT_EQ(Editor(), nullptr);

        // The window's keys are its own again.
        form->ListView1->setFocus();
        form->ListView1->clearSelection();
        QTest::keyClick(form->ListView1, Qt::Key_A, Qt::ControlModifier);
        EXPECT_EQ(form->ListView1->SelectedCount(), form->ListModel->Count());
        // And the next rename opens its editor and commits.
        Select({"d1"});
        form->MenuItem18->trigger();
        QLineEdit* editor = Editor();
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(form->RenameEditorOpen);
        editor->setText("d1-renamed");
        QTest::keyClick(editor, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return vctest::exists(F("d1-renamed/inside.txt")); }, 5000));
        DropClosedEditors();
        EXPECT_FALSE(form->RenameEditorOpen);
        ASSERT_EQ(rename(F("d1-renamed").c_str(), F("d1").c_str()), 0);
        form->RefreshFileList(true);
    }
    EXPECT_TRUE(warnings.empty());
}

TEST_F(RenameTest, WarningIsAMessageBoxWithOneCloseButton) {
    form->RenameWarning = [this](const QString& c, const QString& m) { form->ShowRenameWarning(c, m); };
    QString title, text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        for (QAbstractButton* b : box->buttons()) buttons << b->text();
        box->button(QMessageBox::Close)->click();
    });
    answer.start();
    EXPECT_EQ(Rename("a.txt", ""), "a.txt");
    EXPECT_EQ(title, "The file cannot be renamed");
    EXPECT_EQ(text, "The file name must not be empty");
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons.size(), 1);
}

// No shortcut of the list fires while the caption editor has the focus.
TEST_F(RenameTest, KeysInTheEditorAreTheEditorsOwn) {
    form->resize(900, 500);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    int deletes = 0, encodes = 0;
    form->BindCommand(ListCommand::Delete, [&] { ++deletes; });
    form->BindCommand(ListCommand::Encode, [&] { ++encodes; });
    Select({"a.txt"});
    form->MenuItem18->trigger();
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    editor->setFocus();
    editor->setCursorPosition(0);
    QTest::keyClick(editor, Qt::Key_Delete);
    QTest::keyClick(editor, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(editor->text(), ".txt");
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(encodes, 0);
}

}  // namespace

namespace {

QStringList Captions(const FileListModel& m) {
    QStringList out;
    for (int i = 0; i < m.Count(); ++i) out << m.Row(i).caption;
    return out;
}

}  // namespace

// In a list sorted by name, a renamed row and a row the change poll lists afresh (its file was
// written back under its name) stand in name order; the selection and the current row stay
// on their files, so the next click on a row's place hits the file that is shown there.
TEST_F(RenameTest, RenamedAndWrittenBackRowsKeepTheSortOrderAndTheSelection) {
    form->resize(900, 500);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    vctest::writeFile(F("c.txt"), "charlie");
    form->ShellTreeView1SelectionChanged();
    const QStringList sorted = Captions(*form->ListModel);
    QItemSelectionModel* sel = form->ListView1->selectionModel();

    // Written back: a new file takes the name; the poll re-lists the folder.
    Select({"b.txt"});
    sel->setCurrentIndex(form->ListModel->index(RowOf("b.txt"), 0), QItemSelectionModel::NoUpdate);
    const int place = RowOf("b.txt");
    vctest::writeFile(F(".b.new"), "bravo, changed in its program");
    ASSERT_EQ(rename(F(".b.new").c_str(), F("b.txt").c_str()), 0);
    form->RefreshFileList(false);
    EXPECT_EQ(Captions(*form->ListModel), sorted);
    EXPECT_EQ(RowOf("b.txt"), place);
    EXPECT_EQ(form->ListModel->Row(place).bytes, 29);
    ASSERT_EQ(sel->selectedRows().size(), 1);
    EXPECT_EQ(sel->selectedRows().first().row(), place);
    EXPECT_EQ(sel->currentIndex().row(), place);

    // Renamed through the editor: "a.txt" becomes "zz.txt" and goes below "c.txt".
    Select({"a.txt"});
    form->MenuItem18->trigger();
    QLineEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "zz.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return RenameDone; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RowOf("zz.txt") >= 0; }, 5000));
    DropClosedEditors();
    const QStringList after = Captions(*form->ListModel);
    EXPECT_EQ(after.indexOf("zz.txt"), after.size() - 1);
    EXPECT_LT(after.indexOf("c.txt"), after.indexOf("zz.txt"));
    ASSERT_EQ(sel->selectedRows().size(), 1);
    EXPECT_EQ(sel->selectedRows().first().row(), RowOf("zz.txt"));
    EXPECT_EQ(sel->currentIndex().row(), RowOf("zz.txt"));
    // The poll after the rename changes nothing.
    form->RefreshFileList(false);
    EXPECT_EQ(Captions(*form->ListModel), after);
}
