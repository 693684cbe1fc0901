// Showing folders in the main window: the history with back and forward (also onto the
// folder already shown), show desktop, refresh and the change poll, and a folder chosen
// while another one is still being listed.
#include <QTest>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/list/ListRun.h"
#include "app/window/StatusBar.h"
#include "app/window/Unit1.h"
#include "engine/Hooks.h"
#include <QHeaderView>
#include "tests/common/TestDir.h"

// Lets gtest print QString values as quoted text in failure messages instead of a dump of their
// bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Each test gets a fresh directory with folders A, B, C, D and Desktop and a new main window,
// reachable through the global Form1.
class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The history lives in globals that outlive a test, so it is reset here; otherwise one
        // test's folders would show up in the next test's expectations.
        FolderHistory.clear();
        HistoryIndex = 0;
        HistoryNavigating = false;
        // Each folder holds exactly one file named after it, so the list tells which folder is
        // shown: folder B lists just "inB".
        for (const char* n : {"A", "B", "C", "D", "Desktop"}) {
            mkdir(root_.file(n).c_str(), 0700);
            vctest::writeFile(root_.file(n) + "/in" + n, "x");
        }
        // Unlike Folder(), this path ends in a slash; ShowDesktop still expects the tree path
        // without one.
        DesktopFolder = root_.file("Desktop") + "/";
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
    }
    void TearDown() override {
        // Undoes the fill hook and interval that the fill tests change, and clears Form1 before
        // the window is destroyed so the global never points at a freed form.
        ListProcessEvents = nullptr;
        ListEventInterval = 10;
        Form1 = nullptr;
        form_.reset();
    }
    // An ASSERT in this helper only leaves the helper; the calling test goes on after a failed
    // SetPath.
    void Show(const char* name) { ASSERT_TRUE(form_->ShellTree->SetPath(Q(root_.file(name)))); }
    // The captions of the list, which must all lie in one folder.
    QStringList Listed() const {
        QStringList out;
        // Rows are read in model order, so a comparison with Listed() also checks the sort.
        for (int i = 0; i < form_->ListModel->Count(); ++i) out << form_->ListModel->Row(i).caption;
        return out;
    }
    QString Folder(const char* name) const { return Q(root_.file(name)); }

    vctest::TestDir root_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

// SpeedButton13 steps back and SpeedButton14 forward; with a single entry both start disabled.
TEST_F(NavigationTest, BackAndForwardThroughTheHistory) {
    Show("A");
    EXPECT_FALSE(form_->SpeedButton13->isEnabled());
    EXPECT_FALSE(form_->SpeedButton14->isEnabled());
    Show("B");
    Show("C");
    EXPECT_EQ(FolderHistory, QStringList({Folder("A"), Folder("B"), Folder("C")}));
    EXPECT_EQ(HistoryIndex, 2);
    EXPECT_EQ(form_->ftext->text(), Folder("C"));

    // Two steps back from index 2 reach index 0, folder A.
    form_->SpeedButton13Click();
    form_->SpeedButton13Click();
    EXPECT_EQ(form_->ShellTree->Path(), Folder("A"));
    EXPECT_EQ(Listed(), QStringList{"inA"});
    EXPECT_FALSE(form_->SpeedButton13->isEnabled());
    EXPECT_TRUE(form_->SpeedButton14->isEnabled());
    form_->SpeedButton13Click();  // nothing further back
    EXPECT_EQ(HistoryIndex, 0);

    form_->SpeedButton14Click();
    EXPECT_EQ(Listed(), QStringList{"inB"});
    // A folder shown from index 1 is appended after C, not put in its place: the history grows to
    // four entries and the index moves to the end, 3.
    Show("D");
    EXPECT_EQ(FolderHistory, QStringList({Folder("A"), Folder("B"), Folder("C"), Folder("D")}));
    EXPECT_EQ(HistoryIndex, 3);
    form_->SpeedButton13Click();
    EXPECT_EQ(Listed(), QStringList{"inC"});
}

TEST_F(NavigationTest, StepsOntoTheFolderShownAlreadyListIt) {
    Show("A");
    form_->RelistShownFolder();  // F5: A stands twice now
    EXPECT_EQ(FolderHistory, QStringList({Folder("A"), Folder("A")}));
    // Stepping between two equal entries still lists the folder and moves the index, yet records
    // nothing, so the history stays at two entries.
    form_->SpeedButton13Click();
    EXPECT_EQ(HistoryIndex, 0);
    EXPECT_EQ(Listed(), QStringList{"inA"});
    form_->SpeedButton14Click();
    EXPECT_EQ(HistoryIndex, 1);
    EXPECT_EQ(Listed(), QStringList{"inA"});
    EXPECT_EQ(FolderHistory.size(), 2);
}

TEST_F(NavigationTest, ABackOntoAVanishedFolderReportsIt) {
    Show("A");
    Show("B");
    // A is removed before the step back, so listing it fails.
    unlink(root_.file("A/inA").c_str());
    rmdir(root_.file("A").c_str());
    form_->SpeedButton13Click();
    EXPECT_FALSE(form_->StatusBar1->PanelText(1).isEmpty());
    // After the failed step the navigating flag is clear and the list is empty; the next Show is
    // then appended at the end.
    EXPECT_FALSE(HistoryNavigating);
    EXPECT_EQ(form_->ListModel->Count(), 0);
    Show("C");  // recorded as usual
    EXPECT_EQ(FolderHistory.last(), Folder("C"));
}

