// The main window's search: hits with their own folders, typing or choosing another folder
// during the walk, cancel, and the poll leaving search results alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/list/ListRun.h"
#include "app/list/SearchFiles.h"
#include "app/window/StatusBar.h"
#include "app/window/Unit1.h"
#include "tests/common/TestDir.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

class SearchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        FolderHistory.clear();
        HistoryIndex = 0;
        HistoryNavigating = false;
        const std::string t = root_.file("tree");
        mkdir(t.c_str(), 0700);
        for (const char* d : {"sub", "report", ".hidden", "sub/deep"}) mkdir((t + "/" + d).c_str(), 0700);
        for (const char* f : {"Q3 REPORT.docx", "notes.txt", "sub/old_report.txt", "report/inside.md",
                              "sub/deep/Report.md", ".hidden/report.txt", ".report.txt"})
            vctest::writeFile(t + "/" + f, "x");
        symlink("..", (t + "/sub/loop").c_str());
        mkdir(root_.file("other").c_str(), 0700);
        vctest::writeFile(root_.file("other/theirs"), "x");
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        ASSERT_TRUE(form_->ShellTree->SetPath(Q(t)));
    }
    void TearDown() override {
        ListProcessEvents = nullptr;
        ListEventInterval = 10;
        Form1 = nullptr;
        form_.reset();
    }
    std::set<std::string> Rows() const {
        std::set<std::string> out;
        for (int i = 0; i < form_->ListModel->Count(); ++i)
            out.insert(form_->ListModel->ItemPath(i).toStdString().substr(root_.path().size()));
        return out;
    }
    void Search(const char* text) {
        form_->Edit2->setText(text);
        form_->SpeedButton1Click();
    }

    vctest::TestDir root_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace

TEST_F(SearchWindowTest, HitsCarryTheirOwnFolders) {
    EXPECT_TRUE(form_->SpeedButton1->isEnabled() == false);
    form_->Edit2->setText("report");
    EXPECT_TRUE(form_->SpeedButton1->isEnabled());
    EXPECT_TRUE(form_->SpeedButton2->isEnabled());
    form_->SpeedButton1Click();
    EXPECT_EQ(Rows(), (std::set<std::string>{"/tree/Q3 REPORT.docx", "/tree/sub/old_report.txt",
                                              "/tree/sub/deep/Report.md"}));
    const int row = form_->ListModel->FindRowByPath(Q(root_.file("tree/sub/deep/Report.md")));
    ASSERT_GE(row, 0);
    EXPECT_EQ(form_->ListModel->Row(row).path, Q(root_.file("tree/sub/deep")));
    EXPECT_TRUE(form_->StatusBar1->PanelText(1).isEmpty());
    EXPECT_EQ(form_->ECProgressBar1->value(), 0);
    EXPECT_FALSE(form_->cySearchFiles1->Searching());

    // The poll and the refresh button leave the hits alone.
    vctest::writeFile(root_.file("tree/added"), "x");
    form_->Timer2Timer();
    form_->SpeedButton10Click();
    EXPECT_EQ(Rows().size(), 3u);

    // Cancel lists the folder again, as a further history entry.
    const int entries = int(FolderHistory.size());
    form_->SpeedButton2Click();
    EXPECT_TRUE(form_->Edit2->text().isEmpty());
    EXPECT_FALSE(form_->SpeedButton1->isEnabled());
    EXPECT_EQ(Rows(), (std::set<std::string>{"/tree/Q3 REPORT.docx", "/tree/notes.txt", "/tree/sub", "/tree/report",
                                              "/tree/.hidden", "/tree/.report.txt", "/tree/added"}));
    EXPECT_EQ(FolderHistory.size(), entries + 1);
}

// Text in the search field alone leaves the list showing the folder, and the poll keeps it
// current; only the hits of a search are left as they are, also when the text changes later.
TEST_F(SearchWindowTest, ThePollPausesOnlyWhileHitsAreShown) {
    form_->Edit2->setText("rep");
    vctest::writeFile(root_.file("tree/added"), "x");
    form_->Timer2Timer();
    EXPECT_EQ(Rows().count("/tree/added"), 1u);

    Search("report");
    EXPECT_EQ(Rows().size(), 3u);
    form_->Edit2->setText("reportx");
    vctest::writeFile(root_.file("tree/added2"), "x");
    form_->Timer2Timer();
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(Rows().count("/tree/added2"), 0u);

    // Back in the folder, the poll follows it again, with or without text in the field.
    form_->SpeedButton2Click();
    form_->Edit2->setText("x");
    ASSERT_EQ(unlink(root_.file("tree/added").c_str()), 0);
    form_->Timer2Timer();
    EXPECT_EQ(Rows().count("/tree/added"), 0u);
    EXPECT_EQ(Rows().count("/tree/added2"), 1u);
}

TEST_F(SearchWindowTest, TypingDuringTheWalkStopsIt) {
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points == 4) form_->Edit2->setText("reportx");
    };
    Search("");  // every file is a hit
    ListProcessEvents = nullptr;
    EXPECT_FALSE(form_->cySearchFiles1->Searching());
    EXPECT_TRUE(form_->cySearchFiles1->Aborted());
    // What was found before stays; the walk did not reach everything.
    EXPECT_FALSE(Rows().empty());
    EXPECT_LT(Rows().size(), 5u);
}

TEST_F(SearchWindowTest, AnotherFolderDuringTheWalkTakesOver) {
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points == 3) {
            ASSERT_TRUE(form_->ShellTree->SetPath(Q(root_.file("other"))));
        }
    };
    Search("");
    ListProcessEvents = nullptr;
    EXPECT_EQ(Rows(), std::set<std::string>{"/other/theirs"});
    EXPECT_TRUE(form_->Edit2->text().isEmpty());
    EXPECT_FALSE(form_->cySearchFiles1->Searching());
}

TEST_F(SearchWindowTest, ANewSearchDuringTheWalkReplacesIt) {
    ListEventInterval = 0;
    int points = 0;
    ListProcessEvents = [&] {
        if (++points == 2) Search("old_");
    };
    Search("");
    ListProcessEvents = nullptr;
    EXPECT_EQ(Rows(), std::set<std::string>{"/tree/sub/old_report.txt"});
}
