/*
 * Keeps 64-bit min, max and position, scales them to the widget's 0..100000 range and throttles
 * widget updates with an elapsed timer and a one-shot timer that shows a held-back value later.
 */
#include "app/batch/ProgressAdapter.h"

#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <algorithm>

ProgressBarAdapter::ProgressBarAdapter(QProgressBar* bar) : bar_(bar) {
    bar_->setRange(0, WidgetRange);
    later_.setSingleShot(true);
    QObject::connect(&later_, &QTimer::timeout, [this] { Put(); });
    Show(true);
}

void ProgressBarAdapter::SetMin(int64_t value) {
    min_ = value;
    // Max is raised to the new min so the range never inverts; SetMax lowers min likewise.
    if (max_ < min_) max_ = min_;
    position_ = std::clamp(position_, min_, max_);
    Show(true);
}

void ProgressBarAdapter::SetMax(int64_t value) {
    max_ = value;
    if (min_ > max_) min_ = max_;
    position_ = std::clamp(position_, min_, max_);
    Show(true);
}

void ProgressBarAdapter::SetPosition(int64_t value) {
    position_ = std::clamp(value, min_, max_);
    Show();
}

int ProgressBarAdapter::ScaledValue(int64_t min, int64_t max, int64_t position) {
    if (max <= min) return 0;
    // Example: range 0..4000 at 1000 gives 0.25, shown as 25000; an empty range shows 0.
    const long double part = static_cast<long double>(std::clamp(position, min, max) - min) /
                             static_cast<long double>(max - min);
    return static_cast<int>(part * WidgetRange + 0.5L);
}

void ProgressBarAdapter::Show(bool now) {
    const int value = ScaledValue(min_, max_, position_);
    // An unchanged value drops any pending show.
    if (value == bar_->value()) {
        later_.stop();
        return;
    }
    if (now || value == 0 || value == WidgetRange || !shown_.isValid() || shown_.elapsed() >= ShowInterval) {
        Put();
        return;
    }
    // Otherwise one pending timer fires for the rest of the interval, at least 1 ms; later calls
    // leave it running.
    if (!later_.isActive()) later_.start(int(std::max<qint64>(1, ShowInterval - shown_.elapsed())));
}

void ProgressBarAdapter::Put() {
    later_.stop();
    // A progress bar paints itself at once when its value changes; the value goes in while the
    // bar's updates are held, and the paint is left to the event loop.
    const bool held = !bar_->updatesEnabled();
    // Updates already held by a caller stay held.
    if (!held) bar_->setUpdatesEnabled(false);
    bar_->setValue(ScaledValue(min_, max_, position_));
    if (!held) bar_->setUpdatesEnabled(true);
    shown_.start();
}

LabelAdapter::LabelAdapter(QLabel* label) : label_(label) {
    label_->setTextFormat(Qt::PlainText);
}

void LabelAdapter::SetCaption(const std::string& text) {
    label_->setText(QString::fromStdString(text));
}
