// The main window: command state after list changes and when the menu opens, the window's
// keys, the toolbar layout, the language texts and the exception handler.
#include "app/config/AppGlobals.h"
#include "app/window/Application.h"
#include "app/list/ContentTypes.h"
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "engine/ProtectedFile.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QStandardItemModel>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <stdexcept>

#include "tests/common/QtUnwind.h"
#include "tests/common/TestDir.h"

namespace {

void WriteProtectedFile(const std::string& path) {
    uint8_t header[ProtectedHeaderLength];
    BuildProtectedHeader(header, 1700000000u);
    vctest::writeFile(path, std::string(reinterpret_cast<const char*>(header), sizeof header));
}

constexpr ListCommand kAll[] = {
    ListCommand::Open,     ListCommand::Properties,     ListCommand::Copy,
    ListCommand::Insert,   ListCommand::Delete,         ListCommand::Encode,
    ListCommand::Decode,   ListCommand::ChangePassword, ListCommand::Shortcut,
    ListCommand::Rename,   ListCommand::NewFolder,      ListCommand::NewText,
    ListCommand::NewWord,  ListCommand::NewExcel,       ListCommand::NewPowerPoint,
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        model_ = new QStandardItemModel(0, 5, form_.get());
        form_->ListView1->setModel(model_);
        // Files: a.txt plain, b.vc and c.vc protected.
        WriteProtectedFile(dir_.file("b.vc"));
        WriteProtectedFile(dir_.file("c.vc"));
        vctest::writeFile(dir_.file("a.txt"), "plain");
        for (const char* name : {"a.txt", "b.vc", "c.vc"})
            model_->appendRow({new QStandardItem(name), new QStandardItem("t"),
                               new QStandardItem("1"), new QStandardItem("d"),
                               new QStandardItem(QString::fromStdString(dir_.path()))});
        form_->TreePath = [this] { return shown_; };
        shown_ = QString::fromStdString(dir_.path());
    }
    void TearDown() override {
        QGuiApplication::clipboard()->clear();
        form_.reset();
        Form1 = nullptr;
        LangTable.clear();
    }
    void BindAll() {
        for (ListCommand c : kAll) form_->BindCommand(c, [this, c] { ++calls_[c]; });
    }
    void Select(const std::vector<int>& rows) {
        form_->ListView1->clearSelection();
        for (int r : rows)
            form_->ListView1->selectionModel()->select(
                model_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void ShowActive() {
        form_->resize(1200, 600);
        form_->show();
        form_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    vctest::TestDir dir_;
    std::unique_ptr<TForm1> form_;
    QStandardItemModel* model_ = nullptr;
    QString shown_;
    std::map<ListCommand, int> calls_;
};

}  // namespace

TEST_F(MainWindowTest, UnboundCommandsStayDisabled) {
    Select({1});
    form_->ListView1Change();
    form_->PopupMenu1Popup();
    for (ListCommand c : kAll) {
        if (form_->CommandBound(c)) continue;  // bound by the window's own set-up
        if (QToolButton* b = form_->CommandButton(c)) {
            EXPECT_FALSE(b->isEnabled()) << int(c);
        }
        EXPECT_FALSE(form_->CommandItem(c)->isEnabled()) << int(c);
    }
    // Show Desktop and New... are not part of the command state.
    EXPECT_TRUE(form_->MenuItem5->isEnabled());
    EXPECT_TRUE(form_->MenuItem12->isEnabled());
    EXPECT_FALSE(form_->SpeedButton1->isEnabled());
    EXPECT_FALSE(form_->SpeedButton2->isEnabled());
}

TEST_F(MainWindowTest, CommandStateFollowsSelectionClipboardAndFolder) {
    BindAll();
    struct Case {
        const char* name;
        std::vector<int> rows;
        bool fileOnClipboard;
        bool folderShown;
        bool word;
        std::vector<ListCommand> enabled;
    };
    using C = ListCommand;
    const Case cases[] = {
        {"nothing selected", {}, false, true, false, {C::NewFolder, C::NewText}},
        {"one plain file", {0}, false, true, false,
         {C::Open, C::Properties, C::Copy, C::Delete, C::Encode, C::Decode, C::ChangePassword,
          C::Rename, C::NewFolder, C::NewText}},
        {"one protected file", {1}, true, true, true,
         {C::Open, C::Properties, C::Copy, C::Insert, C::Delete, C::Encode, C::Decode,
          C::ChangePassword, C::Shortcut, C::Rename, C::NewFolder, C::NewText, C::NewWord}},
        {"two protected files, folder gone", {1, 2}, false, false, true,
         {C::Properties, C::Copy, C::Delete, C::Encode, C::Decode, C::ChangePassword}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileOnClipboard) {
            auto* data = new QMimeData;
            data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.file("a.txt")))});
            QGuiApplication::clipboard()->setMimeData(data);
        } else {
            QGuiApplication::clipboard()->setText("just text");
        }
        shown_ = c.folderShown ? QString::fromStdString(dir_.path())
                               : QString::fromStdString(dir_.file("gone"));
        form_->WordAvailable = c.word;
        Select(c.rows);
        form_->ListView1Change();
        form_->PopupMenu1Popup();
        for (ListCommand cmd : kAll) {
            const bool want =
                std::find(c.enabled.begin(), c.enabled.end(), cmd) != c.enabled.end();
            EXPECT_EQ(form_->CommandItem(cmd)->isEnabled(), want) << "item " << int(cmd);
            if (QToolButton* b = form_->CommandButton(cmd)) {
                EXPECT_EQ(b->isEnabled(), want) << "button " << int(cmd);
            }
        }
    }
}

