/*
 * Reads and writes the explorer's settings file as a SettingsState. ReadSettingsFile checks the
 * path, reads all bytes and hands them to ParseSettings. ParseSettings splits the bytes with
 * TextFileLines and looks up each key through KeyValues, falling back to a per-key default.
 * FormatSettings builds key=value lines with CR LF breaks, and WriteSettingsFile puts them in
 * place through QSaveFile, so a failed write leaves the previous file. LayoutSettings stands
 * apart: it supplies the window's values that stay when no file exists.
 */
#include "app/config/Settings.h"
#include "app/config/TextLines.h"
#include "engine/FileHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <optional>

#include <unistd.h>

// These differ from the parse defaults: with no file the window keeps Top 340, while a file that
// lacks the Top key gives 110.
SettingsState LayoutSettings() {
    SettingsState s;
    s.Left = 381;
    s.Top = 340;
    s.Width = 1301;
    s.Height = 714;
    s.SplitterPos = 300;
    s.SortColumn = 0;
    s.SortIndicator = 1;
    s.ColWidths = {300, 70, 100, 120, 300};
    return s;
}

QString SettingsFilePath(const QString& documentsFolder) {
    QString folder = documentsFolder;
    // The delimiter is added only when missing: "/home/u/Documents" and "/home/u/Documents/" both
    // give "/home/u/Documents/Veltrocase.ini".
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder + QStringLiteral("Veltrocase.ini");
}

namespace {

// Equal but for the letter case of ASCII letters. Other characters match only themselves:
// with Unicode case folding "\u017Fplpos" (long s) would be "splpos".
bool SameAsciiCaseless(QStringView a, QStringView b) {
    // Folding maps each ASCII letter to exactly one letter, so strings of different lengths can
    // never match.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x - u'A' + u'a');
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y - u'A' + u'a');
        if (x != y)
            return false;
    }
    return true;
}

class KeyValues {
public:
    explicit KeyValues(const QStringList& lines) : lines_(lines) {}

    // The value of the first line whose key matches without regard to ASCII letter case.
    std::optional<QString> Value(const QString& key) const {
        for (const QString& line : lines_) {
            // The key ends at the first '=', so a value may itself hold '='; the key is not
            // trimmed, so " Top=5" does not match Top.
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            if (SameAsciiCaseless(QStringView(line).left(eq), key))
                return line.mid(eq + 1);
        }
        return std::nullopt;
    }

    // A decimal integer with an optional leading minus sign, in the 32-bit range.
    std::optional<int> Integer(const QString& key) const {
        const auto v = Value(key);
        if (!v || v->isEmpty())
            return std::nullopt;
        // Only digits may follow the optional minus, so "+5", " 5" and "-" give no value; toInt
        // then rejects what passes this check but overflows, such as "3000000000".
        qsizetype i = (v->at(0) == QLatin1Char('-')) ? 1 : 0;
        if (i == v->size())
            return std::nullopt;
        for (qsizetype j = i; j < v->size(); ++j)
            if (v->at(j) < QLatin1Char('0') || v->at(j) > QLatin1Char('9'))
                return std::nullopt;
        bool ok = false;
        const int n = v->toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        return n;
    }

    int IntegerOr(const QString& key, int fallback) const {
        return Integer(key).value_or(fallback);
    }

    // A number (non-zero is true) or the word true or false in any letter case.
    bool BooleanOr(const QString& key, bool fallback) const {
        // The number is tried first: the "-1" that FormatSettings writes for true reads back as
        // true.
        if (const auto n = Integer(key))
            return *n != 0;
        const auto v = Value(key);
        if (!v)
            return fallback;
        if (SameAsciiCaseless(*v, u"true"))
            return true;
        if (SameAsciiCaseless(*v, u"false"))
            return false;
        return fallback;
    }

private:
    QStringList lines_;
};

bool HoldsLineBreak(const QString& s) {
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

// One trailing delimiter removed; the root "/" stays.
QString WithoutTrailingDelimiter(const QString& path) {
    return QString::fromStdString(RemoveBackslash(path.toStdString()));
}

}  // namespace

