#pragma once
// Drives a running open-in-place cycle the way a user would: a timer looks at the windows
// every few milliseconds and runs the script's next step once its condition holds. Message
// windows of the cycle are read and acknowledged on the way.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/inplace/OpenInPlace.h"
#include "app/inplace/TrayStandIn.h"
#include "app/batch/pwd.h"
#include "engine/Hooks.h"

namespace vctest {

struct Step {
    std::string name;
    std::function<bool()> when;
    std::function<void()> then;
};

class CycleDriver {
public:
    explicit CycleDriver(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(10);
        clock_.start();
    }
    ~CycleDriver() { timer_.stop(); }

    // Texts of the cycle's message windows, in order, and where each was shown.
    const std::vector<std::string>& Messages() const { return messages_; }
    const std::vector<QRect>& MessagePlaces() const { return places_; }
    // Names of the steps that never ran.
    std::vector<std::string> Pending() const {
        std::vector<std::string> out;
        for (size_t i = next_; i < steps_.size(); ++i) out.push_back(steps_[i].name);
        return out;
    }

private:
    void Tick() {
        if (busy_) return;
        busy_ = true;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (box && box->isVisible() && box->objectName() == QLatin1String("inPlaceMessage") &&
                !answered_.contains(box)) {
                answered_.append(box);
                messages_.push_back(box->text().toStdString());
                places_.push_back(box->frameGeometry());
                QMetaObject::invokeMethod(box, [box] { box->accept(); }, Qt::QueuedConnection);
            }
        }
        if (next_ < steps_.size() && steps_[next_].when()) {
            const size_t i = next_++;
            steps_[i].then();
        }
        // A safety net for a cycle that went astray: end every wait so the test can report.
        if (clock_.elapsed() > 90000 && !gaveUp_) {
            gaveUp_ = true;
            CancelFlag = 1;
            if (getpwd) getpwd->reject();
        }
        busy_ = false;
    }

    std::vector<Step> steps_;
    size_t next_ = 0;
    QTimer timer_;
    QElapsedTimer clock_;
    bool busy_ = false, gaveUp_ = false;
    QList<QPointer<QMessageBox>> answered_;
    std::vector<std::string> messages_;
    std::vector<QRect> places_;
};

// Conditions and actions the scripts are made of.
inline bool PasswordShown() { return getpwd && getpwd->isVisible(); }

inline void EnterPassword(const QString& password) {
    QTest::keyClicks(getpwd->Edit1, password);
    QTest::mouseClick(getpwd->Button1, Qt::LeftButton);
}

inline void CancelPassword() { QTest::mouseClick(getpwd->Button2, Qt::LeftButton); }

inline QMessageBox* CloseQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box && box->isVisible() && box->objectName() == QLatin1String("closeQuestion"))
            return box;
    }
    return nullptr;
}

inline void AnswerCloseQuestion(bool yes) {
    QMessageBox* box = CloseQuestion();
    QPushButton* b = qobject_cast<QPushButton*>(box->button(yes ? QMessageBox::Yes : QMessageBox::No));
    QMetaObject::invokeMethod(b, [b] { b->click(); }, Qt::QueuedConnection);
}

// The start-up question about the copy of an ended run, while it is shown.
inline QMessageBox* OrphanCopyQuestion() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && box->objectName() == QLatin1String("orphanCopyQuestion"))
            return box;
    return nullptr;
}

inline void AnswerOrphanCopyQuestion(QMessageBox::StandardButton answer) {
    QAbstractButton* b = OrphanCopyQuestion()->button(answer);
    QMetaObject::invokeMethod(b, [b] { b->click(); }, Qt::QueuedConnection);
}

inline void ClickLater(QPushButton* button) {
    QMetaObject::invokeMethod(button, [button] { QTest::mouseClick(button, Qt::LeftButton); },
                              Qt::QueuedConnection);
}

}  // namespace vctest
