#pragma once
// The wait box shown while the program starts: a borderless sky-blue box on top of the
// main window with one centred text. While the update check runs it also has a Cancel
// button.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>

class TWait1 : public QWidget {
    Q_OBJECT
public:
    explicit TWait1(QWidget* owner);

    QLabel* Label1 = nullptr;
    // Hidden until ShowCancel.
    QPushButton* CancelButton = nullptr;

    void FormCreate();
    // Puts the box in the middle of its owner (or of the screen without one), wholly on the
    // screen.
    void CentreOnOwner();
    // Shows the Cancel button, which calls onCancel when pressed; an empty one hides it.
    void ShowCancel(const std::function<void()>& onCancel);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> owner_;
    std::function<void()> onCancel_;
};

// The wait box of the start, or none; closing it frees it.
extern QPointer<TWait1> Wait1;
