// Opening rows of the explorer's list: a protected file starts a second instance of the
// program with exactly the file's path as its only argument, a plain file its default
// application in the file's folder.
#include <QItemSelectionModel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <sys/stat.h>

#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/inplace/OpenInPlace.h"
#include "app/window/Unit1.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"
#include "tests/app/inplace/test_inplace_driver.h"
#include "tests/app/inplace/test_inplace_support.h"

using namespace vctest;

namespace {

// QString::fromStdString reads the bytes as UTF-8, so the ü in the test folder's name keeps its
// character on the way into the list.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Waits (serving the window) until a record appears; empty when none comes.
std::vector<std::string> AwaitRecord(const std::string& path) {
    // Each round waits 10 ms through qWait, which keeps the window's event loop serving requests;
    // 3000 rounds give the started program about 30 seconds.
    for (int i = 0; i < 3000 && !exists(path); ++i) QTest::qWait(10);
    // The writer may still be on its way: read once it stops growing.
    std::string last;
    // Stops once two reads 10 ms apart give the same non-empty bytes. If the record never appears,
    // every read is empty and the loop costs one more second before ReadRecord returns an empty
    // list.
    for (int i = 0; i < 100; ++i) {
        const std::string now = exists(path) ? readFile(path) : std::string();
        if (!now.empty() && now == last) break;
        last = now;
        QTest::qWait(10);
    }
    return ReadRecord(path);
}

class ExplorerOpen : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name holds spaces, double quotes, a dollar sign and a non-ASCII letter, and
        // the file name holds an apostrophe. Any path handed to a started program must therefore
        // survive quoting intact.
        folder = dir.file("my files \"x\" $y ü");
        mkdir(folder.c_str(), 0700);
        WorkFolder = dir.file("work");
        mkdir(WorkFolder.c_str(), 0700);
        protectedFile = folder + "/it's a secret.txt";
        writeFile(protectedFile, "secret\n");
        // The key for "pw" is stored, and Sha4Seed is set to its size, before EncodeFile runs, so
        // the file is protected under that password.
        StoreKey(Sha4Key, MakeSha4Key(u"pw"));
        Sha4Seed = int(Sha4Key.size());
        std::string result;
        // The CycleDriver sets CancelFlag to 1 when it gives up after 90 seconds, so it is cleared
        // here to keep a leftover flag from stopping the encoding.
        CancelFlag = 0;
        ASSERT_EQ(EncodeFile(result, protectedFile, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        plainFile = folder + "/plain text.txt";
        writeFile(plainFile, "plain\n");
        mkdir((folder + "/sub").c_str(), 0700);

        InPlaceProgram = Q(StandInAppPath());
        form = std::make_unique<TForm1>();
        // Form1 points at this window while it lives; TearDown clears it before the window is
        // destroyed, so the global never points at a deleted form.
        Form1 = form.get();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        ASSERT_TRUE(form->ShellTree->SetPath(Q(folder)));
    }
    void TearDown() override {
        unsetenv("VC_STANDIN_RECORD");
        InPlaceProgram.clear();
        Form1 = nullptr;
        form.reset();
    }

    // The selection is cleared first, so an empty list leaves no row selected. Each path's whole
    // row is then added and made current without changing the selection. A failed ASSERT_GE
    // returns only from Select.
    void Select(const std::vector<std::string>& paths) {
        QItemSelectionModel* sel = form->ListView1->selectionModel();
        sel->clearSelection();
        for (const std::string& p : paths) {
            const int row = form->ListModel->FindRowByPath(Q(p));
            ASSERT_GE(row, 0) << p;
            const QModelIndex index = form->ListModel->index(row, 0);
            sel->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            sel->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }

    // Members are destroyed in reverse order: the form first, then the test folder, then the
    // sandbox, which restores the XDG variables last.
    XdgSandbox xdg;
    TestDir dir;
    std::string folder, protectedFile, plainFile;
    std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(ExplorerOpen, ProtectedRowStartsASecondInstanceWithItsPath) {
    const std::vector<std::pair<const char*, std::function<void(TForm1&, const std::string&)>>> triggers = {
        {"double click", [](TForm1& f, const std::string& path) {
             const QModelIndex index = f.ListModel->index(f.ListModel->FindRowByPath(Q(path)), 0);
             const QPoint at = f.ListView1->visualRect(index).center();
             // A plain click at the centre of the row's rectangle comes first, then the double
             // click at the same point.
             QTest::mouseClick(f.ListView1->viewport(), Qt::LeftButton, {}, at);
             QTest::mouseDClick(f.ListView1->viewport(), Qt::LeftButton, {}, at);
         }},
        {"SpeedButton4", [](TForm1& f, const std::string&) { f.SpeedButton4->click(); }},
        {"MenuItem1", [](TForm1& f, const std::string&) { f.MenuItem1->trigger(); }},
        {"Enter", [](TForm1& f, const std::string&) {
             // The Return key reaches the list only while the window is active and the list has
             // focus.
             f.activateWindow();
             f.ListView1->setFocus();
             QTest::keyClick(f.ListView1, Qt::Key_Return);
         }},
    };
    for (const auto& [name, trigger] : triggers) {
        SCOPED_TRACE(name);
        // Each trigger writes its own record file, so a record left by one trigger cannot satisfy
        // the next one.
        const std::string record = dir.file(std::string("record ") + name);
        setenv("VC_STANDIN_RECORD", record.c_str(), 1);
        Select({protectedFile});
        trigger(*form, protectedFile);
        const std::vector<std::string> rec = AwaitRecord(record);
        // The fields are the working folder, the session mark, then the arguments. Three fields
        // therefore mean exactly one argument, and rec[2] is that argument.
        ASSERT_EQ(rec.size(), 3u) << "the program, started with one argument";
        EXPECT_EQ(rec[2], protectedFile);
    }
}

TEST_F(ExplorerOpen, OnlyExactlyOneRowIsOpened) {
    const std::string record = dir.file("record");
    setenv("VC_STANDIN_RECORD", record.c_str(), 1);
    // Two selected rows, then none: neither double click may start anything.
    Select({protectedFile, plainFile});
    form->ListView1DblClick();
    Select({});
    form->ListView1DblClick();
    // A later start proves that the earlier requests started nothing.
    Select({protectedFile});
    form->ListView1DblClick();
    const std::vector<std::string> rec = AwaitRecord(record);
    ASSERT_EQ(rec.size(), 3u);
    EXPECT_EQ(rec[2], protectedFile);
}

TEST_F(ExplorerOpen, PlainRowOpensWithItsApplicationAndFolderRowIsShown) {
    const std::string record = dir.file("plain record");
    RegisterStandIn(xdg, "text/plain", {"--record=" + record});
    Select({plainFile});
    form->ListView1DblClick();
    const std::vector<std::string> rec = AwaitRecord(record);
    // The file's folder is the working directory (rec[0]), rec[1] is the unchecked session mark,
    // rec[2] is the registered action, and rec[3] is the file substituted for %f.
    const std::vector<std::string> expected = {folder, "S", "--record=" + record, plainFile};
    ASSERT_EQ(rec.size(), 4u);
    EXPECT_EQ(rec[0], folder);
    EXPECT_EQ(rec[2], expected[2]);
    EXPECT_EQ(rec[3], plainFile);

    // A folder row starts no program; it moves the tree to that folder.
    Select({folder + "/sub"});
    form->ListView1DblClick();
    EXPECT_EQ(form->ShellTree->Path(), Q(folder + "/sub"));
}

// The window's own cycle: the tray icon's hint, the Close item's caption, and the Close item
// ending the wait through the question.
TEST_F(ExplorerOpen, TrayCloseItemEndsTheWaitOfTheWindowsCycle) {
    RegisterStandIn(xdg, "text/plain", {});  // hands the file over at once
    // OpenInPlaceRun takes this file as the one to open; it is cleared again after the cycle.
    CommandLineFile = protectedFile;
    const std::string original = readFile(protectedFile);
    bool hidden = false;
    std::string copy;
    QString question;
    {
        // The driver lives only in this block, so its timer stops before the checks below run.
        CycleDriver driver({
            {"password", PasswordShown, [] { EnterPassword("pw"); }},
            {"wait", [] { return OpenInPlaceCycle::Current() &&
                                 OpenInPlaceCycle::Current()->Phase() == InPlacePhase::AwaitingConfirm; },
             [&] {
                 hidden = !form->isVisible();
                 copy = OpenInPlaceCycle::Current()->PlainCopy();
                 QAction* item = form->MenuItem11;
                 // The trigger is queued so it runs after the driver's current tick has returned,
                 // not nested inside it.
                 QMetaObject::invokeMethod(item, [item] { item->trigger(); }, Qt::QueuedConnection);
             }},
            {"question", [] { return CloseQuestion() != nullptr; }, [&] {
                 // The title and the text are joined with "|" so that one comparison checks both.
                 question = CloseQuestion()->windowTitle() + "|" + CloseQuestion()->text();
                 AnswerCloseQuestion(true);
             }},
        });
        // The call returns only when the cycle ends, while the driver's timer runs the steps in
        // the meantime. Pending is therefore checked right after it.
        form->OpenInPlaceRun();
        EXPECT_TRUE(driver.Pending().empty());
    }
    CommandLineFile.clear();
    EXPECT_TRUE(hidden);
    EXPECT_EQ(form->TrayIcon1->toolTip().toStdString(), "\"it's a secret.txt\" - Veltrocase");
    EXPECT_EQ(form->MenuItem11->text().toStdString(), "Opened file \"it's a secret.txt\" Close");
    EXPECT_EQ(question.toStdString(), "Close anyway?|Opened file\n\"" + protectedFile +
                                          "\"\nis NOT encrypted when closed!\nClose anyway?");
    EXPECT_FALSE(copy.empty());
    EXPECT_FALSE(exists(copy)) << "the unchanged copy is wiped";
    EXPECT_EQ(readFile(protectedFile), original);
    // The driver may have set CancelFlag when it gave up, so it is cleared for the next test.
    CancelFlag = 0;
}
