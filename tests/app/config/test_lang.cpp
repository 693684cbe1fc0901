// Language table: language choice from the locale, the file loader, the bounds-checked
// lookup, the size units and the shipped language files.
#include "app/config/LangTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/app/config/LangTestSupport.h"
#include "tests/common/TestDir.h"

namespace {

using LangTest = LangTableTest;

// Sets or unsets the three locale variables for one scope.
class LocaleEnv {
public:
    // Keeps each variable's earlier value, or nullopt when it was unset, before changing it. A
    // nullopt argument unsets the variable, so the cases can tell an unset variable from one set
    // to the empty string.
    LocaleEnv(std::optional<std::string> all, std::optional<std::string> messages,
              std::optional<std::string> lang) {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        const std::optional<std::string> values[] = {all, messages, lang};
        for (int i = 0; i < 3; ++i) {
            const char* old = getenv(names[i]);
            // An unset variable is kept as nullopt rather than as an empty string, so the
            // destructor unsets it again instead of leaving it set to "".
            saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
            if (values[i])
                setenv(names[i], values[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
    // Puts all three variables back as the constructor found them. Because the test builds one
    // LocaleEnv per loop pass, each case starts from the caller's environment, not from the last
    // case's.
    ~LocaleEnv() {
        const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
        for (int i = 0; i < 3; ++i) {
            if (saved_[i])
                setenv(names[i], saved_[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }

private:
    // Index i belongs to names[i]: LC_ALL, LC_MESSAGES, LANG.
    std::optional<std::string> saved_[3];
};

QStringList Lines(std::initializer_list<const char*> texts) {
    QStringList l;
    for (const char* t : texts)
        l << QString::fromUtf8(t);
    return l;
}

// Writes each UTF-16 code unit as two bytes, with no byte order mark; callers add the mark
// themselves. For U+0418 this gives 0x18 0x04 when little-endian and 0x04 0x18 otherwise.
QByteArray Utf16(const QString& s, bool littleEndian) {
    QByteArray out;
    for (QChar c : s) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

// n lines "t0", "t1", ... joined with LF.
QByteArray NumberedLines(int n) {
    // For n = 3 this gives "t0\nt1\nt2\n"; the final LF adds no empty entry, as the trailing-break
    // cases in LinesAndEncodings require.
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += "t" + QByteArray::number(i) + "\n";
    return b;
}

// The inserts %1, %2, ... a text takes, sorted.
std::multiset<QString> Placeholders(const QString& text) {
    std::multiset<QString> found;
    // The static pattern is compiled once and matches %1 as well as %12. The multiset keeps
    // duplicates, so a text using %1 twice does not equal one using it once.
    static const QRegularExpression insert(QStringLiteral("%[0-9]+"));
    for (auto it = insert.globalMatch(text); it.hasNext();) found.insert(it.next().captured());
    return found;
}

}  // namespace

TEST(LangId, WindowsIdsMapToTheThreeFiles) {
    const std::vector<std::pair<int, const char*>> cases = {
        {1031, "1031"}, {2055, "1031"}, {3079, "1031"}, {4103, "1031"}, {5127, "1031"},
        {1070, "1031"}, {1049, "1049"}, {2073, "1049"}, {1058, "1049"}, {1059, "1049"},
        {1087, "1049"}, {1088, "1049"}, {1090, "1049"}, {1091, "1049"}, {1092, "1049"},
        {2115, "1049"}, {1033, "1033"}, {2057, "1033"}, {1141, "1033"}, {1036, "1033"},
        // same primary language, other sublanguage: the whole id counts
        {0x0C19, "1033"}, {0x1807, "1033"}, {0, "1033"}, {65535, "1033"},
    };
    // Ids outside every group, such as 0 and 65535, fall back to the English file "1033".
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(LanguageIdFor(id), QString::fromLatin1(expected)) << "id " << id;
}

// The codeset suffix after the dot is ignored, but an @cyrillic modifier changes the id (uz_UZ
// gives 1091, uz_UZ@cyrillic gives 2115). de_BE and a bare "de" both give 1031. C, POSIX, an empty
// name and an unknown language give 1033.
TEST(LangId, LocaleNamesGiveWindowsIds) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"de_CH.UTF-8", 2055},  {"de_DE.UTF-8", 1031},    {"de_AT", 3079},
        {"de_BE.UTF-8", 1031},  {"de", 1031},             {"hsb_DE.UTF-8", 1070},
        {"uk_UA.UTF-8", 1058},  {"ru_RU.KOI8-R", 1049},   {"be_BY.UTF-8", 1059},
        {"uz_UZ.UTF-8", 1091},  {"uz_UZ.UTF-8@cyrillic", 2115}, {"uz_UZ@cyrillic", 2115},
        {"tt_RU", 1092},        {"fr_FR.UTF-8", 1036},    {"en_US.UTF-8", 1033},
        {"en_GB.UTF-8", 2057},  {"haw_US", 1141},         {"C", 1033},
        {"C.UTF-8", 1033},      {"POSIX", 1033},          {"", 1033},
        {"xx_YY.UTF-8", 1033},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(WindowsLangIdFromLocale(QString::fromLatin1(name)), expected) << name;
}

// LC_ALL is read first, then LC_MESSAGES, then LANG. A variable set to the empty string is skipped
// like an unset one, so "", "de_DE", "ru_RU" chooses German.
TEST(LangId, FirstSetLocaleVariableCounts) {
    struct Case {
        std::optional<std::string> all, messages, lang;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "de_CH.UTF-8", "1031"},
        {std::nullopt, std::nullopt, "uk_UA.UTF-8", "1049"},
        {std::nullopt, std::nullopt, "fr_FR.UTF-8", "1033"},
        {"ru_RU.UTF-8", "de_DE.UTF-8", "en_US.UTF-8", "1049"},
        {"", "de_DE.UTF-8", "ru_RU.UTF-8", "1031"},
        {"", "", "ru_RU.UTF-8", "1049"},
        {std::nullopt, std::nullopt, std::nullopt, "1033"},
    };
    for (const Case& c : cases) {
        LocaleEnv env(c.all, c.messages, c.lang);
        EXPECT_EQ(LanguageIdText(), QString::fromLatin1(c.expected))
            << c.all.value_or("-") << " " << c.messages.value_or("-") << " "
            << c.lang.value_or("-");
        // ChooseLanguage both returns the id and stores it in the global LangId, so both are
        // checked.
        EXPECT_EQ(ChooseLanguage(), QString::fromLatin1(c.expected));
        EXPECT_EQ(LangId, QString::fromLatin1(c.expected));
    }
}

// Each CR, LF or CR LF is one line break. A break at the very end adds no entry, while empty lines
// in the middle keep their place, so indexes stay aligned with the English table. A UTF-8 or
// UTF-16 mark picks the decoding; with no mark the bytes are read as UTF-8.
TEST(LangFile, LinesAndEncodings) {
    const QString cyr = QString::fromUtf8("Имя");
    struct Case {
        const char* what;
        QByteArray bytes;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"CR LF", "a\r\nb\r\nc", Lines({"a", "b", "c"})},
        {"LF", "a\nb\nc", Lines({"a", "b", "c"})},
        {"CR", "a\rb\rc", Lines({"a", "b", "c"})},
        {"mixed", "a\r\nb\nc\rd", Lines({"a", "b", "c", "d"})},
        {"trailing CR LF", "a\r\nb\r\n", Lines({"a", "b"})},
        {"trailing CR", "a\rb\r", Lines({"a", "b"})},
        {"empty lines keep their index", "a\n\nc\r\n\r\ne\n", Lines({"a", "", "c", "", "e"})},
        {"CR CR is two breaks", "a\r\rb", Lines({"a", "", "b"})},
        {"LF CR is two breaks", "a\n\rb", Lines({"a", "", "b"})},
        {"one break only", "\n", Lines({""})},
        {"empty file", "", QStringList()},
        {"UTF-8 without mark", QString("%1\n%2\n").arg(cyr, "x").toUtf8(), QStringList{cyr, "x"}},
        {"UTF-8 mark", "\xEF\xBB\xBF" + QString("%1\r\nb\r\n").arg(cyr).toUtf8(),
         QStringList{cyr, "b"}},
        {"UTF-16 LE mark", "\xFF\xFE" + Utf16(QString("%1\r\n\r\nb\r\n").arg(cyr), true),
         QStringList{cyr, "", "b"}},
        {"UTF-16 BE mark", "\xFE\xFF" + Utf16(QString("%1\nb").arg(cyr), false),
         QStringList{cyr, "b"}},
        {"blanks are kept", "  a  \n b", Lines({"  a  ", " b"})},
        // Only the first mark is one; a U+FEFF after it is the entry's own.
        {"UTF-8 mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF" "a\nb", QStringList{QChar(0xFEFF) + QString("a"), "b"}},
        {"UTF-16 LE mark twice", "\xFF\xFE" + Utf16(QString(QChar(0xFEFF)) + "a", true),
         QStringList{QChar(0xFEFF) + QString("a")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseLangText(c.bytes), c.expected) << c.what;
}

// LoadLangTable returns true even when the path cannot be read as a file; in that case LangTable
// becomes the built-in English table.
TEST_F(LangTest, LoadsTheFileOrTheBuiltInTable) {
    vctest::TestDir dir;
    const std::string file = dir.file("1031.txt");
    vctest::writeFile(file, "Name\r\n\r\nGr\xC3\xB6\xC3\x9F" "e\r\n");
    ASSERT_TRUE(LoadLangTable(QString::fromStdString(file)));
    EXPECT_EQ(LangTable, (QStringList{"Name", "", QString::fromUtf8("Größe")}));

    // A missing file is not an error here: the table simply falls back to English.
    ASSERT_TRUE(LoadLangTable(QString::fromStdString(dir.file("missing.txt"))));
    EXPECT_EQ(LangTable, BuiltInLangTable());

    // A folder in the file's place is no language file either.
    ASSERT_TRUE(LoadLangTable(QString::fromStdString(dir.path())));
    EXPECT_EQ(LangTable, BuiltInLangTable());
}

TEST_F(LangTest, LanguageFileSitsInLangBesideTheProgram) {
    EXPECT_EQ(LangFilePath("1049"),
              QCoreApplication::applicationDirPath() + QStringLiteral("/Lang/1049.txt"));
}

// The built-in entries are compared byte for byte, spacing included, because loaded translations
// are matched to them by index.
TEST(LangBuiltIn, HoldsEveryEntryAsWritten) {
    const QStringList& t = BuiltInLangTable();
    ASSERT_EQ(t.size(), BuiltInLangCount);
    const std::vector<std::pair<int, const char*>> samples = {
        {0, "Name"},
        {7, "Open..."},
        {20, "Delete original file (If you forget the password, the content will be  "
             "irrevocably lost)"},
        {27, "Follow File(s) will be decryptet"},
        {31, "Delete encoded file (If you enter an incorrect password, the content will be  "
             "irrevocably lost)"},
        {42, "Byte"},
        {55, "Caution! If you enter the wrong old password, the content will be irretrievably "
             "lost!!!"},
        {63, "can not be deleted"},
        {67, "Create shortcut on desktop"},
        {78, "Powerpoint Document"},
        {85, "Initializing, please wait"},
        {87, "cannot be renamed"},
        {96, "Checking for updates..."},
        {97, "Wrong password"},
        {98, "Repeat password"},
        {106, "is already open in another Veltrocase window."},
        {119, "The changes were encrypted into %1, but the unencrypted copy could not be removed:"},
    };
    for (const auto& [i, text] : samples)
        EXPECT_EQ(t.at(i), QString::fromUtf8(text)) << "entry " << i;
    // Indexes no reader uses are empty lines; every other one holds a text.
    std::set<int> unused = {32, 35, 37, 39, 40, 48, 54, 58, 94, 95};
    // Indexes 99 to 105 are reserved, so an empty string keeps every later text at its index.
    for (int i = 99; i <= 105; ++i) unused.insert(i);
    // Not taken yet: runs in place.
    for (int i = 127; i <= 128; ++i) unused.insert(i);
    // Not taken yet: the work folder.
    for (int i = 132; i <= 133; ++i) unused.insert(i);
    // Not taken yet: refused passwords.
    for (int i = 136; i <= 138; ++i) unused.insert(i);
    // Not taken yet: the update check and the window.
    for (int i = 140; i <= 141; ++i) unused.insert(i);
    // An entry must be empty exactly when its index is listed as unused. Filling a reserved index,
    // or leaving a used one empty, makes the test fail.
    for (int i = 0; i < BuiltInLangCount; ++i)
        EXPECT_EQ(t.at(i).isEmpty(), unused.count(i) == 1) << "entry " << i;
}

// LangText reads the loaded table while the index is below its size, then the built-in table. An
// index at or past BuiltInLangCount, or a negative one, gives an empty QString.
TEST_F(LangTest, LookupFallsBackToEnglishPastTheLoadedTable) {
    // 67 entries, "t0" to "t66", so index 67 is the first one served from English.
    LangTable = ParseLangText(NumberedLines(67));
    EXPECT_EQ(LangText(0), "t0");
    EXPECT_EQ(LangText(66), "t66");
    EXPECT_EQ(LangText(67), "Create shortcut on desktop");
    EXPECT_EQ(LangText(85), "Initializing, please wait");
    // LangTextUtf8 uses the same lookup and fallback, returned as UTF-8.
    EXPECT_EQ(LangTextUtf8(96), "Checking for updates...");
    EXPECT_EQ(LangText(97), "Wrong password");
    EXPECT_EQ(LangText(98), "Repeat password");
    EXPECT_EQ(LangText(119), BuiltInLangTable().at(119));
    EXPECT_EQ(LangText(BuiltInLangCount), QString());
    EXPECT_EQ(LangText(-1), QString());

    // An empty loaded entry stays empty: only a missing one falls back.
    LangTable = ParseLangText("a\n\nc\n");
    // "a\n\nc\n" parses to three entries: index 1 is loaded but empty, while index 3 lies past the
    // end.
    EXPECT_EQ(LangText(1), QString());
    EXPECT_EQ(LangText(3), "Date");

    // Before anything was loaded every reader gets English.
    LangTable.clear();
    // An empty LangTable falls back to English for every index.
    EXPECT_EQ(LangText(22), "Cancel");
    EXPECT_EQ(LangTextUtf8(2), "Size");
}

// Entries 42 to 45 replace the first four size units only while the table has at least 67 entries.
// The fifth unit is always "TB".
TEST_F(LangTest, SizeUnitsFollowTheTableFromSixtySevenEntries) {
    QByteArray bytes;
    // For i = 42 the line is "u42\r\n", so the test can tell the unit entries apart from the other
    // entries.
    for (int i = 0; i < 67; ++i)
        bytes += (i >= 42 && i <= 45 ? "u" + QByteArray::number(i) : "t" + QByteArray::number(i)) + "\r\n";

    LangTable = ParseLangText(bytes);
    ASSERT_EQ(LangTable.size(), 67);
    EXPECT_TRUE(LangTableApplies());
    ApplyLangSizeUnits();
    EXPECT_EQ(SizeUnits, (QStringList{"u42", "u43", "u44", "u45", "TB"}));

    // At 66 entries the table no longer applies. ApplyLangSizeUnits then resets the units to
    // English rather than keeping "u42" and the others from the previous call.
    LangTable.removeLast();
    EXPECT_FALSE(LangTableApplies());
    ApplyLangSizeUnits();
    EXPECT_EQ(SizeUnits, (QStringList{"Byte", "KB", "MB", "GB", "TB"}));
}

TEST_F(LangTest, ShippedFilesTranslateEveryLine) {
    const QStringList& english = BuiltInLangTable();
    for (const char* id : {"1031", "1049"}) {
        // VC_BUILD_DIR comes from the build, so the files checked are the ones copied next to the
        // built program.
        const QString path = QStringLiteral(VC_BUILD_DIR "/Lang/") + id + ".txt";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = f.readAll();
        // Only the decoder's error flag is used: any invalid UTF-8 sequence in a shipped file
        // fails the test, even though the loader itself is run separately below.
        QStringDecoder strict(QStringConverter::Utf8);
        const QString text = strict(bytes);
        EXPECT_FALSE(strict.hasError()) << id;

        // The same file is then loaded through the real loader, so its line count is checked after
        // the loader's own line-break handling.
        ASSERT_TRUE(LoadLangTable(path));
        ASSERT_EQ(LangTable.size(), BuiltInLangCount) << id;
        for (int i = 0; i < BuiltInLangCount; ++i) {
            EXPECT_EQ(LangTable.at(i).isEmpty(), english.at(i).isEmpty()) << id << " entry " << i;
            // A translation takes the same inserts as the English text, or a message loses
            // its file name.
            EXPECT_EQ(Placeholders(LangTable.at(i)), Placeholders(english.at(i)))
                << id << " entry " << i;
        }
        // These entries must differ from English, so a shipped file cannot leave them untranslated
        // unnoticed.
        for (int i : {85, 97, 98}) EXPECT_NE(LangTable.at(i), english.at(i)) << id << " entry " << i;
        ApplyLangSizeUnits();
        // Whatever the file holds, the fifth unit stays "TB" after the units are applied.
        EXPECT_EQ(SizeUnits.at(4), "TB");
    }
}