SettingsState ParseSettings(const QByteArray& bytes, int screenWidth) {
    const KeyValues kv(TextFileLines(bytes));
    SettingsState s;
    s.Top = kv.IntegerOr(QStringLiteral("Top"), 110);
    s.Left = kv.IntegerOr(QStringLiteral("Left"), 283);
    s.Width = kv.IntegerOr(QStringLiteral("Width"), 1173);
    s.Height = kv.IntegerOr(QStringLiteral("Height"), 867);
    // A missing key gives an empty folder.
    s.LastDir = WithoutTrailingDelimiter(kv.Value(QStringLiteral("Lastdir1")).value_or(QString()));
    s.DelByEncode = kv.BooleanOr(QStringLiteral("delbyencode"), false);
    s.DelByDecode = kv.BooleanOr(QStringLiteral("delbydecode"), false);
    s.SplitterPos = kv.IntegerOr(QStringLiteral("splpos"), 380);

    const int col = kv.IntegerOr(QStringLiteral("Sortcolum"), 0);
    const int ind = kv.IntegerOr(QStringLiteral("Sortindicator"), 1);
    // Column and indicator are kept or reset together: Sortcolum=7 with Sortindicator=2 gives
    // column 0 ascending, not column 0 descending.
    if (col >= 0 && col < SettingsColumnCount && ind >= 0 && ind <= 2) {
        s.SortColumn = col;
        s.SortIndicator = ind;
    } else {
        s.SortColumn = 0;
        s.SortIndicator = 1;
    }

    // The division comes first: a screen width of 1000 gives 333 * 2 = 666, so widths 21 to 665
    // are kept; a screen width of 0 makes every column 300.
    const int limit = (screenWidth / 3) * 2;
    for (int i = 0; i < SettingsColumnCount; ++i) {
        const int w = kv.IntegerOr(QStringLiteral("Col") + QString::number(i), 300);
        s.ColWidths[i] = (w > 20 && w < limit) ? w : 300;
    }
    return s;
}

SettingsReadResult ReadSettingsFile(const QString& path, int screenWidth, SettingsState& state) {
    const QFileInfo info(path);
    if (!info.exists())
        return SettingsReadResult::Missing;
    QFile f(path);
    // A folder at the path exists but cannot be read as settings, so it counts as Failed rather
    // than Missing.
    if (info.isDir() || !f.open(QIODevice::ReadOnly))
        return SettingsReadResult::Failed;
    const QByteArray bytes = f.readAll();
    // A read error after a successful open also returns before state is touched.
    if (f.error() != QFileDevice::NoError)
        return SettingsReadResult::Failed;
    state = ParseSettings(bytes, screenWidth);
    return SettingsReadResult::Read;
}

QByteArray FormatSettings(const SettingsState& s) {
    QByteArray out;
    // Keys are written as given; only the value is converted, to UTF-8.
    auto line = [&out](const char* key, const QString& value) {
        out += key;
        out += '=';
        out += value.toUtf8();
        out += "\r\n";
    };
    auto number = [&line](const char* key, int value) { line(key, QString::number(value)); };
    number("Top", s.Top);
    number("Left", s.Left);
    number("Width", s.Width);
    number("Height", s.Height);
    // A line break in the folder would end the line early and let the rest pass for keys.
    if (!HoldsLineBreak(s.LastDir))
        line("Lastdir1", WithoutTrailingDelimiter(s.LastDir));
    number("splpos", s.SplitterPos);
    // True is written as -1 and false as 0; BooleanOr reads either back through Integer.
    line("delbyencode", s.DelByEncode ? QStringLiteral("-1") : QStringLiteral("0"));
    line("delbydecode", s.DelByDecode ? QStringLiteral("-1") : QStringLiteral("0"));
    if (s.SortColumn >= 0 && s.SortIndicator != 0) {
        number("Sortcolum", s.SortColumn);
        number("Sortindicator", s.SortIndicator);
    }
    for (int i = 0; i < SettingsColumnCount; ++i)
        line(("Col" + std::to_string(i)).c_str(), QString::number(s.ColWidths[i]));
    return out;
}

bool WriteSettingsFile(const QString& path, const SettingsState& state) {
    // Unbuffered, so that a failed write shows in write()'s result: a commit after a failed
    // buffered flush would still put the short file in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = FormatSettings(state);
    // fsync puts the bytes on disk before commit renames the temporary file over the old one.
    if (f.write(bytes) != bytes.size() || f.error() != QFileDevice::NoError ||
        fsync(f.handle()) != 0) {
        // After cancelWriting, commit discards the temporary file and returns false, leaving the
        // previous file in place.
        f.cancelWriting();
        f.commit();
        return false;
    }
    return f.commit();
}
