/*
 * Keeps the table of interface texts and picks its language from the environment.
 * UserDefaultLangId takes the first locale variable that is set, and WindowsLangIdFromLocale maps
 * its name to a Windows language id. LanguageIdFor collapses that id to one of three tables,
 * "1031", "1049" or "1033", and ChooseLanguage stores the result in LangId. LoadLangTable then
 * reads that language's file from beside the program into LangTable, falling back to the built-in
 * English table. LangText answers each index from the loaded table first and the built-in one
 * second. ChooseLanguage must run before LoadLangTable(), and that before ApplyLangSizeUnits,
 * since each reads what the step before it set.
 */
#include "app/config/LangTable.h"
#include "app/config/TextLines.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <map>

// Empty until a LoadLangTable call; while it is empty, LangText answers from the built-in table
// alone.
QStringList LangTable;
// There are five units, but only the first four have text lines (42 to 45), so "TB" keeps its
// English text in every language.
QStringList SizeUnits = {QStringLiteral("Byte"), QStringLiteral("KB"), QStringLiteral("MB"),
                         QStringLiteral("GB"), QStringLiteral("TB")};
// Stays "1033" until ChooseLanguage runs, so calling LoadLangTable() before that reads the English
// file.
QString LangId = QStringLiteral("1033");

namespace {

// The built-in English texts by index; an index not listed is an empty entry.
const std::map<int, const char*>& BuiltInTexts() {
    // Built on the first call and kept. The numbers are table positions, so gaps such as 32, 35
    // and 37 give empty entries rather than shifting later texts. Only indices below
    // BuiltInLangCount reach BuiltInLangTable.
    static const std::map<int, const char*> texts = {
        {0, "Name"},
        {1, "Type"},
        {2, "Size"},
        {3, "Date"},
        {4, "Path"},
        {5, "Show Desktop"},
        {6, "Refresh"},
        {7, "Open..."},
        {8, "Properties"},
        {9, "Copy File(s) / Folder(s)"},
        {10, "Insert File(s) from Clipboard"},
        {11, "Delete selected File(s) / Folder(s)"},
        {12, "Encode"},
        {13, "Decode"},
        {14, "Change Password"},
        {15, "File Name"},
        {16, "Search for Files"},
        {17, "Cancel Search"},
        {18, "Encode File(s)"},
        {19, "Follow File(s) will be encoded"},
        {20, "Delete original file (If you forget the password, the content will be  irrevocably lost)"},
        {21, "Encode Items"},
        {22, "Cancel"},
        {23, "Delete File(s)/Folder(s)"},
        {24, "Follow File(s) and Folder(s) will be irrevocably deleted"},
        {25, "Delete Items"},
        {26, "Decode File(s)"},
        {27, "Follow File(s) will be decryptet"},
        {28, "Follow File(s) will be encoded"},
        {29, "Encoding"},
        {30, "New File Name"},
        {31, "Delete encoded file (If you enter an incorrect password, the content will be  irrevocably lost)"},
        {33, "Enter Password for File(s)"},
        {34, "Enter Password"},
        {36, "Enter old Password"},
        {38, "Enter new Password"},
        {41, "Items"},
        {42, "Byte"},
        {43, "KB"},
        {44, "MB"},
        {45, "GB"},
        {46, "Search in"},
        {47, "Deleting Folder"},
        {49, "File(s)"},
        {50, "Folder(s)"},
        {51, "Folder"},
        {52, "Decoding"},
        {53, "unknown"},
        {55, "Caution! If you enter the wrong old password, the content will be irretrievably lost!!!"},
        {56, "The password will be changed for the following file(s)"},
        {57, "Further"},
        {59, "Deleting"},
        {60, "Back"},
        {61, "Forward"},
        {62, "File"},
        {63, "can not be deleted"},
        {64, "An update is available"},
        {65, "Do you want to update the application to a new version?"},
        {66, "Shortcut"},
        {67, "Create shortcut on desktop"},
        {68, "Encrypted file"},
        {69, "Close"},
        {70, "Opened file"},
        {71, "is NOT encrypted when closed!"},
        {72, "Close anyway?"},
        {73, "New..."},
        {74, "Folder"},
        {75, "Text Document"},
        {76, "Word Document"},
        {77, "Excel Document"},
        {78, "Powerpoint Document"},
        {79, "New Folder"},
        {80, "New Text Document"},
        {81, "New Word Document"},
        {82, "New Excel Document"},
        {83, "New Powerpoint Document"},
        {84, "Rename"},
        {85, "Initializing, please wait"},
        {86, "The Directory"},
        {87, "cannot be renamed"},
        {88, "already exists"},
        {89, "The folder name must not be empty"},
        {90, "The file"},
        {91, "cannot be renamed"},
        {92, "The file name must not be empty"},
        {93, "The file/folder cannot be renamed"},
        {96, "Checking for updates..."},
        {97, "Wrong password"},
        {98, "Repeat password"},
        // Messages of the open-in-place cycle.
        {106, "is already open in another Veltrocase window."},
        {107, "%1 is still open in another program (process %2)."},
        {108, "It will be encrypted again once that program has closed it, or when you choose \"%1\"."},
        {109, "%1 is open in another program."},
        {110, "Save it and close it there, then choose \"%1\" to encrypt it again."},
        {111, "No program could be started for %1 (%2)."},
        {112, "The unencrypted file is here:"},
        {113, "Choose \"%1\" when you are done with it."},
        {114, "The unencrypted copy could not be removed:"},
        {115, "The changes to %1 were NOT encrypted."},
        {116, "The protected file keeps its previous content. The changed, unencrypted file is here:"},
        {117, "The changes were encrypted into %1, but the folder could not be written to the disk (%2)."},
        {118, "The unencrypted copy is kept here:"},
        {119, "The changes were encrypted into %1, but the unencrypted copy could not be removed:"},
        // The copy of a run that ended while it was open, found at the next start.
        {120, "Veltrocase ended while this file was open:"},
        {121, "The changes made to it since are NOT encrypted. The unencrypted copy is here:"},
        {122, "Encrypt the changes into the file now?"},
        {123, "The unencrypted copy stays here:"},
        // Runs in place that meet another program's change (from 124).
        {124, "was changed by another program during the run"},
        {125, "has more than one name (hard links): its content would stay readable under its other names, so it is not replaced in place."},
        {126, "holds the file's protected content: another program put a file under the file's own name during the run, and that file keeps the name."},

        // The work folder and the open-in-place copy's folder (from 129).
        {129, "No private folder can hold the unencrypted copy of %1:"},
        {130, "%1 could not be decrypted (%2)."},
        {131, "Left alone, as they are not journal files of this user:"},

        // Refused passwords in batches (from 134).
        {134, "Wrong password for %1 file(s). They were left as they were:"},
        {135, "... and %1 more"},

        // The update check and the window (from 139).
        {139, "The signature of the downloaded update does not verify; the update is not offered."},

        // Entries added at the end of the table. Each group says where its entries are read;
        // the language files carry their translations on the same lines.
        // The open-in-place copy kept on the disk (142 to 145), the notice of its password
        // question: 142 with the file's quoted name and the folder, then one of 143 to 145
        // with the cause (144 with the runtime folder and the system's reason).
        {142, "The unencrypted copy of %1 cannot be kept in memory: it will be written to the disk, in %2, where wiping it afterwards may not remove every trace of it."},
        {143, "XDG_RUNTIME_DIR is not set to an absolute path."},
        {144, "The runtime folder %1 is not a private folder of yours (%2)."},
        {145, "The runtime folder %1 is not kept in memory."},
        // The update check's own messages (146 to 166): failed requests and the limits of the
        // replies (149 with the request's address, 150 with it and the least rate in KiB/s), the
        // download file (162 to 164 with the path and the system's text) and the installer's
        // start (166 with its path).
        {146, "The update request failed"},
        {147, "The update check was interrupted"},
        {148, "The update check was cancelled"},
        {149, "%1: no answer from the update service in time"},
        {150, "%1: the transfer was slower than %2 KiB/s"},
        {151, "The update service's reply is malformed"},
        {152, "No HTTP answer from the update service"},
        {153, "The connection to the update service closed before the reply was complete"},
        {154, "The update service's reply header is too long"},
        {155, "The update service's reply trailer is too long"},
        {156, "The update service's reply uses an unknown transfer coding"},
        {157, "The update service's reply has a malformed length"},
        {158, "The update service's reply is too long"},
        {159, "The installer is too large"},
        {160, "The update service host is not a host name: %1"},
        {161, "No work folder for the update download"},
        {162, "Cannot create %1: %2"},
        {163, "Cannot write %1: %2"},
        {164, "Cannot copy %1: %2"},
        {165, "No installer to start"},
        {166, "The installer %1 changed after its check; it was not started"},
        // A failed start of the installer, in the status bar (167 to 170): the password prompt
        // dismissed, the launcher refused it or cannot run it, no answer in time, and any other
        // failure (170 with the system's text).
        {167, "The update was not installed: the prompt for the administrator's password was dismissed."},
        {168, "The installer was not started: pkexec refused it or cannot run it."},
        {169, "The update was not installed: the administrator's password prompt got no answer in time."},
        {170, "The update installer could not be started: %1"},
    };
    return texts;
}

// Locale names (language, or language_TERRITORY, with an optional @modifier) and their
// Windows language ids. A name missing here falls back to its language alone.
const std::map<std::string, int>& LocaleIds() {
    // Looked up by exact key. WindowsLangIdFromLocale builds its keys in the forms listed here:
    // lower-case language, upper-case territory and lower-case modifier.
    static const std::map<std::string, int> ids = {
        // German and Upper Sorbian
        {"de", 1031}, {"de_DE", 1031}, {"de_CH", 2055}, {"de_AT", 3079}, {"de_LU", 4103},
        {"de_LI", 5127}, {"hsb", 1070}, {"hsb_DE", 1070},
        // English
        {"en", 1033}, {"en_US", 1033}, {"en_GB", 2057}, {"en_AU", 3081}, {"en_CA", 4105},
        {"en_NZ", 5129}, {"en_IE", 6153}, {"en_ZA", 7177}, {"en_JM", 8201}, {"en_BZ", 10249},
        {"en_TT", 11273}, {"en_ZW", 12297}, {"en_PH", 13321}, {"en_HK", 15369},
        {"en_IN", 16393}, {"en_MY", 17417}, {"en_SG", 18441}, {"haw", 1141}, {"haw_US", 1141},
        // Russian and the languages that read the Russian file
        {"ru", 1049}, {"ru_RU", 1049}, {"ru_MD", 2073}, {"uk", 1058}, {"uk_UA", 1058},
        {"be", 1059}, {"be_BY", 1059}, {"kk", 1087}, {"kk_KZ", 1087}, {"ky", 1088},
        {"ky_KG", 1088}, {"tk", 1090}, {"tk_TM", 1090}, {"uz", 1091}, {"uz_UZ", 1091},
        {"uz@cyrillic", 2115}, {"uz_UZ@cyrillic", 2115}, {"tt", 1092}, {"tt_RU", 1092},
        // A few others (all of them read the English table)
        {"fr", 1036}, {"fr_FR", 1036}, {"fr_BE", 2060}, {"fr_CA", 3084}, {"fr_CH", 4108},
        {"es", 3082}, {"es_ES", 3082}, {"es_MX", 2058}, {"it", 1040}, {"it_IT", 1040},
        {"it_CH", 2064}, {"nl", 1043}, {"nl_NL", 1043}, {"nl_BE", 2067}, {"pt", 2070},
        {"pt_PT", 2070}, {"pt_BR", 1046}, {"pl", 1045}, {"pl_PL", 1045}, {"cs", 1029},
        {"cs_CZ", 1029}, {"sv", 1053}, {"sv_SE", 1053}, {"da", 1030}, {"da_DK", 1030},
        {"fi", 1035}, {"fi_FI", 1035}, {"nb", 1044}, {"nb_NO", 1044}, {"tr", 1055},
        {"tr_TR", 1055}, {"el", 1032}, {"el_GR", 1032}, {"hu", 1038}, {"hu_HU", 1038},
        {"ja", 1041}, {"ja_JP", 1041}, {"zh", 2052}, {"zh_CN", 2052}, {"zh_TW", 1028},
        {"ko", 1042}, {"ko_KR", 1042},
    };
    return ids;
}

}  // namespace

