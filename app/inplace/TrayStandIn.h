#pragma once
// A small window in place of the tray icon: where no system tray exists, and whenever the
// open-in-place cycle needs the user to say when the file is done. It shows the tray icon's
// hint, an optional message, the Close item and, when asked for, a Further button that tells
// the cycle the user has finished with the file.
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

class TrayStandIn : public QWidget {
    Q_OBJECT
public:
    explicit TrayStandIn(QWidget* parent = nullptr);

    void SetHint(const QString& hint);
    void SetCloseText(const QString& text);
    void SetConfirmText(const QString& text);
    // An empty message hides the message line.
    void SetMessage(const QString& message);
    void SetConfirmVisible(bool visible);

    QString Hint() const;
    QString Message() const;
    QPushButton* CloseButton() const { return close_; }
    QPushButton* ConfirmButton() const { return confirm_; }

signals:
    // The Close item was chosen (also by the window's close box).
    void closeRequested();
    // Further: the user is done with the file in the other program.
    void confirmed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* hint_;
    QLabel* message_;
    QPushButton* confirm_;
    QPushButton* close_;
};
