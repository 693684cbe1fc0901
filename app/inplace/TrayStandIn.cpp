/*
 * Builds a top-level window with a bold hint line, a word-wrapped, selectable message line and a
 * right-aligned row holding the Further and Close buttons, and turns their clicks into the
 * confirmed and closeRequested signals. The setters change texts and visibility and resize the
 * window to fit, and the hint also serves as the window title. The window's own close box never
 * closes it: the close is refused and reported as closeRequested, so the owner alone decides when
 * the window goes.
 */
#include "app/inplace/TrayStandIn.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TrayStandIn::TrayStandIn(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TrayStandIn"));
    auto* layout = new QVBoxLayout(this);
    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("standInHint"));
    QFont bold = hint_->font();
    bold.setBold(true);
    hint_->setFont(bold);
    // Plain text, so markup in the hint is shown as written and not rendered.
    hint_->setTextFormat(Qt::PlainText);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("standInMessage"));
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Stays hidden until SetMessage gets a non-empty text.
    message_->hide();
    confirm_ = new QPushButton(this);
    confirm_->setObjectName(QStringLiteral("standInFurther"));
    // Stays hidden until SetConfirmVisible(true).
    confirm_->hide();
    close_ = new QPushButton(this);
    close_->setObjectName(QStringLiteral("standInClose"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    buttons->addWidget(close_);
    layout->addWidget(hint_);
    layout->addWidget(message_);
    layout->addLayout(buttons);
    setMinimumWidth(480);
    connect(close_, &QPushButton::clicked, this, &TrayStandIn::closeRequested);
    connect(confirm_, &QPushButton::clicked, this, &TrayStandIn::confirmed);
}

void TrayStandIn::SetHint(const QString& hint) {
    hint_->setText(hint);
    // The hint is also the title, so the window reads the same in a taskbar.
    setWindowTitle(hint);
}

void TrayStandIn::SetCloseText(const QString& text) { close_->setText(text); }
void TrayStandIn::SetConfirmText(const QString& text) { confirm_->setText(text); }

void TrayStandIn::SetMessage(const QString& message) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
    // The window is resized after the line is shown or hidden, so it grows or shrinks to fit.
    adjustSize();
}

void TrayStandIn::SetConfirmVisible(bool visible) {
    confirm_->setVisible(visible);
    adjustSize();
}

QString TrayStandIn::Hint() const { return hint_->text(); }
QString TrayStandIn::Message() const { return message_->text(); }

void TrayStandIn::closeEvent(QCloseEvent* event) {
    // The window goes away only with the cycle; its close box asks like the Close item.
    event->ignore();
    emit closeRequested();
}
