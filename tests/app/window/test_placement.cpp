// Where the program's windows open: each one wholly on the screen, centred on the main window
// or on the screen, the main window with its whole frame; and the folder tree draws its
// folders with the list's folder picture.
#include "app/batch/changepwd.h"
#include "app/config/WindowPlacement.h"
#include "app/window/ImageList.h"
#include "app/window/Unit1.h"
#include "app/window/Wait.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTreeView>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The available geometry leaves out panels, so wholly on the screen also means clear of them.
QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Centres no further apart than rounding allows.
void ExpectCentredOn(const QRect& inner, const QRect& outer) {
    // Halving an odd difference rounds, so the centres may be one pixel apart on each axis, two in
    // all.
    EXPECT_LE((inner.center() - outer.center()).manhattanLength(), 2)
        << inner.x() << "," << inner.y() << " " << inner.width() << "x" << inner.height() << " on "
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
}

}  // namespace

TEST(WindowPlacement, CentredThenMovedOntoTheScreen) {
    struct Case {
        const char* name;
        QSize frame;
        QRect area;
        QRect screen;
        QPoint expected;
    };
    const QRect screen(0, 0, 1280, 800);
    const QRect belowPanel(0, 30, 1280, 770);
    // On 1280x800 a 366x226 frame lands at x = (1280 - 366) / 2 = 457, y = (800 - 226) / 2 = 287.
    // Centred on the low window, y = 500 + 187 = 687 and the bottom reaches 913, past 800, so y
    // becomes 800 - 226 = 574. Off the left edge, x = -900 + 217 = -683 is raised to 0. A frame
    // larger than the screen goes to its top left corner.
    const std::vector<Case> cases = {
        {"centred on the screen", {366, 226}, screen, screen, {457, 287}},
        {"centred on a window inside", {200, 100}, {100, 100, 400, 300}, screen, {200, 200}},
        {"window low on the screen", {366, 226}, {100, 500, 1000, 600}, screen, {417, 574}},
        {"window off the left edge", {366, 226}, {-900, 100, 800, 600}, screen, {0, 287}},
        {"window above a top panel", {366, 226}, {0, -400, 1280, 600}, belowPanel, {457, 30}},
        {"larger than the screen", {2000, 1000}, screen, screen, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CentredWithin(c.frame, c.area, c.screen), c.expected);
    }
}

TEST(WindowPlacement, BoundsFittedToTheScreensFreeArea) {
    struct Case {
        const char* name;
        QRect bounds;
        QRect area;
        QRect expected;
    };
    const QRect small(0, 0, 1024, 738);         // 1024 x 768 with a 30 px panel at the bottom
    const QRect belowPanel(0, 30, 1024, 738);   // the same panel at the top
    const QRect leftScreen(-1280, 0, 1280, 1024);  // a screen left of the primary one
    // Bounds are first shrunk, then moved: 1280x867 becomes 1024x738 at 0,0. The box at 600,500
    // sized 600x400 ends at 1200 and 900, so it moves to 1024 - 600 = 424 and 738 - 400 = 338. An
    // empty area returns the bounds unchanged.
    const std::vector<Case> cases = {
        {"from a larger screen", {283, 110, 1280, 867}, small, {0, 0, 1024, 738}},
        {"wider only", {100, 50, 1280, 600}, small, {0, 50, 1024, 600}},
        {"lies on it: as stored", {20, 10, 700, 500}, small, {20, 10, 700, 500}},
        {"fills it exactly", {0, 0, 1024, 738}, small, {0, 0, 1024, 738}},
        {"past the right and lower edges", {600, 500, 600, 400}, small, {424, 338, 600, 400}},
        {"under a top panel", {10, 0, 600, 400}, belowPanel, {10, 30, 600, 400}},
        {"on a screen left of the primary one", {-1200, 40, 1000, 700}, leftScreen,
         {-1200, 40, 1000, 700}},
        {"off to the left", {-900, 40, 600, 400}, small, {0, 40, 600, 400}},
        {"no screen", {283, 110, 1280, 867}, QRect(), {283, 110, 1280, 867}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FittedWithin(c.bounds, c.area), c.expected);
    }
}

