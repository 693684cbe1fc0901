#include "app/window/StatusBar.h"

namespace {

// A panel that asks for its design width but gives way when the window is narrower.
class PanelLabel : public QLabel {
public:
    PanelLabel(int width, QWidget* parent) : QLabel(parent), width_(width) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        setMaximumWidth(width);
        setTextFormat(Qt::PlainText);  // names and messages shown as they are, never as markup
    }
    QSize sizeHint() const override { return {width_, QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

private:
    int width_;
};

}  // namespace

TStatusBar::TStatusBar(const QList<int>& panelWidths, QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(true);
    for (int i = 0; i < panelWidths.size(); ++i) {
        auto* panel = new PanelLabel(panelWidths[i], this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        addWidget(panel);
        panels_.append(panel);
    }
}

QString TStatusBar::PanelText(int i) const {
    return Panel(i) ? Panel(i)->text() : QString();
}

void TStatusBar::SetPanelText(int i, const QString& text) {
    if (QLabel* panel = Panel(i)) panel->setText(text);
}
