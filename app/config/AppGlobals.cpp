/*
 * Defines the program-wide values the header declares, with their starting values, and two small
 * string helpers.
 */
#include "app/config/AppGlobals.h"

const QString AppDisplayName = QStringLiteral("Veltrocase");
QString AppTitle = AppDisplayName;

std::string DocumentsFolder;
std::string DesktopFolder;
std::string TempFolder;
std::string AppVersion;

int BaseImageCount = 0;

QStringList IconCache;
QStringList ContentTypes;
QStringList FolderHistory;
int HistoryIndex = 0;
bool HistoryNavigating = false;
QString LastDir;

bool RenameDone = false;
QString RenameOldCaption;
bool DelByEncode = false;
bool DelByDecode = false;
bool StopListing = false;

std::string QuoteIfSpace(const std::string& S) {
    // Only the space character counts: "my file" becomes "\"my file\"", while a name holding just
    // a tab stays bare.
    if (S.find(' ') == std::string::npos) return S;
    return "\"" + S + "\"";
}

// A version part left empty in the build (no tweak number) counts as 0.
#define VC_VERSION_NUMBER(part) (part + 0)

std::string GetFileVersionText(const std::string& FileName) {
    if (FileName.empty()) return {};
    return std::to_string(VC_VERSION_NUMBER(VC_VERSION_MAJOR)) + "." +
           std::to_string(VC_VERSION_NUMBER(VC_VERSION_MINOR)) + "." +
           std::to_string(VC_VERSION_NUMBER(VC_VERSION_PATCH)) + "." +
           std::to_string(VC_VERSION_NUMBER(VC_VERSION_TWEAK));
}