TEST(WindowPlacement, StoredBoundsOpenWithTheWholeFrameOnTheScreen) {
    struct Case {
        const char* name;
        QRect stored;                    // the window's own area, without its frame
        std::optional<QMargins> frame;   // none: not known yet
        QRect area;
        QRect expected;
    };
    // Margins are left 1, top 20, right 1, bottom 5.
    const QMargins titled(1, 20, 1, 5);           // a title bar of 20 px, thin borders
    const QRect small(0, 0, 1024, 768);
    const QRect full(0, 0, 1920, 1080);
    const QRect belowPanel(0, 30, 1024, 738);     // a 30 px panel at the top
    const QRect leftScreen(-1280, 0, 1280, 1024);  // a screen left of the primary one
    // The layout's bounds, where a start without settings opens.
    const QRect layout(381, 340, 1301, 714);
    // With a known frame the own area plus margins must fit: on 1024x768 that leaves 1022x743 at
    // 1,20, and an area at x 500 whose frame would reach 1101 moves to 1024 - 1 - 600 = 423. With
    // the frame unknown, stored bounds that lie on the screen stay; others give way to the
    // layout's bounds fitted: 1301 wide becomes 1024 at x 0, and 340 + 714 = 1054 runs past 768,
    // so y becomes 54.
    const std::vector<Case> cases = {
        {"1800x1000 at 1500,900 on 1024x768", {1500, 900, 1800, 1000}, titled, small,
         {1, 20, 1022, 743}},
        {"2500x1400 on 1920x1080", {0, 0, 2500, 1400}, titled, full, {1, 20, 1918, 1055}},
        {"own area fills the screen, title bar above it", small, titled, small,
         {1, 20, 1022, 743}},
        {"title bar under a top panel", {100, 30, 600, 400}, titled, belowPanel,
         {100, 50, 600, 400}},
        {"frame past the right edge", {500, 100, 600, 400}, titled, small, {423, 100, 600, 400}},
        {"frame lies on it: as stored", {100, 100, 600, 400}, titled, small, {100, 100, 600, 400}},
        {"on a screen left of the primary one", {-1200, 60, 1000, 700}, titled, leftScreen,
         {-1200, 60, 1000, 700}},
        {"a window without a frame", {100, 50, 1280, 600}, QMargins(), small, {0, 50, 1024, 600}},
        {"frame not yet known, lies on it: as stored", {20, 10, 700, 500}, std::nullopt, small,
         {20, 10, 700, 500}},
        {"frame not yet known, from a larger screen", {1500, 900, 1800, 1000}, std::nullopt,
         small, {0, 54, 1024, 714}},
        {"frame not yet known, past the right edge", {500, 100, 600, 400}, std::nullopt, small,
         {0, 54, 1024, 714}},
        {"no screen", {283, 110, 1280, 867}, std::nullopt, QRect(), {283, 110, 1280, 867}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QRect opened = OpeningBounds(c.stored, c.frame, c.area, layout, c.area);
        EXPECT_EQ(opened, c.expected);
        // Whenever the frame is known and there is a screen, the opened area together with its
        // frame lies wholly on that screen.
        if (c.frame && !c.area.isEmpty()) {
            EXPECT_TRUE(c.area.contains(opened.marginsAdded(*c.frame)));
        }
    }
}

TEST(WindowPlacement, ChangePasswordDialogIsCentredOnTheMainWindow) {
    TForm1 form;
    const QRect screen = Screen();
    // The main window leaves 20 px at the left and top and 40 px at the right and bottom, so a
    // dialog centred on it fits on the screen.
    form.setGeometry(screen.x() + 20, screen.y() + 20, screen.width() - 60, screen.height() - 60);
    form.show();
    TPwdchange dialog(&form, {});
    dialog.show();
    ExpectCentredOn(dialog.frameGeometry(), form.frameGeometry());
    EXPECT_TRUE(screen.contains(dialog.frameGeometry()));
}

TEST(WindowPlacement, WaitBoxIsCentredOnTheMainWindowAndWhollyOnTheScreen) {
    const QRect screen = Screen();
    TForm1 form;
    form.setGeometry(screen.x() + 10, screen.y() + 10, 600, 400);
    {
        TWait1 box(&form);
        box.show();
        ExpectCentredOn(box.frameGeometry(), form.frameGeometry());
    }
    // A main window that reaches past the screen's lower right corner.
    form.setGeometry(screen.right() - 300, screen.bottom() - 150, 800, 600);
    TWait1 box(&form);
    box.show();
    EXPECT_TRUE(screen.contains(box.frameGeometry()))
        << box.x() << "," << box.y() << " on " << screen.width() << "x" << screen.height();
}

TEST(WindowPlacement, FolderTreeDrawsFoldersLikeTheList) {
    TForm1 form;
    QAbstractItemModel* tree = form.ShellTreeView1->model();
    // The tree needs at least one row before index 0 can be read.
    ASSERT_GT(tree->rowCount(), 0);
    const QIcon icon = tree->data(tree->index(0, 0), Qt::DecorationRole).value<QIcon>();
    const QImage drawn = icon.pixmap(16, 16).toImage();
    EXPECT_FALSE(drawn.isNull());
    // QIcon has no equality operator, so both icons are compared as 16x16 images, pixel by pixel.
    EXPECT_EQ(drawn, form.ImageList1->Icon(Img::Folder).pixmap(16, 16).toImage());
}
