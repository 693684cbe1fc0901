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

// Loads Qt's own texts (message-box buttons, key names) for a language file id: German for
// "1031", Russian for "1049"; any earlier one is removed first. False, with Qt's built-in
// English left, for other ids and where the system has no such translation.
bool LoadQtTranslation(const QString& langId);