const QStringList& BuiltInLangTable() {
    // A function-local static is built once, on first use, also when several threads call. Every
    // index from 0 to BuiltInLangCount - 1 gets an entry, which is empty where BuiltInTexts has
    // none.
    static const QStringList table = [] {
        QStringList t;
        t.reserve(BuiltInLangCount);
        const auto& texts = BuiltInTexts();
        for (int i = 0; i < BuiltInLangCount; ++i) {
            const auto it = texts.find(i);
            t.append(it == texts.end() ? QString() : QString::fromUtf8(it->second));
        }
        return t;
    }();
    return table;
}

QString LangText(int n) {
    // Example: a loaded file of 100 lines answers 0 to 99 itself, even where a line is empty,
    // while 142 comes from the built-in table. A negative or too large index gives an empty
    // string.
    if (n >= 0 && n < LangTable.size())
        return LangTable.at(n);
    const QStringList& builtIn = BuiltInLangTable();
    if (n >= 0 && n < builtIn.size())
        return builtIn.at(n);
    return QString();
}

// Same lookup, returned as UTF-8 bytes for callers that work with std::string.
std::string LangTextUtf8(int n) { return LangText(n).toStdString(); }

int WindowsLangIdFromLocale(const QString& localeName) {
    // language[_TERRITORY][.codeset][@modifier]
    QString name = localeName.trimmed();
    QString modifier;
    // The modifier comes last in a locale name, so it is cut off first; the codeset before it is
    // then dropped altogether. Example: "uz_UZ.UTF-8@cyrillic" leaves name "uz_UZ" and modifier
    // "cyrillic".
    const qsizetype at = name.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        modifier = name.mid(at + 1).toLower();
        name.truncate(at);
    }
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    // Tag forms such as "en-GB" are accepted as well.
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    // The C and POSIX locales and an empty name read English.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        return 1033;

    QString language = name.section(QLatin1Char('_'), 0, 0).toLower();
    // Case is set to match the table's keys: "EN_gb" gives language "en" and territory "GB". A
    // name without "_" gives an empty territory.
    QString territory = name.section(QLatin1Char('_'), 1, 1).toUpper();
    // Without a modifier, the first and third keys below equal the second and fourth.
    const std::string mod = modifier.isEmpty() ? std::string() : "@" + modifier.toStdString();
    const std::string lang = language.toStdString();
    const std::string full = territory.isEmpty() ? lang : lang + "_" + territory.toStdString();

    const auto& ids = LocaleIds();
    // The most specific key is tried first, then the language alone. Example: "de_AT" finds 3079
    // at once, "fr_XX" misses its full form and falls to "fr" (1036), and "xx_YY" matches nothing
    // and gives 1033.
    for (const std::string& key : {full + mod, full, lang + mod, lang}) {
        const auto it = ids.find(key);
        if (it != ids.end())
            return it->second;
    }
    return 1033;
}

