#pragma once
// The numbered table of user-visible texts. Entry N of the table is language text N; a
// language file beside the program is a line-by-line translation of the built-in English
// table. The table is chosen once at start and never changed afterwards.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <string>

// The loaded table (empty until LoadLangTable ran).
extern QStringList LangTable;
// Five size unit texts: byte, kilobyte, megabyte, gigabyte, terabyte. The first four follow
// the language table once the main window's texts are applied; the fifth stays "TB".
extern QStringList SizeUnits;
// Decimal text of the chosen language id: "1031", "1033" or "1049" (set by ChooseLanguage).
extern QString LangId;

// Number of entries the built-in table holds (indexes 0 to 170).
constexpr int BuiltInLangCount = 171;
// A loaded table with at least this many entries replaces the main window's layout texts.
constexpr int LangApplyMinCount = 67;

// The built-in English table, BuiltInLangCount entries.
const QStringList& BuiltInLangTable();

// Language text n: the loaded table's entry when the table has it, else the built-in
// English text (empty for an index past the built-in table too).
QString LangText(int n);
std::string LangTextUtf8(int n);

// Windows language id of a POSIX locale name such as "de_CH.UTF-8" or "uz_UZ@cyrillic";
// 1033 for "C", "POSIX", an empty name and unknown languages.
int WindowsLangIdFromLocale(const QString& localeName);
// The user's language id from LC_ALL, LC_MESSAGES and LANG (the first one set and not empty).
int UserDefaultLangId();
// The language file id for a Windows language id: "1031", "1049", else "1033".
QString LanguageIdFor(int windowsLangId);
// LanguageIdFor(UserDefaultLangId()).
QString LanguageIdText();
// LangId := LanguageIdText(); returns it.
QString ChooseLanguage();

// The language of Qt's own texts that goes with a language file id: "de" for "1031", "ru"
// for "1049", empty (Qt's built-in English) for any other.
QString QtLanguageFor(const QString& langId);

// <folder of the executable>/Lang/<id>.txt
QString LangFilePath(const QString& langId);

// Entries of a language file's bytes: a byte-order mark selects UTF-8 or UTF-16 (either byte
// order), no mark means UTF-8; lines end with CR LF, LF or CR; a break after the last line
// adds no entry; an empty line is an empty entry.
QStringList ParseLangText(const QByteArray& bytes);

// Fills LangTable from the file when it exists, else from the built-in table. Returns false
// only when the file exists but cannot be read; the built-in table is used then.
bool LoadLangTable(const QString& file);
// LoadLangTable(LangFilePath(LangId)).
bool LoadLangTable();

// True when the loaded table is long enough to replace the main window's layout texts.
bool LangTableApplies();
// SizeUnits first to fourth := "Byte", "KB", "MB", "GB", then language texts 42 to 45 when
// the table applies; the fifth stays "TB".
void ApplyLangSizeUnits();
