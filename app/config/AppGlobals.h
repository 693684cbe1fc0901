#pragma once
// Explorer-wide values shared by the main window, the file list, the dialogs and the
// open-in-place cycle. Set up once at start by TForm1::FormCreate.
#include <QString>
#include <QStringList>
#include <string>

// Product name shown in the window caption.
extern const QString AppDisplayName;
// The application's title: the caption of the program's own message boxes. The main window's
// caption in explorer mode, the bare file name in open-in-place mode.
extern QString AppTitle;

// The user's Documents folder, desktop folder and temporary folder, each with a trailing "/"
// (empty when unknown).
extern std::string DocumentsFolder;
extern std::string DesktopFolder;
extern std::string TempFolder;
// The program's own version, four numbers joined by ".".
extern std::string AppVersion;

// Number of images ImageList1 holds from the layout; images at this index and above were
// added while folders were listed.
extern int BaseImageCount;

// "ext=index" lines of the icons added per extension.
extern QStringList IconCache;
// ".ext=content/type" lines, one per extension the MIME database knows (explorer mode).
extern QStringList ContentTypes;
// The folders shown since start, in the order they were recorded; HistoryIndex is the
// position of the folder shown now.
extern QStringList FolderHistory;
extern int HistoryIndex;
// The next folder change is not recorded in FolderHistory.
extern bool HistoryNavigating;
// Start folder read from the settings file (no trailing "/").
extern QString LastDir;

// True after the last in-place rename succeeded.
extern bool RenameDone;
// Caption of the row whose rename was started last; a refused or failed rename puts it back.
extern QString RenameOldCaption;
// Replace the sources after encoding / after decoding (kept in the settings file).
extern bool DelByEncode;
extern bool DelByDecode;
// Asks a running listing or re-listing to stop at its next check.
extern bool StopListing;

// S itself when it holds no blank; otherwise S in double quotes.
std::string QuoteIfSpace(const std::string& S);

// The file version of an executable, four decimal numbers joined by "."; empty for an empty
// name. The version is the one compiled into this program.
std::string GetFileVersionText(const std::string& FileName);
