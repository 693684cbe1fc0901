#pragma once
// Where the batch dialogs send their messages: message boxes with an OK button, or whatever
// a test installs to read them.
#include <QString>
#include <string>
#include <vector>

class QWidget;

class ErrorReporter {
public:
    virtual ~ErrorReporter() = default;
    // Shows text to the user and returns when the user has seen it.
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
};

// The reporter in force; message boxes until another one is installed.
ErrorReporter& CurrentErrorReporter();
// Installs reporter (not owned); nullptr puts the message boxes back.
void SetErrorReporter(ErrorReporter* reporter);

// The system's message text for an errno value.
QString SystemErrorText(int code);
// Shows the system's message text for code.
void ReportSystemError(QWidget* parent, int code);
void ReportMessage(QWidget* parent, const QString& text);

// The message for a file whose key check refused the password: language text 97
// ("Wrong password"), a colon and the path in double quotes.
QString WrongPasswordText(const std::string& path);
// The message for the code of an engine run on path: the wrong-password message for a
// refused key, else the system's message text.
QString RunErrorText(const std::string& path, int code);

// How many names the message of refused files shows.
constexpr int RefusedNamesShown = 10;
// The one message for the files of a batch whose key check refused the password: language
// text 134 with their number, the first RefusedNamesShown paths in double quotes, one a line,
// and language text 135 with the number of the others when there are more.
QString RefusedFilesText(const std::vector<std::string>& paths);