int UserDefaultLangId() {
    // The usual POSIX order of precedence. The first variable that is set and non-empty decides,
    // even when its name maps to nothing: LC_ALL=C with LANG=de_DE gives 1033.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return WindowsLangIdFromLocale(QString::fromLocal8Bit(value));
    }
    // With none of the variables set, the program reads English.
    return 1033;
}

QString LanguageIdFor(int windowsLangId) {
    // German-family ids read the German file, and Russian and the listed neighbouring languages
    // read the Russian file. Every other id, French and Japanese included, reads the English one.
    switch (windowsLangId) {
    case 1031: case 2055: case 3079: case 4103: case 5127: case 1070:
        return QStringLiteral("1031");
    case 1049: case 2073: case 1058: case 1059: case 1087: case 1088: case 1090: case 1091:
    case 1092: case 2115:
        return QStringLiteral("1049");
    default:
        return QStringLiteral("1033");
    }
}

QString LanguageIdText() { return LanguageIdFor(UserDefaultLangId()); }

QString ChooseLanguage() {
    // Stores the choice for the argument-free LoadLangTable.
    LangId = LanguageIdText();
    return LangId;
}

QString QtLanguageFor(const QString& langId) {
    // Gives a Qt locale name for the two translated tables; any other id gives an empty string.
    if (langId == QLatin1String("1031")) return QStringLiteral("de");
    if (langId == QLatin1String("1049")) return QStringLiteral("ru");
    return {};
}

