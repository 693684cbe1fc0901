/*
 * Turns file sizes and times into list text for a given locale. The date and time formats come
 * from the locale, are rewritten by FixFormat and are cached per locale. Sizes are shown in
 * 1024-based units with two decimals. SizeSortKey rounds the same way, so rows that show the same
 * size text sort as equal.
 */
#include "app/FileFormat.h"

#include <QDateTime>
#include <QHash>
#include <QTimeZone>
#include <cmath>

#include "app/LangTable.h"

namespace {

const QString& SizeUnit(int i) {
    static const QString english[5] = {"Byte", "KB", "MB", "GB", "TB"};
    // Uses the translated unit name when the table has one at this index, otherwise the English
    // fallback.
    if (i < SizeUnits.size()) return SizeUnits[i];
    return english[i];
}

// Splits a date-time format into literal and pattern parts; quoted parts stay as they are.
// A run of exactly two 'y' becomes "yyyy"; runs of 't' (time-zone name) go, with the blanks
// beside them.
QString FixFormat(const QString& format) {
    QString out;
    int i = 0;
    const int n = format.size();
    while (i < n) {
        const QChar c = format[i];
        if (c == u'\'') {
            // A quote that is never closed copies the rest of the format unchanged, since j stops
            // at n and mid runs to the end.
            int j = i + 1;
            while (j < n && format[j] != u'\'') ++j;
            out += format.mid(i, j + 1 - i);
            i = j + 1;
            continue;
        }
        int j = i;
        while (j < n && format[j] == c) ++j;
        const int run = j - i;
        // For example "dd.MM.yy" becomes "dd.MM.yyyy", while a run of four y is copied unchanged.
        // For 't', "HH:mm:ss t" becomes "HH:mm:ss", with the blank before it chopped.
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

struct LocaleFormats {
    QString date, time;
};

const LocaleFormats& FormatsOf(const QLocale& locale) {
    static QHash<QString, LocaleFormats> cache;
    // The key joins both locale names, and the static cache keeps every locale's formats once they
    // are built.
    const QString key = locale.bcp47Name() + u'|' + locale.name();
    auto it = cache.find(key);
    if (it == cache.end()) {
        LocaleFormats f{FixFormat(locale.dateFormat(QLocale::ShortFormat)),
                        FixFormat(locale.timeFormat(QLocale::LongFormat))};
        it = cache.insert(key, f);
    }
    return *it;
}

}  // namespace

QString ListDateFormat(const QLocale& locale) { return FormatsOf(locale).date; }
QString ListTimeFormat(const QLocale& locale) { return FormatsOf(locale).time; }

QString FormatFileSize(int64_t size, const QLocale& locale) {
    // Sizes below 1024 are shown as whole bytes, so 1023 gives "1023" plus the Byte unit.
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
    l.setNumberOptions(QLocale::OmitGroupSeparator);
    // For example 1536 falls in unit 1, and 1536 / 1024 is shown as "1.50", without a group
    // separator.
    return l.toString(double(size) / divisor, 'f', 2) + u' ' + SizeUnit(unit);
}

int64_t SizeSortKey(int64_t size) {
    if (size < 1024) return size;
    int shift = size < (int64_t(1) << 20) ? 10 : size < (int64_t(1) << 30) ? 20
              : size < (int64_t(1) << 40) ? 30 : 40;
    const double factor = double(int64_t(1) << shift);
    // The key is the size as shown, scaled back to bytes. For 1100, 1100 / 1024 = 1.0742 rounds to
    // 1.07, and 1.07 × 1024 = 1095.68 rounds to 1096.
    const double shown = std::round(double(size) / factor * 100.0) / 100.0;
    return int64_t(std::llround(shown * factor));
}

QString FormatFileTime(int64_t mtimeNs, const QLocale& locale) {
    if (mtimeNs == NoFileTime) return LangText(53);
    int64_t secs = mtimeNs / 1000000000;
    // Division truncates toward zero, so negative times with a fraction are floored: -1.5 s
    // becomes -2, not -1.
    if (mtimeNs < 0 && mtimeNs % 1000000000 != 0) --secs;
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(secs, Qt::LocalTime);
    if (!dt.isValid()) return LangText(53);
    const LocaleFormats& f = FormatsOf(locale);
    const QString date = locale.toString(dt.date(), f.date);
    // A time of exactly midnight shows only the date.
    if (dt.time() == QTime(0, 0)) return date;
    return date + u' ' + locale.toString(dt.time(), f.time);
}
