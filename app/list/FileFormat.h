#pragma once
// Texts of the list's Size and Date columns, written in the user's locale, and the values
// the list sorts by. Every text is made from the numbers a row keeps; no routine reads a
// text of the list back.
#include <QLocale>
#include <QString>
#include <cstdint>

// A row without a last-write time keeps this value in place of its time.
constexpr int64_t NoFileTime = INT64_MIN;

// "<number> <unit>": bytes below 1024 as a whole number, larger sizes in KB, MB, GB or TB
// with exactly two decimals, the locale's decimal separator and no group separator.
// Units come from SizeUnits (filled with the English units when empty).
QString FormatFileSize(int64_t size, const QLocale& locale = QLocale());

// The byte count that FormatFileSize's text stands for: 1048575 bytes show as "1024.00 KB"
// and count as 1048576, like "1.00 MB". Sizes below 1024 count as they are.
int64_t SizeSortKey(int64_t size);

// Date text of a last-write time (nanoseconds since 1970 UTC), shown in local time: the
// locale's short date with a four-digit year, a blank and the long time without a time-zone
// name; the blank and the time are left out at exactly midnight. NoFileTime gives language
// text 53 ("unknown"). Any date the system can hold is shown this way.
QString FormatFileTime(int64_t mtimeNs, const QLocale& locale = QLocale());

// The date and time formats FormatFileTime uses for a locale.
QString ListDateFormat(const QLocale& locale);
QString ListTimeFormat(const QLocale& locale);
