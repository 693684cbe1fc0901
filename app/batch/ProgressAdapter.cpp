#include "app/batch/ProgressAdapter.h"

#include <QLabel>
#include <QProgressBar>
#include <QString>
#include <algorithm>

ProgressBarAdapter::ProgressBarAdapter(QProgressBar* bar) : bar_(bar) {
    bar_->setRange(0, WidgetRange);
    Show();
}

void ProgressBarAdapter::SetMin(int64_t value) {
    min_ = value;
    if (max_ < min_) max_ = min_;
    position_ = std::clamp(position_, min_, max_);
    Show();
}

void ProgressBarAdapter::SetMax(int64_t value) {
    max_ = value;
    if (min_ > max_) min_ = max_;
    position_ = std::clamp(position_, min_, max_);
    Show();
}

void ProgressBarAdapter::SetPosition(int64_t value) {
    position_ = std::clamp(value, min_, max_);
    Show();
}

int ProgressBarAdapter::ScaledValue(int64_t min, int64_t max, int64_t position) {
    if (max <= min) return 0;
    const long double part = static_cast<long double>(std::clamp(position, min, max) - min) /
                             static_cast<long double>(max - min);
    return static_cast<int>(part * WidgetRange + 0.5L);
}

void ProgressBarAdapter::Show() {
    bar_->setValue(ScaledValue(min_, max_, position_));
}

LabelAdapter::LabelAdapter(QLabel* label) : label_(label) {
    label_->setTextFormat(Qt::PlainText);
}

void LabelAdapter::SetCaption(const std::string& text) {
    label_->setText(QString::fromStdString(text));
}
