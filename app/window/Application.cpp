/*
 * Every event delivery runs through DeliverCatchingErrors, which turns an exception escaping a
 * handler into a message for the main window's CatchErr. CurrentExceptionMessage reads that
 * message by rethrowing the active exception. LoadQtTranslation keeps at most one Qt translator
 * installed and replaces it on each call.
 */
#include "app/window/Application.h"

#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>

#include <exception>

#include "app/config/LangTable.h"

#include "app/window/Unit1.h"

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Veltrocase"));
    // The desktop file that the taskbar progress names, so the desktop ties both to one program.
    setDesktopFileName(QStringLiteral("veltrocase"));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    return DeliverCatchingErrors([&] { return QApplication::notify(receiver, event); });
}

QString CurrentExceptionMessage() {
    try {
        // Rethrows the exception being handled, so this may only be called inside a catch block;
        // outside one the program terminates.
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (const QString& s) {
        return s;
    } catch (const char* s) {
        return QString::fromUtf8(s);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

bool DeliverCatchingErrors(const std::function<bool()>& deliver) {
    try {
        return deliver();
    } catch (...) {
        const QString message = CurrentExceptionMessage();
        // Before the main window exists, Form1 is null and the message is dropped.
        if (Form1) Form1->CatchErr(message);
        return false;
    }
}

bool LoadQtTranslation(const QString& langId) {
    // The QPointer turns null if the translator is deleted elsewhere, so a stale one is never
    // removed twice.
    static QPointer<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }
    const QString language = QtLanguageFor(langId);
    // The earlier translator is already gone here, so an unknown id leaves Qt's English in place.
    if (language.isEmpty()) return false;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_") + language,
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}
