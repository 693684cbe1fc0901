// Settings through the main window: the file written from a known window state, the values
// put into the window, and the layout values when no file was read.
#include "app/config/AppGlobals.h"
#include "app/window/SettingsWindow.h"
#include "app/list/Sorting.h"
#include "app/window/Unit1.h"

#include <QHeaderView>

#include <gtest/gtest.h>

#include "tests/common/TestDir.h"

namespace {

// Round-trips the main window's settings: a fixed window state is captured with
// ReadSettingsFromWindow, saved with WriteSettingsFile, read back with ReadSettingsFile into a
// state seeded by LayoutSettings, and put into a fresh window with ApplySettingsToWindow. LastDir,
// DelByEncode and DelByDecode are globals shared with the window code, so the fixture clears them
// both before and after each test, and no test sees values another one left.
class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        form_ = std::make_unique<TForm1>();
        form_->show();
        LastDir.clear();
        DelByEncode = DelByDecode = false;
    }
    void TearDown() override {
        form_.reset();
        LastDir.clear();
        DelByEncode = DelByDecode = false;
    }

    // Sets every value the settings file holds, so the golden file checks each key: a negative
    // Left, a folder path with a space, a descending sort on column 3, and five column widths.
    void SetWindowState(TForm1& f) {
        f.setGeometry(-12, 40, 1200, 800);
        // TreePath is replaced so that Lastdir1 comes from this fixed string rather than from a
        // folder on disk.
        f.TreePath = [] { return QStringLiteral("/srv/data/Projekte 2024"); };
        f.SetSplitterPosition(250);
        DelByEncode = true;
        DelByDecode = false;
        SetListSortState(f.ListView1, SortState{3, SortDescending});
        const int widths[] = {310, 71, 102, 123, 299};
        for (int i = 0; i < 5; ++i)
            f.ListView1->header()->resizeSection(i, widths[i]);
    }

    std::unique_ptr<TForm1> form_;
};

}  // namespace

TEST_F(SettingsWindowTest, GoldenFileFromKnownWindowState) {
    SetWindowState(*form_);
    vctest::TestDir dir;
    const QString path = SettingsFilePath(QString::fromStdString(dir.path()));
    ASSERT_TRUE(WriteSettingsFile(path, ReadSettingsFromWindow(form_.get())));
    // Each key is written with CRLF line ends, and true is written as -1. For example, DelByEncode
    // true gives delbyencode=-1, and the descending sort gives Sortindicator=2.
    EXPECT_EQ(vctest::readFile(dir.file("Veltrocase.ini")),
              "Top=40\r\nLeft=-12\r\nWidth=1200\r\nHeight=800\r\n"
              "Lastdir1=/srv/data/Projekte 2024\r\n"
              "splpos=250\r\ndelbyencode=-1\r\ndelbydecode=0\r\n"
              "Sortcolum=3\r\nSortindicator=2\r\n"
              "Col0=310\r\nCol1=71\r\nCol2=102\r\nCol3=123\r\nCol4=299\r\n");
}

TEST_F(SettingsWindowTest, FileReadIntoAFreshWindowRestoresIt) {
    SetWindowState(*form_);
    // Bounds that lie on the screen open as they were stored.
    form_->setGeometry(12, 40, 500, 400);
    vctest::TestDir dir;
    const QString path = SettingsFilePath(QString::fromStdString(dir.path()));
    ASSERT_TRUE(WriteSettingsFile(path, ReadSettingsFromWindow(form_.get())));
    // Cleared so the checks below show that reading the file set it back to true.
    DelByEncode = false;

    TForm1 fresh;
    fresh.show();
    SettingsState state = LayoutSettings();
    ASSERT_EQ(ReadSettingsFile(path, 3840, state), SettingsReadResult::Read);
    ApplySettingsToWindow(&fresh, state);
    EXPECT_EQ(fresh.geometry(), QRect(12, 40, 500, 400));
    EXPECT_EQ(LastDir, "/srv/data/Projekte 2024");
    EXPECT_EQ(fresh.SplitterPosition(), 250);
    EXPECT_TRUE(DelByEncode);
    EXPECT_FALSE(DelByDecode);
    EXPECT_EQ(ListSortState(fresh.ListView1), (SortState{3, SortDescending}));
    const int widths[] = {310, 71, 102, 123, 299};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fresh.ListView1->header()->sectionSize(i), widths[i]) << i;

    // Without a bound tree the start folder is what the next write keeps.
    EXPECT_EQ(ReadSettingsFromWindow(&fresh).LastDir, "/srv/data/Projekte 2024");
}

TEST_F(SettingsWindowTest, StoredIndicatorZeroLeavesTheListUnsorted) {
    // Column 2 is stored, but indicator 0 still yields SortNone. Writing the settings then drops
    // both keys instead of keeping the column alone.
    const SettingsState state = ParseSettings("Sortcolum=2\r\nSortindicator=0\r\n", 1920);
    ApplySettingsToWindow(form_.get(), state);
    EXPECT_EQ(ListSortState(form_->ListView1).direction, SortNone);
    const QByteArray written = FormatSettings(ReadSettingsFromWindow(form_.get()));
    EXPECT_FALSE(written.contains("Sortcolum"));
    EXPECT_FALSE(written.contains("Sortindicator"));
}

TEST_F(SettingsWindowTest, NoFileKeepsTheLayoutValues) {
    vctest::TestDir dir;
    SettingsState state = LayoutSettings();
    ASSERT_EQ(ReadSettingsFile(SettingsFilePath(QString::fromStdString(dir.path())), 1920, state),
              SettingsReadResult::Missing);
    // What a window that read no file would write is its layout, as LayoutSettings says.
    const SettingsState fromWindow = ReadSettingsFromWindow(form_.get());
    const SettingsState layout = LayoutSettings();
    EXPECT_EQ(fromWindow.Left, layout.Left);
    EXPECT_EQ(fromWindow.Top, layout.Top);
    EXPECT_EQ(fromWindow.Width, layout.Width);
    EXPECT_EQ(fromWindow.Height, layout.Height);
    EXPECT_EQ(fromWindow.SplitterPos, layout.SplitterPos);
    EXPECT_EQ(fromWindow.SortColumn, layout.SortColumn);
    EXPECT_EQ(fromWindow.SortIndicator, layout.SortIndicator);
    EXPECT_EQ(fromWindow.ColWidths, layout.ColWidths);
    // Empty because SetUp cleared LastDir and no file was read.
    EXPECT_TRUE(fromWindow.LastDir.isEmpty());
}
