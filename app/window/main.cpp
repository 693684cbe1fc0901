// The program: the explorer, or the open-in-place cycle for the protected file named by the
// first argument.
#include "app/window/Application.h"
#include "platform/desktop/TaskbarProgress.h"
#include "app/window/TerminationSignals.h"
#include "app/window/Unit1.h"

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Form1 = new TForm1();
    QObject::connect(Form1, &TForm1::Closed, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    CloseOnTerminationSignal([] {
        if (Form1) Form1->RequestClose();
    });
    Form1->CommandLine = QCoreApplication::arguments().mid(1);
    if (Form1->RunFormCreate()) Form1->show();
    const int rc = app.exec();
    delete Form1;
    Form1 = nullptr;
    ReleaseTaskbarInterface();
    return rc;
}
