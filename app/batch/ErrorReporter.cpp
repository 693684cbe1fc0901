/*
 * Sends dialog messages to an installable reporter, falling back to a plain-text message box, and
 * builds the texts for engine error codes and refused passwords. Codes with an entry of their own
 * in the language table get that text, with the file's path put in front by RunErrorText; others
 * get the system's errno text.
 */
#include "app/batch/ErrorReporter.h"

#include <QMessageBox>
#include <algorithm>
#include <system_error>

#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "engine/KeyCheck.h"
#include "engine/RunSupport.h"

namespace {

// More lines than this go to the box's details, so that the box stays on the screen.
constexpr int ShownLines = 20;

class MessageBoxReporter : public ErrorReporter {
public:
    void ShowMessage(QWidget* parent, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, AppTitle, QString(),
                        QMessageBox::Ok, parent);
        // Plain text, so a file name is never read as markup.
        box.setTextFormat(Qt::PlainText);
        const QStringList lines = text.split(QLatin1Char('\n'));
        if (lines.size() > ShownLines) {
            // With 25 lines the box shows the first 20 and three dots; all 25 go to the details.
            box.setText(lines.mid(0, ShownLines).join(QLatin1Char('\n')) + QStringLiteral("\n..."));
            box.setDetailedText(text);
        } else {
            box.setText(text);
        }
        box.exec();
    }
};

MessageBoxReporter& BoxReporter() {
    // Built on first use and kept for the program's life.
    static MessageBoxReporter reporter;
    return reporter;
}

ErrorReporter* current = nullptr;

}  // namespace

ErrorReporter& CurrentErrorReporter() {
    return current ? *current : BoxReporter();
}

void SetErrorReporter(ErrorReporter* reporter) {
    current = reporter;
}

QString SystemErrorText(int code) {
    // The codes an in-place run gives for a source that another program changed, or that has
    // other names, have texts of their own: the system's texts for them speak of networks.
    if (const int entry = run::MessageEntryOf(code); entry >= 0) return LangText(entry);
    return QString::fromStdString(std::system_category().message(code));
}

void ReportSystemError(QWidget* parent, int code) {
    CurrentErrorReporter().ShowMessage(parent, SystemErrorText(code));
}

void ReportMessage(QWidget* parent, const QString& text) {
    CurrentErrorReporter().ShowMessage(parent, text);
}

QString WrongPasswordText(const std::string& path) {
    return LangText(97) + QStringLiteral(": \"") + QString::fromStdString(path) + QLatin1Char('"');
}

QString RefusedFilesText(const std::vector<std::string>& paths) {
    // With 13 paths: text 134 with 13, ten quoted names, then text 135 with 3.
    QString text = LangText(134).arg(paths.size());
    const size_t shown = std::min(paths.size(), size_t(RefusedNamesShown));
    for (size_t i = 0; i < shown; ++i)
        text += QStringLiteral("\n\"") + QString::fromStdString(paths[i]) + QLatin1Char('"');
    if (paths.size() > shown) text += QLatin1Char('\n') + LangText(135).arg(paths.size() - shown);
    return text;
}

QString RunErrorText(const std::string& path, int code) {
    if (code == WrongKeyCode) return WrongPasswordText(path);
    // Only codes with their own text get the path in front; system texts are shown alone.
    if (run::MessageEntryOf(code) >= 0)
        return QLatin1Char('"') + QString::fromStdString(path) + QStringLiteral("\" ") + SystemErrorText(code);
    return SystemErrorText(code);
}
