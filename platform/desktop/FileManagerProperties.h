#pragma once
// The desktop file manager's properties window, asked for on the session bus through the
// freedesktop file-manager interface (org.freedesktop.FileManager1, ShowItemProperties).
// Nothing here throws; a failed call reports the bus's error text.
#include <QDBusConnection>
#include <QString>
#include <QStringList>

// The service, object path and interface the call goes to.
extern const char* const FileManagerService;
extern const char* const FileManagerPath;
extern const char* const FileManagerInterface;

// The bus the calls use: the session bus, unless SetFileManagerBus chose another.
QDBusConnection FileManagerBus();
// Tests: use bus instead of the session bus; ResetFileManagerBus goes back to it.
void SetFileManagerBus(const QDBusConnection& bus);
void ResetFileManagerBus();

// True when the bus is connected and a program owns the file manager's name on it, or the
// bus can start one that will.
bool FileManagerAvailable();
// Asks the file manager to show one properties window for uris (file URIs). Waits for its
// answer, letting events other than user input through. False with error set when the bus or
// the file manager refused.
bool ShowItemProperties(const QStringList& uris, const QString& startupId, QString& error);
