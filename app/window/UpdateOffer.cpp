// The explorer-mode steps of showing the main window that belong to the update check.
#include "app/window/UpdateOffer.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "app/config/LangTable.h"
#include "app/update/UpdateCheck.h"
#include "app/window/Application.h"
#include "app/window/Unit1.h"
#include "app/window/Wait.h"

namespace {

// The window closed while the check ran: the running request is cut short, and the request
// to end the program, made inside this nested loop before the main loop may have started
// (where it would be dropped), is passed on to the main loop once the check is over.
class QuitRelay {
public:
    explicit QuitRelay(TForm1* form) {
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

// After the window has appeared: the download, and for a verified installer the question and
// the elevated start. box is the wait box, kept open with its Cancel button while the download
// runs and closed before the question.
void FinishUpdateOffer(const QPointer<TForm1>& window, const QPointer<TWait1>& box) {
    // The window may have been closed meanwhile.
    if (!window || !window->isVisible()) {
        if (box) box->close();
        return;
    }
    const QuitRelay relay(window);
    try {
        const UpdateInstaller installer = DownloadUpdateInstaller();
        // Whatever comes next (either answer, a failed start, a closed window), the installer's
        // file goes when the offer is over: a started installer runs from its checked copy.
        struct Removal {
            const UpdateInstaller& installer;
            ~Removal() { RemoveUpdateInstaller(installer); }
        } removal{installer};
        if (box) box->close();
        if (!installer || !IsRegularUpdateFile(installer.Path())) return;
        // The window may have been closed while the download ran.
        if (!window || !window->isVisible()) return;

        QMessageBox question(QMessageBox::Question, LangText(64),
                             LangText(65) + QStringLiteral("\n\r") + QStringLiteral("V. ") +
                                 QString::fromStdString(ShownVersion(ServerVersion)),
                             QMessageBox::Yes | QMessageBox::No, window);
        question.setObjectName(QStringLiteral("updateQuestion"));
        question.setTextFormat(Qt::PlainText);
        if (question.exec() != QMessageBox::Yes || !window) return;
        if (const int rc = StartUpdateInstaller(installer, [] { QCoreApplication::processEvents(); })) {
            // The window stays; the status bar says why nothing was installed.
            if (window) window->CatchErr(QString::fromStdString(UpdateStartFailureText(rc)));
            return;
        }
        if (window) QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
    } catch (...) {
        if (box) box->close();
        if (window) window->CatchErr(CurrentExceptionMessage());
    }
}

}  // namespace

void OfferUpdate(TForm1* form) {
    QPointer<TForm1> window(form);
    // An installer that a killed run left behind goes first, checked or not.
    RemoveLeftoverUpdateInstaller();
    ClearUpdateInterrupt();
    {
        const QuitRelay relay(form);
        if (Wait1) {
            Wait1->Label1->setText(LangText(96));
            Wait1->ShowCancel([] { CancelUpdateCheck(); });
        }
        QCoreApplication::processEvents();
        // Before the window appears only the version request runs, within its deadline.
        const bool newer = RequestUpdateVersion();
        if (Wait1) Wait1->ShowCancel({});
        if (!newer || !window) return;
    }
    // The download runs once the window has appeared, the wait box staying open for it.
    QPointer<TWait1> box = Wait1.data();
    if (box) box->ShowCancel([] { CancelUpdateCheck(); });
    Wait1 = nullptr;
    QTimer::singleShot(0, form, [window, box] { FinishUpdateOffer(window, box); });
}
