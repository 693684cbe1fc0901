#pragma once
// The explorer's settings file: lines key=value with CR LF breaks, UTF-8, no sections, in the
// user's Documents folder. Read once at an explorer-mode start, written once at its close.
#include <QByteArray>
#include <QString>
#include <array>

constexpr int SettingsColumnCount = 5;

// Values of one settings file, initialised with the defaults that a missing key gets.
struct SettingsState {
    int Top = 110;
    int Left = 283;
    int Width = 1173;
    int Height = 867;
    QString LastDir;        // "Lastdir1", without a trailing delimiter
    int SplitterPos = 380;  // "splpos": width of the left pane
    bool DelByEncode = false;
    bool DelByDecode = false;
    // The sorted column and its indicator: 0 none, 1 ascending, 2 descending. With indicator
    // 0 no column is sorted and the sort keys are not written.
    int SortColumn = 0;
    int SortIndicator = 1;
    std::array<int, SettingsColumnCount> ColWidths{300, 300, 300, 300, 300};
};

// The values the main window's layout has before any settings file is read.
SettingsState LayoutSettings();

enum class SettingsReadResult {
    Missing,  // no file: the layout's values stay
    Read,     // the file was read
    Failed,   // the file exists but could not be read: nothing was taken, do not write it over
};

// "Veltrocase.ini" in the given Documents folder (with or without its trailing "/").
QString SettingsFilePath(const QString& documentsFolder);

// Parses a settings file's bytes. Keys are matched without regard to the letter case of ASCII
// letters (no other case folding) and the first line with a key counts. Integers are decimal with an optional leading minus; a
// boolean is a number (non-zero true) or true/false in any ASCII letter case; anything else gives
// the key's default. A column width is taken when 20 < w < (screenWidth / 3) * 2, else 300.
// An invalid sort column or indicator gives column 0 ascending.
SettingsState ParseSettings(const QByteArray& bytes, int screenWidth);

// Reads the file at path into state. With Missing or Failed, state is left untouched.
SettingsReadResult ReadSettingsFile(const QString& path, int screenWidth, SettingsState& state);

// The file's bytes in the written order: Top, Left, Width, Height, Lastdir1, splpos,
// delbyencode, delbydecode, Sortcolum and Sortindicator (only while a column is sorted),
// Col0 to Col4. A last folder that holds a line break is left out.
QByteArray FormatSettings(const SettingsState& state);

// Writes the file atomically: a failed write keeps the previous file. Returns success.
bool WriteSettingsFile(const QString& path, const SettingsState& state);
