#pragma once
// File lists on the clipboard, in the form the desktop's file managers exchange them: a
// text/uri-list of file: URLs, and beside it x-special/gnome-copied-files, which holds
// "copy" and the same URLs, one per line.
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QUrl;
class QWidget;

// The clipboard holds a list of files: a uri-list (or the file managers' copied-files list)
// that names at least one local file.
bool ClipboardHoldsFileList();

// Puts the full paths of the list's selected rows (selectedPaths, in list order) on the
// clipboard as a file list. list is disabled while the names are gathered and enabled again
// in any case (it keeps the focus it had). Errors are swallowed: the clipboard then stays as
// it was.
void CopyFilesToClipboard(QWidget* list,
                          const std::function<std::vector<std::string>()>& selectedPaths);

// Puts the names on the clipboard as a file list; each name is followed by one NUL
// character (empty names are left out). Paths of any length are kept whole.
void PutFileListOnClipboard(const QString& names);

// Appends to list the local paths of the clipboard's file list, in order; URLs that do not
// name a local file are skipped. Nothing is appended when the clipboard holds no file list.
void GetClipboardFiles(QStringList& list);

// data holds a file list that names at least one local file.
bool HoldsFileList(const QMimeData* data);

// The local paths of the file list in data (the uri-list, else the copied-files list).
QStringList FileListPaths(const QMimeData* data);

// The local path a dropped or pasted URL names, or empty when it names none (another
// scheme or another host, or a path holding a NUL).
QString LocalPathOfUrl(const QUrl& url);

// The file: URL of a local path. A path that begins with several "/" is the same file as with
// one, and gets the URL of that one (no host).
QUrl FileUrlOfPath(const QString& path);

// The file list that PutFileListOnClipboard puts there: the URLs of the names (each followed
// by one NUL, empty ones left out) as a uri-list and as a copied-files list. The caller owns it.
QMimeData* FileListMimeData(const QString& names);
