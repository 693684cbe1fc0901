#pragma once
// How one directory entry becomes a row of the main list.
#include <QString>
#include <QStringList>
#include <functional>
#include <string>

#include "app/list/DirEntries.h"
#include "app/list/FileListModel.h"
#include "app/list/IconCache.h"

// What building a row needs from the window.
struct ListRowContext {
    IconImageList* images = nullptr;        // the window's image list (no icons when null)
    QStringList* iconCache = nullptr;       // the icon cache lines
    FileIconSource* iconSource = nullptr;   // DefaultIconSource() when null
    const QStringList* contentTypes = nullptr;  // ".ext=type" lines
    // Whether the entry is a protected file; IsListedProtectedFile when empty.
    std::function<bool(const std::string& fullPath, const DirEntry& entry)> isProtected;
    // The Path text of the last folder, shared by all its rows.
    QString lastFolder, lastPathText;
};

// The Path text of a folder: without a trailing "/", except for the root "/".
QString ListPathText(const QString& folder);

// The extension of a name for its type: from the last dot to the end (a name starting with
// its only dot is all extension), lower-cased in the ASCII range; empty without a dot.
QString TypeExtension(const QString& name);

// The content type stored for an extension (letter case ignored); empty when none.
QString ContentTypeOf(const QStringList& contentTypes, const QString& ext);

// Builds the row of entry in folder; false (and no row) for an empty name, "." or "..".
bool MakeListRow(const QString& folder, const DirEntry& entry, ListRowContext& context, FileRow& row);

// MakeListRow, then a folder row goes to the top of the list and a file row to its end.
// Returns true (also when the name gave no row).
bool AddListItem(FileListModel& model, const QString& folder, const DirEntry& entry, ListRowContext& context);
