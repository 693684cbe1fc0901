#pragma once
// The application object. Every event goes through notify, which catches an exception that
// a handler lets out and hands its message to the main window's CatchErr, so that no
// exception crosses the event loop.
#include <QApplication>
#include <functional>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Runs deliver; an exception it lets out is caught, its message goes to CatchErr, and the
// result is false.
bool DeliverCatchingErrors(const std::function<bool()>& deliver);

// The message of the exception being handled (inside a catch block).
QString CurrentExceptionMessage();
