#pragma once
// The engine's progress bar and label over Qt widgets. The adapter keeps the 64-bit values
// the engine works with and shows them scaled to the widget's int range, so a batch of many
// gigabytes (four times its size when the sources are replaced) still moves the bar evenly.
// The widget takes a new value at most every ShowInterval, at once for its two ends and for a
// new range; a value held back is shown when the interval is over. The widget is never
// painted at once: it is marked for the event loop's next paint. (A run moves its bars at
// every 32 KiB block: a bar that painted every one made a run in the window many times slower
// than its reads and writes.)
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <string>

#include "engine/Hooks.h"

class QLabel;
class QProgressBar;

class ProgressBarAdapter : public ProgressBar {
public:
    // The widget's range while it is driven by the adapter.
    static constexpr int WidgetRange = 100000;
    // The least time between two values the widget takes in the middle of its range.
    static constexpr int ShowInterval = 40;  // ms

    explicit ProgressBarAdapter(QProgressBar* bar);

    // Positions stay within Min..Max, as the widget shows them.
    void SetMin(int64_t value) override;
    void SetMax(int64_t value) override;
    void SetPosition(int64_t value) override;
    int64_t Min() const override { return min_; }
    int64_t Max() const override { return max_; }
    int64_t Position() const override { return position_; }

    // The widget value that stands for position within min..max.
    static int ScaledValue(int64_t min, int64_t max, int64_t position);

private:
    // Gives the widget the present position: now, or once the interval is over.
    void Show(bool now = false);
    void Put();

    QProgressBar* bar_;
    int64_t min_ = 0;
    int64_t max_ = 100;
    int64_t position_ = 0;
    QElapsedTimer shown_;  // since the widget took its last value
    QTimer later_;         // shows a value that was held back
};

class LabelAdapter : public Label {
public:
    explicit LabelAdapter(QLabel* label);
    // Shown as plain text: a file name is never read as markup.
    void SetCaption(const std::string& text) override;

private:
    QLabel* label_;
};
