// The engine's progress bar over a widget: 64-bit positions beyond the int range, clamping
// within Min..Max, a widget that is not repainted at every block, and labels that show file
// names as plain text.
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include "app/batch/EventPace.h"
#include "app/batch/ProgressAdapter.h"

namespace {

TEST(BatchProgress, LargePositionsAreScaledToTheWidget) {
    const int64_t gib = int64_t(1) << 30;
    struct Case {
        int64_t max, position;
        int widget;
    };
    const Case cases[] = {
        {4 * 3 * gib, 0, 0},
        {4 * 3 * gib, 6 * gib, ProgressBarAdapter::WidgetRange / 2},
        {4 * 3 * gib, 12 * gib, ProgressBarAdapter::WidgetRange},
        {4 * 3 * gib, 3 * gib, ProgressBarAdapter::WidgetRange / 4},
        {3, 98304, ProgressBarAdapter::WidgetRange},  // a 1-byte file's wipe: held at the maximum
        {0, 10, 0},                                    // an empty batch shows nothing
        {int64_t(1) << 62, int64_t(1) << 61, ProgressBarAdapter::WidgetRange / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.max << " " << c.position);
        QProgressBar widget;
        ProgressBarAdapter bar(&widget);
        bar.SetMin(0);
        bar.SetMax(c.max);
        bar.SetPosition(c.position);
        EXPECT_TRUE(QTest::qWaitFor([&] { return widget.value() == c.widget; }, 1000)) << widget.value();
        EXPECT_EQ(bar.Position(), std::min(c.position, c.max));
        EXPECT_EQ(bar.Max(), c.max);
    }
}

TEST(BatchProgress, PositionStaysWithinTheLimits) {
    QProgressBar widget;
    ProgressBarAdapter bar(&widget);
    bar.SetMax(1000);
    bar.SetPosition(-5);
    EXPECT_EQ(bar.Position(), 0);
    bar.SetPosition(800);
    bar.SetMax(500);  // a smaller maximum takes the position with it
    EXPECT_EQ(bar.Position(), 500);
    EXPECT_EQ(widget.value(), ProgressBarAdapter::WidgetRange);
}

// A run of many quick blocks, with the events processed after each as a run does: the widget
// takes a value at most once per interval (and its ends at once), and ends showing the last
// position.
TEST(BatchProgress, QuickBlocksDoNotRepaintTheWidgetEachTime) {
    QProgressBar widget;
    widget.show();
    ProgressBarAdapter bar(&widget);
    int taken = 0;
    QObject::connect(&widget, &QProgressBar::valueChanged, [&] { ++taken; });
    const int64_t blocks = 20000;
    bar.SetMin(0);
    bar.SetMax(blocks * 32768);
    QElapsedTimer clock;
    clock.start();
    for (int64_t b = 1; b < blocks; ++b) {
        bar.SetPosition(b * 32768);
        QCoreApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(taken, elapsed / ProgressBarAdapter::ShowInterval + 2) << elapsed << " ms";
    EXPECT_EQ(bar.Position(), (blocks - 1) * 32768);
    const int last = ProgressBarAdapter::ScaledValue(0, blocks * 32768, (blocks - 1) * 32768);
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget.value() == last; }, 1000)) << widget.value();
    // The end of the range is shown at once.
    bar.SetPosition(blocks * 32768);
    EXPECT_EQ(widget.value(), ProgressBarAdapter::WidgetRange);
    bar.SetPosition(0);
    EXPECT_EQ(widget.value(), 0);
}

// A bar that counts its paints.
class CountingBar : public QProgressBar {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* e) override {
        ++paints;
        QProgressBar::paintEvent(e);
    }
};

// The bar takes its values at once but paints only when the event loop runs, once for all the
// values it took meanwhile.
TEST(BatchProgress, TheWidgetPaintsThroughTheEventLoop) {
    CountingBar widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();
    ProgressBarAdapter bar(&widget);
    bar.SetMax(1000);
    QCoreApplication::processEvents();
    const int before = widget.paints;
    for (int round = 0; round < 50; ++round) {
        bar.SetPosition(1000);  // the ends go to the widget at once
        EXPECT_EQ(widget.value(), ProgressBarAdapter::WidgetRange);
        bar.SetPosition(0);
        EXPECT_EQ(widget.value(), 0);
    }
    bar.SetPosition(1000);
    EXPECT_EQ(widget.paints, before);
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget.paints > before; }, 1000));
    EXPECT_LE(widget.paints, before + 2);
}

// The engine's requests for events are served at most once per pace.
TEST(BatchProgress, EngineEventPointsAreServedAtAPace) {
    int served = 0;
    QTimer counter;
    counter.setInterval(0);
    QObject::connect(&counter, &QTimer::timeout, [&] { ++served; });
    counter.start();
    QTest::qWait(EventPace + 5);  // the pace of earlier requests is over
    QElapsedTimer clock;
    clock.start();
    int turns = 0;
    ProcessEventsPaced();
    const int first = served;
    EXPECT_GE(first, 1);
    while (clock.elapsed() < EventPace / 2) {
        ProcessEventsPaced();
        ++turns;
    }
    if (clock.elapsed() < EventPace) {
        EXPECT_EQ(served, first) << turns << " requests";
    }
    QTest::qWait(EventPace + 5);
    const int later = served;
    ProcessEventsPaced();
    EXPECT_GT(served, later);
}

TEST(BatchProgress, LabelShowsPlainText) {
    QLabel label;
    LabelAdapter adapter(&label);
    adapter.SetCaption("Encoding \"<b>a&amp;b</b>.txt\"...");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(label.text(), QString::fromUtf8("Encoding \"<b>a&amp;b</b>.txt\"..."));
}

}  // namespace
