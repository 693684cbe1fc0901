/*
 * Writes the Size and Date texts of the list and the size values it sorts by. FormatsOf keeps, per
 * locale in a static hash, the adjusted date and time formats, a parsed form of the time format,
 * the AM/PM texts and the date text of each day met. FormatFileTime turns nanoseconds into local
 * broken-down time, reuses the day's date text, and writes the time itself when the format parsed,
 * else through QLocale. FormatFileSize and SizeSortKey share the binary unit limits and the
 * two-decimal rounding, so equal texts give equal keys.
 */
#include "app/list/FileFormat.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <cmath>
#include <ctime>
#include <vector>

#include "app/config/LangTable.h"

namespace {

// i runs from 0 to 4. Indexes the language table lacks, e.g. all of them when it is empty, fall
// back to the English units.
const QString& SizeUnit(int i) {
    static const QString english[5] = {"Byte", "KB", "MB", "GB", "TB"};
    if (i < SizeUnits.size()) return SizeUnits[i];
    return english[i];
}

// Splits a date-time format into literal and pattern parts; quoted parts stay as they are.
// A run of exactly two 'y' becomes "yyyy"; runs of 't' (time-zone name) go, with the blanks
// beside them.
QString FixFormat(const QString& format) {
    // E.g. "dd.MM.yy" becomes "dd.MM.yyyy", and "h:mm:ss t" becomes "h:mm:ss" (the blank before
    // the t is chopped). An unclosed quote copies the rest of the format.
    QString out;
    int i = 0;
    const int n = format.size();
    while (i < n) {
        const QChar c = format[i];
        if (c == u'\'') {
            int j = i + 1;
            while (j < n && format[j] != u'\'') ++j;
            out += format.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        int j = i;
        while (j < n && format[j] == c) ++j;
        const int run = j - i;
        if (c == u'y' && run == 2) {
            out += QStringLiteral("yyyy");
        } else if (c == u't') {
            while (out.endsWith(u' ')) out.chop(1);
            while (j < n && format[j] == u' ' && out.isEmpty()) ++j;
        } else {
            out += format.mid(i, run);
        }
        i = j;
    }
    return out.trimmed();
}

// A time format taken apart once, so that a time of day is written without QLocale when the
// format uses only hours, minutes, seconds, AM/PM markers and literal text.
struct TimePart {
    // Hour kinds with "Padded" write two digits, the others as few as needed.
    enum Kind { Literal, Hour12, Hour12Padded, Hour24, Hour24Padded, Minute, MinutePadded, Second,
                SecondPadded, AmPmUpper, AmPmLower } kind;
    QString text;  // literal text
};

struct LocaleFormats {
    QString date, time;
    bool timeCompiled = false;
    std::vector<TimePart> timeParts;
    QString am, pm;
    // Keyed by Julian day and cleared when it grows large, see FormatFileTime.
    QHash<qint64, QString> dates;  // date text per day
};

bool CompileTime(const QString& format, std::vector<TimePart>& parts) {
    const int n = int(format.size());
    bool ampm = false;
    // Any a or A anywhere in the format makes every h a 12-hour field, as in Qt's format rules.
    for (int i = 0; i < n; ++i)
        if (format[i] == u'a' || format[i] == u'A') ampm = true;
    int i = 0;
    while (i < n) {
        const QChar c = format[i];
        if (c == u'\'') {
            int j = i + 1;
            QString lit;
            while (j < n && format[j] != u'\'') lit += format[j++];
            // Two quotes in a row stand for one literal quote.
            if (j == i + 1 && j < n) lit = QStringLiteral("'");
            parts.push_back({TimePart::Literal, lit});
            i = j + 1;
            continue;
        }
        int j = i;
        while (j < n && format[j] == c) ++j;
        const int run = j - i;
        switch (c.unicode()) {
        case 'h':
            if (run > 2) return false;
            parts.push_back({ampm ? (run == 1 ? TimePart::Hour12 : TimePart::Hour12Padded)
                                  : (run == 1 ? TimePart::Hour24 : TimePart::Hour24Padded), {}});
            break;
        case 'H':
            if (run > 2) return false;
            parts.push_back({run == 1 ? TimePart::Hour24 : TimePart::Hour24Padded, {}});
            break;
        case 'm':
            if (run > 2) return false;
            parts.push_back({run == 1 ? TimePart::Minute : TimePart::MinutePadded, {}});
            break;
        case 's':
            if (run > 2) return false;
            parts.push_back({run == 1 ? TimePart::Second : TimePart::SecondPadded, {}});
            break;
        case 'A':
        case 'a':
            // "AA" is refused. "AP" arrives here as a run of one A, followed by a P handled below.
            if (run == 2 && format[i + 1] != u'P' && format[i + 1] != u'p') return false;
            if (run > 2) return false;
            parts.push_back({c == u'A' ? TimePart::AmPmUpper : TimePart::AmPmLower, {}});
            break;
        case 'P':
        case 'p':
            // A P is accepted only right after an AM/PM marker and adds nothing itself.
            if (parts.empty() || (parts.back().kind != TimePart::AmPmUpper && parts.back().kind != TimePart::AmPmLower))
                return false;
            break;  // the second letter of "AP"
        default:
            // A false result leaves timeCompiled false, so any partly built parts are never used.
            if (c.isLetter()) return false;  // a field this writer does not know
            // Runs of non-letters such as ":" or blanks become literal text.
            parts.push_back({TimePart::Literal, format.mid(i, run)});
        }
        i = j;
    }
    return true;
}

void AppendNumber(QString& out, int v, bool padded) {
    if (padded && v < 10) out += u'0';
    out += QString::number(v);
}

QString WriteTime(const LocaleFormats& f, int h, int m, int s) {
    QString out;
    for (const TimePart& p : f.timeParts) {
        switch (p.kind) {
        case TimePart::Literal: out += p.text; break;
        // 12-hour clock: hour 0 shows as 12 and 13 as 1.
        case TimePart::Hour12: AppendNumber(out, h % 12 == 0 ? 12 : h % 12, false); break;
        case TimePart::Hour12Padded: AppendNumber(out, h % 12 == 0 ? 12 : h % 12, true); break;
        case TimePart::Hour24: AppendNumber(out, h, false); break;
        case TimePart::Hour24Padded: AppendNumber(out, h, true); break;
        case TimePart::Minute: AppendNumber(out, m, false); break;
        case TimePart::MinutePadded: AppendNumber(out, m, true); break;
        case TimePart::Second: AppendNumber(out, s, false); break;
        case TimePart::SecondPadded: AppendNumber(out, s, true); break;
        // Hours below 12 take the locale's AM text, cased to match the marker.
        case TimePart::AmPmUpper: out += (h < 12 ? f.am : f.pm).toUpper(); break;
        case TimePart::AmPmLower: out += (h < 12 ? f.am : f.pm).toLower(); break;
        }
    }
    return out;
}

LocaleFormats& FormatsOf(const QLocale& locale) {
    static QHash<QString, LocaleFormats> cache;
    // Both names go into the key, so locales that differ in either one get separate entries.
    const QString key = locale.bcp47Name() + u'|' + locale.name();
    auto it = cache.find(key);
    if (it == cache.end()) {
        LocaleFormats f;
        f.date = FixFormat(locale.dateFormat(QLocale::ShortFormat));
        f.time = FixFormat(locale.timeFormat(QLocale::LongFormat));
        // Digits other than 0 to 9 are left to QLocale.
        f.timeCompiled = locale.zeroDigit() == QStringLiteral("0") && CompileTime(f.time, f.timeParts);
        f.am = locale.amText();
        f.pm = locale.pmText();
        it = cache.insert(key, f);
    }
    return *it;
}

}  // namespace

QString ListDateFormat(const QLocale& locale) { return FormatsOf(locale).date; }
QString ListTimeFormat(const QLocale& locale) { return FormatsOf(locale).time; }

QString FormatFileSize(int64_t size, const QLocale& locale) {
    // E.g. 1023 gives "1023" and unit 0.
    if (size < 1024) return QString::number(size) + u' ' + SizeUnit(0);
    int unit;
    double divisor;
    if (size < (int64_t(1) << 20)) {
        unit = 1;
        divisor = 1024.0;
    } else if (size < (int64_t(1) << 30)) {
        unit = 2;
        divisor = double(int64_t(1) << 20);
    } else if (size < (int64_t(1) << 40)) {
        unit = 3;
        divisor = double(int64_t(1) << 30);
    } else {
        unit = 4;
        divisor = double(int64_t(1) << 40);
    }
    QLocale l = locale;
    // E.g. 1536 bytes give 1536 / 1024 = 1.5, written as "1.50" with unit 1.
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    return l.toString(double(size) / divisor, 'f', 2) + u' ' + SizeUnit(unit);
}

int64_t SizeSortKey(int64_t size) {
    if (size < 1024) return size;
    int shift = size < (int64_t(1) << 20) ? 10 : size < (int64_t(1) << 30) ? 20
              : size < (int64_t(1) << 40) ? 30 : 40;
    const double factor = double(int64_t(1) << shift);
    // E.g. 1048575: 1048575 / 1024 = 1023.999…, rounded to two decimals is 1024.00, times 1024 is
    // 1048576.
    const double shown = std::round(double(size) / factor * 100.0) / 100.0;
    return int64_t(std::llround(shown * factor));
}

QString FormatFileTime(int64_t mtimeNs, const QLocale& locale) {
    if (mtimeNs == NoFileTime) return LangText(53);
    int64_t secs = mtimeNs / 1000000000;
    // Rounds toward negative infinity: -1500000000 ns truncates to -1 s, and the nonzero remainder
    // makes it -2.
    if (mtimeNs < 0 && mtimeNs % 1000000000 != 0) --secs;
    // Local time of day and date; the date text is made once per day.
    const time_t t = time_t(secs);
    struct tm tm;
    // A time outside what localtime_r can convert gives text 53.
    if (!localtime_r(&t, &tm)) return LangText(53);
    LocaleFormats& f = FormatsOf(locale);
    const QDate day(int(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday);
    if (!day.isValid()) return LangText(53);
    // Clearing keeps the per-day cache from growing without bound.
    if (f.dates.size() > 4096) f.dates.clear();
    auto it = f.dates.find(day.toJulianDay());
    if (it == f.dates.end()) it = f.dates.insert(day.toJulianDay(), locale.toString(day, f.date));
    if (tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return *it;
    // A leap second (60) is written as 59, since QTime does not accept 60.
    const int sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;
    const QString timeText = f.timeCompiled ? WriteTime(f, tm.tm_hour, tm.tm_min, sec)
                                            : locale.toString(QTime(tm.tm_hour, tm.tm_min, sec), f.time);
    return *it + u' ' + timeText;
}
