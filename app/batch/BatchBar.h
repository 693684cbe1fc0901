#pragma once
// The progress bar of the batch dialogs: a flat bar without bevel or scale ticks, the groove
// and the progress in the dialogs' green, and the percentage in bold on top. The text is
// drawn in the bar colour over the groove and in white over the progress, so it stays
// readable at every position.
#include <QColor>
#include <QProgressBar>

class BatchBar : public QProgressBar {
    Q_OBJECT
public:
    // 438309 as a colour value: red 37, green 176, blue 6.
    static QColor DefaultColour() { return QColor(37, 176, 6); }

    explicit BatchBar(QWidget* parent = nullptr);

    void SetGrooveColour(const QColor& c);
    void SetProgressColour(const QColor& c);
    void SetSecondProgressColour(const QColor& c);
    void SetProgressTextColour(const QColor& c);
    QColor GrooveColour() const { return groove_; }
    QColor ProgressColour() const { return progress_; }
    QColor SecondProgressColour() const { return second_; }
    QColor ProgressTextColour() const { return textColour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor groove_ = DefaultColour();
    QColor progress_ = DefaultColour();
    QColor second_ = DefaultColour();
    QColor textColour_ = DefaultColour();
};
