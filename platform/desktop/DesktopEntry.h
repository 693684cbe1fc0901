#pragma once
// Reading freedesktop .desktop files and turning their Exec line into an argument vector.
// The launched program gets every file as exactly one argument: nothing here goes through
// a shell, and no path is ever quoted by us.
#include <QString>
#include <QStringList>

// The [Desktop Entry] group of a .desktop file, as far as launching needs it.
struct DesktopEntry {
    QString filePath;     // the .desktop file itself (for %k)
    QString type;         // "Application", "Link", ...
    QString name;         // Name, the best match for the user's locale (for %c)
    QString icon;         // Icon (for %i)
    QString exec;         // Exec, with the general value escapes already resolved
    QString tryExec;      // TryExec
    QStringList mimeTypes;  // MimeType
    bool hidden = false;    // Hidden=true: the entry counts as deleted
    bool terminal = false;  // Terminal=true
};

// Reads the file. False when it cannot be read or has no [Desktop Entry] group.
bool ReadDesktopEntry(const QString& path, DesktopEntry& entry);

// Resolves the value escapes of a key file (\s \n \t \r \\); other backslashes stay.
QString UnescapeDesktopValue(const QString& value);

// Splits a list value ("a;b;c;", with "\;" for a literal ";").
QStringList SplitDesktopList(const QString& value);

// True when the entry can be launched: an application, not hidden, with an Exec line whose
// program exists, and a TryExec (when given) that names an executable.
bool DesktopEntryUsable(const DesktopEntry& entry);

// Splits an Exec value into arguments and expands its field codes for one local file:
// %f and %F give the path, %u and %U its file:// URL, %i "--icon" and the icon (nothing
// without an icon), %c the name, %k the .desktop file, %% a "%". Deprecated codes vanish.
// Without any file code the path (when there is one) is added as the last argument. Quoting follows the
// Desktop Entry rules: double quotes group an argument, and inside them a backslash escapes
// '"', '`', '$' and '\'. A program name without a slash is looked up on PATH.
// False, with a reason in *error, for an unterminated quote, an empty line or a program that
// cannot be found.
bool ExpandDesktopExec(const DesktopEntry& entry, const QString& localFile, QStringList& argv,
                       QString* error = nullptr);