TEST_F(MainWindowTest, ButtonsFollowListChangesAndItemsOnlyTheMenu) {
    BindAll();
    Select({0, 1});  // the selection change notifies the window
    EXPECT_EQ(form_->StatusBar1->PanelText(0), "3 Items");
    EXPECT_FALSE(form_->SpeedButton4->isEnabled());  // open needs exactly one row
    EXPECT_TRUE(form_->SpeedButton8->isEnabled());
    EXPECT_TRUE(form_->MenuItem1->isEnabled());  // menu items wait for the menu
    model_->removeRow(2);
    EXPECT_EQ(form_->StatusBar1->PanelText(0), "2 Items");
}

TEST_F(MainWindowTest, ButtonAndMenuItemRunTheSameHandler) {
    BindAll();
    Select({0});
    form_->SpeedButton8->click();
    form_->MenuItem6->trigger();
    EXPECT_EQ(calls_[ListCommand::Encode], 2);
    // Binding again replaces the handler; an empty one makes the command unavailable.
    int other = 0;
    form_->BindCommand(ListCommand::Encode, [&] { ++other; });
    form_->SpeedButton8->click();
    EXPECT_EQ(calls_[ListCommand::Encode], 2);
    EXPECT_EQ(other, 1);
    form_->BindCommand(ListCommand::Encode, nullptr);
    EXPECT_FALSE(form_->SpeedButton8->isEnabled());
    EXPECT_FALSE(form_->MenuItem6->isEnabled());
}