QString LangFilePath(const QString& langId) {
    // Example: "1031" gives "<program folder>/Lang/1031.txt".
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Lang/") + langId +
           QStringLiteral(".txt");
}

// TextFileLines turns the file's bytes into one table entry per line.
QStringList ParseLangText(const QByteArray& bytes) { return TextFileLines(bytes); }

bool LoadLangTable(const QString& file) {
    QFileInfo info(file);
    // A missing file, or a folder of that name, is not an error. The built-in English table is
    // used and true is returned, so the program runs without any language files.
    if (!info.exists() || info.isDir()) {
        LangTable = BuiltInLangTable();
        return true;
    }
    QFile f(file);
    // An existing file that cannot be opened or read also falls back to the built-in table, but
    // returns false so the caller can tell.
    if (!f.open(QIODevice::ReadOnly)) {
        LangTable = BuiltInLangTable();
        return false;
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        LangTable = BuiltInLangTable();
        return false;
    }
    // The file's table may be shorter than the built-in one; LangText fills in the indices past
    // its end.
    LangTable = ParseLangText(bytes);
    return true;
}

// Reads the file named by LangId, so it needs ChooseLanguage first for any language other than
// English.
bool LoadLangTable() { return LoadLangTable(LangFilePath(LangId)); }

// ApplyLangSizeUnits keeps the English units when the table is shorter than LangApplyMinCount.
bool LangTableApplies() { return LangTable.size() >= LangApplyMinCount; }

void ApplyLangSizeUnits() {
    // Reset first, so a second call with a short table does not keep the units of the language
    // loaded before.
    SizeUnits = {QStringLiteral("Byte"), QStringLiteral("KB"), QStringLiteral("MB"),
                 QStringLiteral("GB"), QStringLiteral("TB")};
    if (LangTableApplies()) {
        for (int i = 0; i < 4; ++i)
            SizeUnits[i] = LangText(42 + i);
    }
}
