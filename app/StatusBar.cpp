/*
 * Builds a status bar with one sunken, fixed-width label panel for each given width, in order. The
 * panel text can be selected with the mouse. PanelText and SetPanelText reach panels by index
 * through Panel and do nothing when Panel returns null.
 */
#include "app/StatusBar.h"

TStatusBar::TStatusBar(const QList<int>& panelWidths, QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(true);
    for (int i = 0; i < panelWidths.size(); ++i) {
        auto* panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(i));
        panel->setFrameShape(QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setMinimumWidth(0);
        // A fixed width stops the panel from growing or shrinking with its text.
        panel->setFixedWidth(panelWidths[i]);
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
