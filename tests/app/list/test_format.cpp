// Size and date texts of the list, in an English and a comma-decimal locale.
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "app/list/FileFormat.h"
#include "app/config/LangTable.h"

namespace {

// Setting TZ and then calling tzset makes the C library's local-time conversions use UTC from here
// on. As a function-local static, it is built once, when a test first reaches it, and it stays set
// for the rest of the process.
struct UtcZone {
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Builds the time in UTC and multiplies its whole seconds by 1000000000, so that Ns(1970, 1, 1, 0,
// 0, 1) gives 1000000000 and any date before 1970 gives a negative count.
int64_t Ns(int y, int mo, int d, int h, int mi, int s) {
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s), QTimeZone::utc());
    return dt.toSecsSinceEpoch() * 1000000000;
}

}  // namespace

TEST(FormatFileSize, RangesAndLocales) {
    struct Case {
        int64_t size;
        const char* english;
        const char* german;
    };
    // Sizes below 1024 keep plain bytes, including negative sizes. 1048575 bytes is 1023.999 KB,
    // which rounds to "1024.00 KB" rather than moving up to MB. 5000 TB stays in TB because no
    // larger unit follows.
    const Case cases[] = {
        {-5, "-5 Byte", "-5 Byte"},
        {0, "0 Byte", "0 Byte"},
        {1023, "1023 Byte", "1023 Byte"},
        {1024, "1.00 KB", "1,00 KB"},
        {1536, "1.50 KB", "1,50 KB"},
        {1048575, "1024.00 KB", "1024,00 KB"},
        {1048576, "1.00 MB", "1,00 MB"},
        {1073741824, "1.00 GB", "1,00 GB"},
        {int64_t(1) << 40, "1.00 TB", "1,00 TB"},
        {int64_t(5000) << 40, "5000.00 TB", "5000,00 TB"},
    };
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Streaming the size into the check adds it to any failure message, so the failing case can be
    // found.
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFileSize(c.size, en).toStdString(), c.english) << c.size;
        EXPECT_EQ(FormatFileSize(c.size, de).toStdString(), c.german) << c.size;
    }
}

TEST(FormatFileSize, SortKeyIsTheShownValue) {
    EXPECT_EQ(SizeSortKey(900), 900);
    EXPECT_EQ(SizeSortKey(1536), 1536);
    EXPECT_EQ(SizeSortKey(1048575), SizeSortKey(1048576));  // "1024.00 KB" equals "1.00 MB"
    EXPECT_EQ(SizeSortKey(1025), 1024);                      // "1.00 KB"
    // An extra 10486 bytes is 0.01 MB, so "1.01 MB" must sort above "1.00 MB".
    EXPECT_LT(SizeSortKey(1048576), SizeSortKey(1048576 + 10486));
}

TEST(FormatFileTime, ShortDateFourDigitYearLongTimeNoZone) {
    static UtcZone utc;
    struct Case {
        int64_t ns;
        const char* english;
        const char* german;
    };
    // Exactly midnight drops the time. An extra 999999999 ns is cut off rather than rounded up. In
    // the last case, -500000000 ns must floor to 23:59:59 on the day before, since cutting toward
    // zero would give the 1970 midnight.
    const Case cases[] = {
        {Ns(2026, 12, 15, 10, 2, 27), "12/15/2026 10:02:27 AM", "15.12.2026 10:02:27"},
        {Ns(2026, 12, 15, 22, 2, 27), "12/15/2026 10:02:27 PM", "15.12.2026 22:02:27"},
        {Ns(2026, 12, 15, 0, 0, 0), "12/15/2026", "15.12.2026"},           // midnight: date only
        {Ns(1970, 1, 1, 0, 0, 0), "1/1/1970", "01.01.1970"},               // reproducible builds
        {Ns(1975, 6, 1, 12, 0, 0), "6/1/1975 12:00:00 PM", "01.06.1975 12:00:00"},
        {Ns(2110, 3, 4, 5, 6, 7), "3/4/2110 5:06:07 AM", "04.03.2110 05:06:07"},  // past 2107
        {Ns(2026, 12, 15, 10, 2, 27) + 999999999, "12/15/2026 10:02:27 AM", "15.12.2026 10:02:27"},
        {Ns(1969, 12, 31, 23, 59, 59) + 500000000, "12/31/1969 11:59:59 PM", "31.12.1969 23:59:59"},
    };
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFileTime(c.ns, en).toStdString(), c.english) << c.ns;
        EXPECT_EQ(FormatFileTime(c.ns, de).toStdString(), c.german) << c.ns;
    }
    // NoFileTime gives the language-table text instead of a date.
    EXPECT_EQ(FormatFileTime(NoFileTime, en), LangText(53));
}

TEST(FormatFileTime, FormatsOfOtherLocales) {
    // Quoted literals stay; a leading or trailing zone name goes with its blank.
    EXPECT_EQ(ListDateFormat(QLocale(QLocale::English, QLocale::UnitedKingdom)), "dd/MM/yyyy");
    EXPECT_EQ(ListTimeFormat(QLocale(QLocale::English, QLocale::UnitedKingdom)), "HH:mm:ss");
    EXPECT_EQ(ListDateFormat(QLocale(QLocale::Japanese, QLocale::Japan)), "yyyy/MM/dd");
    // In Qt formats, 't' is the time-zone name, so the Japanese time format must not contain one.
    EXPECT_FALSE(ListTimeFormat(QLocale(QLocale::Japanese, QLocale::Japan)).contains(u't'));
}

TEST(FormatFileTime, TimeTextsAgreeWithTheLocale) {
    static UtcZone utc;
    const QLocale locales[] = {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::Japanese, QLocale::Japan), QLocale(QLocale::Korean, QLocale::SouthKorea),
                               QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Chinese, QLocale::China),
                               QLocale(QLocale::French, QLocale::Canada), QLocale::c()};
    for (const QLocale& l : locales) {
        // These hours cover midnight, noon and the edges of the 12-hour clock. Minute 7 and second
        // 5 keep every time off midnight, so the time part is always shown.
        for (int h : {0, 1, 9, 11, 12, 13, 23}) {
            const QTime t(h, 7, 5);
            const QDate d(2024, 2, 29);
            const int64_t ns = QDateTime(d, t, QTimeZone::utc()).toSecsSinceEpoch() * 1000000000;
            // The expected text is the date and the time, each formatted by the locale with the
            // list's own formats and joined by a single blank.
            const QString expect = l.toString(d, ListDateFormat(l)) + " " + l.toString(t, ListTimeFormat(l));
            EXPECT_EQ(FormatFileTime(ns, l), expect) << l.name().toStdString() << " " << h;
        }
    }
}
