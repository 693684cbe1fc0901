#pragma once
// A status bar of fixed-width text panels.
#include <QLabel>
#include <QList>
#include <QStatusBar>

class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    // One panel per width, left to right.
    TStatusBar(const QList<int>& panelWidths, QWidget* parent = nullptr);

    int PanelCount() const { return static_cast<int>(panels_.size()); }
    // Text of panel i; empty for a panel that does not exist.
    QString PanelText(int i) const;
    // Sets the text of panel i; nothing for a panel that does not exist.
    void SetPanelText(int i, const QString& text);
    QLabel* Panel(int i) const { return i >= 0 && i < PanelCount() ? panels_[i] : nullptr; }

private:
    QList<QLabel*> panels_;
};
