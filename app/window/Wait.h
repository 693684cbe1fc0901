#pragma once
// The wait box shown while the program starts: a borderless sky-blue box on top of the
// main window with one centred text.
#include <QLabel>
#include <QPointer>
#include <QWidget>

class TWait1 : public QWidget {
    Q_OBJECT
public:
    explicit TWait1(QWidget* owner);

    QLabel* Label1 = nullptr;

    void FormCreate();
    // Puts the box in the middle of its owner (or of the screen without one), wholly on the
    // screen.
    void CentreOnOwner();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPointer<QWidget> owner_;
};

// The wait box of the start, or none; closing it frees it.
extern QPointer<TWait1> Wait1;
