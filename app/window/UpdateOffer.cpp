// The explorer-mode steps of showing the main window that belong to the update check.
#include "app/window/UpdateOffer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>

#include <sys/stat.h>

#include "app/config/LangTable.h"
#include "app/update/UpdateCheck.h"
#include "app/window/Unit1.h"
#include "app/window/Wait.h"
#include "platform/desktop/Elevation.h"

namespace {

// The window closed while the check ran: the running request is cut short, and the request
// to end the program, made inside this nested loop before the main loop may have started
// (where it would be dropped), is passed on to the main loop once the check is over.
class QuitRelay {
public:
    explicit QuitRelay(TForm1* form) {
        ClearUpdateInterrupt();
        connection_ = QObject::connect(form, &TForm1::Closed, [this] {
            closed_ = true;
            InterruptUpdateCheck();
        });
    }
    ~QuitRelay() {
        QObject::disconnect(connection_);
        ClearUpdateInterrupt();
        if (closed_)
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
    }
    QuitRelay(const QuitRelay&) = delete;
    QuitRelay& operator=(const QuitRelay&) = delete;

private:
    QMetaObject::Connection connection_;
    bool closed_ = false;
};

}  // namespace

void OfferUpdate(TForm1* form) {
    const QuitRelay relay(form);
    if (Wait1) Wait1->Label1->setText(LangText(96));
    QCoreApplication::processEvents();
    QPointer<TForm1> window(form);
    const std::string P = CheckForUpdate();
    if (P.empty() || !IsRegularUpdateFile(P)) return;
    // The window may have been closed while the check ran.
    if (!window || !window->isVisible()) return;
    if (Wait1) Wait1->close();
    Wait1 = nullptr;

    QMessageBox box(QMessageBox::Question, LangText(64),
                    LangText(65) + QStringLiteral("\n\r") + QStringLiteral("V. ") +
                        QString::fromStdString(ServerVersion),
                    QMessageBox::Yes | QMessageBox::No, window);
    box.setObjectName(QStringLiteral("updateQuestion"));
    box.setTextFormat(Qt::PlainText);  // the version text comes from the service
    if (box.exec() != QMessageBox::Yes || !window) return;

    chmod(P.c_str(), 0700);  // executable for the user only
    const size_t slash = P.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : P.substr(0, slash + 1);
    if (StartElevated(P, folder, [] { QCoreApplication::processEvents(); }) != 0) return;
    if (window) QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
}
