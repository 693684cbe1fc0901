/*
 * Builds the start's wait box: a frameless, always-on-top window that never takes focus and frees
 * itself when closed. Each time it is shown it centres itself on its owner. Its Cancel button
 * stays hidden until ShowCancel gives it an action; an empty action hides it again.
 */
#include "app/window/Wait.h"

#include <QCloseEvent>

#include "app/config/LangTable.h"
#include "app/config/WindowPlacement.h"

// Turns null once the box has been deleted on close, so callers test it before each use.
QPointer<TWait1> Wait1;

TWait1::TWait1(QWidget* owner)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                         Qt::WindowDoesNotAcceptFocus),
      owner_(owner) {
    setObjectName(QStringLiteral("Wait1"));
    // Together with closeEvent's accept, closing the box deletes it.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(366, 226);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(166, 202, 240));
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 64, 338, 64);
    Label1->setAlignment(Qt::AlignCenter);
    Label1->setWordWrap(true);
    QFont font = Label1->font();
    font.setBold(true);
    font.setPixelSize(17);
    Label1->setFont(font);

    CancelButton = new QPushButton(LangText(22), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(145, 160, 75, 25);
    CancelButton->setFocusPolicy(Qt::NoFocus);
    CancelButton->hide();
    // onCancel_ is read at click time, so a later ShowCancel replaces the action; when it is
    // empty, a click does nothing.
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    FormCreate();
}

void TWait1::FormCreate() {
    setWindowTitle(LangText(85));
}

void TWait1::CentreOnOwner() { CentreWindowOn(this, owner_); }

void TWait1::ShowCancel(const std::function<void()>& onCancel) {
    onCancel_ = onCancel;
    CancelButton->setText(LangText(22));
    CancelButton->setVisible(bool(onCancel));
}

void TWait1::showEvent(QShowEvent* event) {
    // Runs on every show, so the box is placed again each time it appears.
    CentreOnOwner();
    QWidget::showEvent(event);
}

void TWait1::closeEvent(QCloseEvent* event) {
    event->accept();  // WA_DeleteOnClose frees the box
}