// A command on the selection does nothing without a selected row, however it is started:
// its button (all are enabled before the list first changes), its menu item (enabled by the
// last opening of the menu) or its key.
TEST_F(MainWindowTest, SelectionCommandsDoNothingWithoutASelection) {
    using C = ListCommand;
    const struct {
        C command;
        QKeySequence keys;  // empty: none
    } commands[] = {
        {C::Open, QKeySequence(Qt::Key_Return)},
        {C::Properties, QKeySequence(Qt::ALT | Qt::Key_Return)},
        {C::Copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {C::Delete, QKeySequence(Qt::Key_Delete)},
        {C::Encode, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {C::Decode, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {C::ChangePassword, {}},
        {C::Shortcut, {}},
        {C::Rename, {}},
    };
    ShowActive();
    BindAll();
    // The menu opened with one protected file selected, then the selection went.
    Select({1});
    form_->PopupMenu1Popup();
    form_->ListView1->clearSelection();
    form_->ListView1->setFocus();
    for (const auto& c : commands) {
        SCOPED_TRACE(int(c.command));
        ASSERT_TRUE(form_->CommandItem(c.command)->isEnabled());
        form_->CommandItem(c.command)->trigger();
        if (!c.keys.isEmpty()) {
            const QKeyCombination key = c.keys[0];
            QTest::keyClick(form_->ListView1, key.key(), key.keyboardModifiers());
        }
    }
    BindAll();  // the buttons as the window has them before the list's first change
    for (const auto& c : commands) {
        if (QToolButton* b = form_->CommandButton(c.command)) {
            ASSERT_TRUE(b->isEnabled()) << int(c.command);
            b->click();
        }
    }
    for (const auto& c : commands) EXPECT_EQ(calls_[c.command], 0) << int(c.command);

    // With the row selected again every route starts its command once more.
    Select({1});
    form_->PopupMenu1Popup();
    for (const auto& c : commands) {
        SCOPED_TRACE(int(c.command));
        form_->CommandItem(c.command)->trigger();
        EXPECT_EQ(calls_[c.command], 1);
        if (QToolButton* b = form_->CommandButton(c.command)) {
            b->click();
            EXPECT_EQ(calls_[c.command], 2);
        }
    }
}

TEST_F(MainWindowTest, WindowKeys) {
    BindAll();
    int searches = 0, relists = 0;
    form_->SpeedButton1->setEnabled(true);
    QObject::disconnect(form_->SpeedButton1, &QToolButton::clicked, nullptr, nullptr);
    QObject::connect(form_->SpeedButton1, &QToolButton::clicked, [&] { ++searches; });
    form_->RelistShownFolder = [&] { ++relists; };
    ShowActive();

    // Enter in the search field starts the search and opens nothing.
    form_->Edit2->setFocus();
    form_->Edit2->setText("abc");
    QTest::keyClick(form_->Edit2, Qt::Key_Return);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(calls_[ListCommand::Open], 0);

    // F5 lists the folder afresh only while the search field is empty.
    form_->Edit2->setFocus();
    QTest::keyClick(form_->Edit2, Qt::Key_F5);
    EXPECT_EQ(relists, 0);
    form_->Edit2->clear();
    QTest::keyClick(form_->Edit2, Qt::Key_F5);
    EXPECT_EQ(relists, 1);
    EXPECT_TRUE(form_->ListView1->hasFocus());

    // Enter in the list opens one selected row; with two rows Open is disabled.
    Select({0});
    QTest::keyClick(form_->ListView1, Qt::Key_Return);
    EXPECT_EQ(calls_[ListCommand::Open], 1);
    Select({0, 1});
    QTest::keyClick(form_->ListView1, Qt::Key_Return);
    EXPECT_EQ(calls_[ListCommand::Open], 1);

    // Alt+Enter shows the properties and does not open.
    QTest::keyClick(form_->ListView1, Qt::Key_Return, Qt::AltModifier);
    EXPECT_EQ(calls_[ListCommand::Properties], 1);
    EXPECT_EQ(calls_[ListCommand::Open], 1);

    // Ctrl+C copies a selection; nothing without one.
    QTest::keyClick(form_->ListView1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(calls_[ListCommand::Copy], 1);

    // Esc clears the selection; Ctrl+C then does nothing; Ctrl+A selects every row.
    QTest::keyClick(form_->ListView1, Qt::Key_Escape);
    EXPECT_EQ(form_->ListView1->SelectedCount(), 0);
    QTest::keyClick(form_->ListView1, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(calls_[ListCommand::Copy], 1);
    QTest::keyClick(form_->ListView1, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(form_->ListView1->SelectedCount(), 3);

    // Ctrl+V and Ctrl+I insert only a file list from the clipboard, decided by the clipboard
    // when the key is pressed: another program fills or empties it without any change of
    // the list, so the Insert button may still show the clipboard as it was.
    QGuiApplication::clipboard()->setText("just text");
    form_->ListView1Change();
    ASSERT_FALSE(form_->SpeedButton11->isEnabled());
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.file("a.txt")))});
    QGuiApplication::clipboard()->setMimeData(data);
    form_->ListView1->setFocus();
    QTest::keyClick(form_->ListView1, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(calls_[ListCommand::Insert], 1);
    QTest::keyClick(form_->ListView1, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(calls_[ListCommand::Insert], 2);
    form_->ListView1Change();
    ASSERT_TRUE(form_->SpeedButton11->isEnabled());
    QGuiApplication::clipboard()->setText("just text");
    QTest::keyClick(form_->ListView1, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(form_->ListView1, Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(calls_[ListCommand::Insert], 2);

    // In the search field Ctrl+V is the field's own paste, and nothing is inserted.
    data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir_.file("a.txt")))});
    data->setText("pasted");
    QGuiApplication::clipboard()->setMimeData(data);
    form_->Edit2->clear();
    form_->Edit2->setFocus();
    QTest::keyClick(form_->Edit2, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(form_->Edit2->text(), "pasted");
    EXPECT_EQ(calls_[ListCommand::Insert], 2);
    EXPECT_TRUE(form_->Edit2->hasFocus());

    // Del in the search field edits the text and deletes no file.
    form_->Edit2->setText("xy");
    form_->Edit2->setFocus();
    form_->Edit2->setCursorPosition(0);
    QTest::keyClick(form_->Edit2, Qt::Key_Delete);
    EXPECT_EQ(form_->Edit2->text(), "y");
    EXPECT_EQ(calls_[ListCommand::Delete], 0);
}

TEST_F(MainWindowTest, ToolbarFollowsTheSplitter) {
    ShowActive();
    QTest::qWait(20);
    auto check = [this] {
        const int tree = form_->ShellTreeView1->width();
        EXPECT_EQ(form_->ftext->width(), tree);
        EXPECT_EQ(form_->SpeedButton13->x(), form_->ftext->x() + tree + 6);
        EXPECT_EQ(form_->SpeedButton14->x(), form_->SpeedButton13->x() + 23 + 3);
        EXPECT_EQ(form_->SpeedButton3->x(), form_->SpeedButton14->x() + 2 * 23);
        EXPECT_EQ(form_->SpeedButton15->x(), form_->SpeedButton3->x() + 10 * (23 + 3));
        EXPECT_EQ(form_->SpeedButton2->x() + 23 + 3, form_->Panel1->width());
        EXPECT_EQ(form_->Edit2->x() + form_->Edit2->width() + 3, form_->SpeedButton1->x());
        for (QToolButton* b : form_->Panel1->findChildren<QToolButton*>())
            EXPECT_EQ(b->y(), 8);
    };
    EXPECT_EQ(form_->SplitterPosition(), 300);
    check();
    const int backBefore = form_->SpeedButton13->x();
    form_->SetSplitterPosition(360);
    QTest::qWait(20);
    EXPECT_EQ(form_->SpeedButton13->x(), backBefore + 60);
    check();
    form_->resize(1000, 600);
    QTest::qWait(20);
    check();
}

TEST_F(MainWindowTest, LanguageTextsApplyFrom67Entries) {
    for (int count : {66, 67}) {
        SCOPED_TRACE(count);
        TForm1 form;
        LangTable.clear();
        for (int i = 0; i < count; ++i) LangTable.append(QStringLiteral("T%1").arg(i));
        form.ApplyLangTexts();
        const bool applied = count == 67;
        EXPECT_EQ(form.SpeedButton8->toolTip(), applied ? "T12" : "Encode");
        EXPECT_EQ(form.ListView1->model()->headerData(2, Qt::Horizontal).toString(),
                  applied ? "T2" : "Size");
        EXPECT_EQ(form.Edit2->placeholderText(), applied ? "T15" : "File Name");
        EXPECT_EQ(form.MenuItem1->text().section('\t', 0, 0), applied ? "T7" : "Open...");
        EXPECT_FALSE(form.MenuItem1->text().section('\t', 1).isEmpty());  // key name kept
        // Entries past the loaded table come from the built-in English table.
        EXPECT_EQ(form.MenuItem18->text(), "Rename");
        EXPECT_EQ(form.MenuItem11->text(), "Close");
    }
}

TEST_F(MainWindowTest, LayoutOfTheWindow) {
    form_->resize(1300, 600);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    const QHeaderView* header = form_->ListView1->header();
    const int widths[] = {300, 70, 100, 120, 300};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(header->sectionSize(i), widths[i]) << i;
    EXPECT_EQ(header->sortIndicatorSection(), 0);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(form_->StatusBar1->PanelCount(), 2);
    EXPECT_EQ(form_->StatusBar1->Panel(0)->width(), 200);
    EXPECT_EQ(form_->StatusBar1->Panel(1)->width(), 800);
    // A file name that looks like markup is shown as it is.
    form_->StatusBar1->SetPanelText(1, "<b>bold</b>.txt");
    EXPECT_EQ(form_->StatusBar1->Panel(1)->textFormat(), Qt::PlainText);
    EXPECT_EQ(form_->Panel1->height(), 40);
    EXPECT_EQ(form_->ECProgressBar1->height(), 28);
    // The status panels give way in a narrow window instead of holding it wide.
    EXPECT_LT(form_->minimumSizeHint().width(), 700);
    EXPECT_EQ(form_->ImageList1->Count(), 38);
    EXPECT_EQ(form_->Timer1->interval(), 100);
    EXPECT_TRUE(form_->Timer1->isSingleShot());
    EXPECT_FALSE(form_->Timer1->isActive());
    EXPECT_EQ(form_->Timer2->interval(), 1000);
    EXPECT_FALSE(form_->Timer2->isActive());
    EXPECT_FALSE(form_->TrayIcon1->isVisible());
    EXPECT_EQ(form_->TrayIcon1->contextMenu(), form_->PopupMenu2);
    // The popup menu, top to bottom, with its separators.
    QStringList order;
    for (QAction* a : form_->PopupMenu1->actions())
        order << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
    EXPECT_EQ(order.join(' '),
              "MenuItem5 - MenuItem1 MenuItem2 MenuItem18 MenuItem3 MenuItem8 - MenuItem10 "
              "MenuItem12 - MenuItem6 MenuItem7 - MenuItem9 - MenuItem4");
    QStringList sub;
    for (QAction* a : form_->MenuItem12Menu->actions()) sub << a->objectName();
    EXPECT_EQ(sub.join(' '), "MenuItem13 MenuItem14 MenuItem15 MenuItem16 MenuItem17");
}

TEST_F(MainWindowTest, ThrowingHandlerEndsInStatusPanel1) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* expected;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("List index out of bounds (97)"); },
         "List index out of bounds (97)"},
        {"anything else", [] { throw 42; }, "Unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vctest::QtUnwindAllowance unwind;
        QPushButton button;
        QObject::connect(&button, &QPushButton::clicked, c.thrower);
        button.show();
        const bool handled = DeliverCatchingErrors([&] {
            QTest::mouseClick(&button, Qt::LeftButton);
            return true;
        });
        EXPECT_FALSE(handled);
        EXPECT_EQ(form_->StatusBar1->PanelText(1), c.expected);
    }
}

TEST(SharedRoutines, QuoteIfSpace) {
    const std::pair<std::string, std::string> cases[] = {
        {"/home/me/My Files/a.vc", "\"/home/me/My Files/a.vc\""},
        {"/home/me/Files/a.vc", "/home/me/Files/a.vc"},
        {"\"/a b\"", "\"\"/a b\"\""},  // quotes already there: a second pair
        {"\"/ab\"", "\"/ab\""},
        {"tab\tonly", "tab\tonly"},  // only the blank counts
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(QuoteIfSpace(in), out) << in;
}

TEST(SharedRoutines, ContentTypesOneLinePerExtension) {
    const QStringList lines = ReadContentTypes();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.contains(".txt=text/plain"));
    EXPECT_TRUE(lines.contains(".html=text/html"));
    QSet<QString> seen;
    for (const QString& line : lines) {
        const QString ext = line.section('=', 0, 0);
        EXPECT_TRUE(ext.startsWith('.') && ext.size() > 1) << line.toStdString();
        EXPECT_EQ(ext, ext.toLower()) << line.toStdString();
        EXPECT_FALSE(seen.contains(ext)) << line.toStdString();
        seen.insert(ext);
    }
}
