#include "app/batch/BatchBar.h"

#include <QPainter>

BatchBar::BatchBar(QWidget* parent) : QProgressBar(parent) {
    QFont f = font();
    f.setBold(true);
    setFont(f);
    setTextVisible(true);
    // The bar fills all of itself: nothing beneath it needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void BatchBar::SetGrooveColour(const QColor& c) { groove_ = c; update(); }
void BatchBar::SetProgressColour(const QColor& c) { progress_ = c; update(); }
void BatchBar::SetSecondProgressColour(const QColor& c) { second_ = c; update(); }
void BatchBar::SetProgressTextColour(const QColor& c) { textColour_ = c; update(); }

void BatchBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    // A thin margin keeps two bars stacked on each other apart.
    const QRect r = rect().adjusted(0, 2, 0, -2);
    // The groove is the bar colour laid thinly over the window background.
    QColor groove = groove_;
    groove.setAlpha(56);
    p.fillRect(r, groove);

    const int span = maximum() - minimum();
    const double part = span > 0 ? double(value() - minimum()) / span : 0.0;
    const int w = int(r.width() * part + 0.5);
    const QRect done(r.left(), r.top(), w, r.height());
    p.fillRect(done, progress_);

    const QString text = QStringLiteral("%1%").arg(int(part * 100.0));
    p.setFont(font());
    p.setClipRect(QRect(r.left() + w, r.top(), r.width() - w, r.height()));
    p.setPen(textColour_);
    p.drawText(r, Qt::AlignCenter, text);
    p.setClipRect(done);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}
