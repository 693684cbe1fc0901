#pragma once
// The freedesktop default application of a file type: the MIME type from the shared MIME
// database, the application from the mimeapps.list files and the installed .desktop files.
#include <QString>
#include <QStringList>

#include "platform/desktop/DesktopEntry.h"

// The MIME type of a local file, by its name and, where the name says little, its content.
QString MimeTypeOfFile(const QString& path);

// The folders searched, in order of precedence, from XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
// XDG_DATA_HOME and XDG_DATA_DIRS (with the standard defaults when unset or not absolute).
QStringList MimeAppsListFiles();         // every mimeapps.list candidate, desktop lists first
QStringList ApplicationFolders();        // every <data dir>/applications, user's first

// The default application for a MIME type: the [Default Applications] entries of the lists
// in order, then [Added Associations], mimeinfo.cache and the MimeType keys of installed
// entries, less [Removed Associations]; when the type has no usable application, the same
// for each of its parent types. Desktop file ids of entries in subfolders of an applications
// folder join the folder names with "-". False when nothing is found.
bool FindDefaultApplication(const QString& mimeType, DesktopEntry& entry);

// The argument vector that opens a local file with its default application. False with a
// reason in *error when no application is registered or its Exec line cannot be used.
bool DefaultOpenCommand(const QString& localFile, QStringList& argv, QString* error = nullptr);