TEST_F(NavigationTest, ShowDesktop) {
    Show("A");
    form_->MenuItem5Click();
    EXPECT_EQ(form_->ShellTree->Path(), Folder("Desktop"));
    EXPECT_EQ(Listed(), QStringList{"inDesktop"});
    const QStringList history = FolderHistory;
    // This file shows whether the button below re-lists the Desktop already shown: it must not
    // appear.
    vctest::writeFile(root_.file("Desktop/later"), "x");
    form_->SpeedButton3Click();  // shown already: nothing happens
    EXPECT_EQ(FolderHistory, history);
    EXPECT_EQ(Listed(), QStringList{"inDesktop"});
}

// Search text alone: the refresh button waits for an empty field, while the poll keeps the
// listed folder current (only search hits pause it).
TEST_F(NavigationTest, RefreshAndPollShowChangesOfTheListedFolder) {
    Show("A");
    vctest::writeFile(root_.file("A/new"), "x");
    form_->Edit2->setText("in");
    form_->SpeedButton10Click();
    EXPECT_EQ(Listed(), QStringList{"inA"});
    // The poll lists "new" although the search field still holds "in".
    form_->Timer2Timer();
    EXPECT_EQ(Listed(), QStringList({"inA", "new"}));
    EXPECT_TRUE(form_->Timer2->isActive());

    // With the field empty the refresh button re-lists, and the deleted "new" is gone.
    form_->Edit2->clear();
    unlink(root_.file("A/new").c_str());
    form_->SpeedButton10Click();
    EXPECT_EQ(Listed(), QStringList{"inA"});
}

TEST_F(NavigationTest, AChangeDuringTheFillIsSeenByThePoll) {
    for (int i = 0; i < 5; ++i) vctest::writeFile(root_.file("B/f" + std::to_string(i)), "x");
    // With interval 0 the fill calls the hook at its event points; the flag lets only the first
    // call change the folder.
    ListEventInterval = 0;
    bool made = false;
    ListProcessEvents = [&] {
        if (made) return;
        made = true;
        vctest::writeFile(root_.file("B/made during fill"), "x");
        // The folder's time must differ from the one taken before the fill.
        struct timespec t[2] = {{0, UTIME_OMIT}, {1000, 0}};
        // The access time is left as it is; the modification time is set to 1000 seconds after the
        // epoch.
        utimensat(AT_FDCWD, root_.file("B").c_str(), t, 0);
    };
    Show("B");
    // Cleared before the poll, so the poll's own listing runs without the hook.
    ListProcessEvents = nullptr;
    form_->Timer2Timer();
    EXPECT_EQ(form_->ListModel->FindRowByPath(Q(root_.file("B/made during fill"))) >= 0, true);
}

TEST_F(NavigationTest, AFolderChosenDuringAFillTakesOver) {
    // Twenty files make the fill of A long enough to reach the third event point, where folder B
    // is chosen.
    for (int i = 0; i < 20; ++i) vctest::writeFile(root_.file("A/f" + std::to_string(i)), "x");
    Show("C");
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points == 3) Show("B");  // a click in the tree while A fills
    };
    Show("A");
    ListProcessEvents = nullptr;
    EXPECT_EQ(form_->ShellTree->Path(), Folder("B"));
    EXPECT_EQ(Listed(), QStringList{"inB"});
    EXPECT_EQ(form_->ftext->text(), Folder("B"));
    EXPECT_FALSE(StopListing);
    // The poll does not see a change that is not there.
    form_->Timer2Timer();
    EXPECT_EQ(Listed(), QStringList{"inB"});
}

TEST_F(NavigationTest, HeaderClicksSortTheList) {
    vctest::writeFile(root_.file("A/b big"), std::string(5000, 'x'));
    vctest::writeFile(root_.file("A/a small"), "xx");
    mkdir(root_.file("A/z folder").c_str(), 0700);
    Show("A");
    // Folders come first, then files by name ascending.
    EXPECT_EQ(Listed(), QStringList({"z folder", "a small", "b big", "inA"}));
    form_->ListView1ColumnClick(0);
    // A click on the name column reverses the names; the folder stays on top.
    EXPECT_EQ(Listed(), QStringList({"z folder", "inA", "b big", "a small"}));
    form_->ListView1ColumnClick(2);
    // Sorted by size: inA (1 byte), "a small" (2), "b big" (5000), with the folder still first.
    EXPECT_EQ(Listed().first(), "z folder");
    EXPECT_EQ(Listed().last(), "b big");
    // A real click on the Size header: descending now.
    QHeaderView* h = form_->ListView1->header();
    // The window must be shown so the header has geometry for the mouse click.
    form_->show();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionViewportPosition(2) + 5, 5));
    // A second click on the same column turns the size order to descending.
    EXPECT_EQ(Listed(), QStringList({"z folder", "b big", "a small", "inA"}));
    EXPECT_EQ(h->sortIndicatorSection(), 2);
    EXPECT_TRUE(h->isSortIndicatorShown());
    EXPECT_EQ(h->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(NavigationTest, EngineHooksAddAndRemoveByFullPath) {
    Show("A");
    vctest::writeFile(root_.file("A/encoded.vc"), "x");
    EngineHooks().AddFileToList(root_.file("A/encoded.vc"));
    EXPECT_EQ(Listed(), QStringList({"inA", "encoded.vc"}));
    // Only the full path counts, so the same name under B leaves both rows in place.
    EngineHooks().RemoveFileFromList(root_.file("B/encoded.vc"));  // another folder's name
    EXPECT_EQ(form_->ListModel->Count(), 2);
    EngineHooks().RemoveFileFromList(root_.file("A/encoded.vc"));
    EXPECT_EQ(Listed(), QStringList{"inA"});
}
