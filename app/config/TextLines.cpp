/*
 * Decodes a small text file's bytes and cuts them into lines. A leading byte-order mark is skipped
 * and picks the decoder; then one pass over the decoded text ends a line at each CR, LF or CR LF.
 */
#include "app/config/TextLines.h"

#include <QString>
#include <QStringDecoder>

QStringList TextFileLines(const QByteArray& bytes) {
    QString text;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The decoders would drop a U+FEFF at the start of what follows the mark as another
    // mark; it is text of the first line.
    constexpr auto kAfterMark = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        QStringDecoder decoder(QStringConverter::Utf8, kAfterMark);
        text = decoder(QByteArrayView(bytes.constData() + 3, n - 3));
    } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
        QStringDecoder decoder(b[0] == 0xFF ? QStringConverter::Utf16LE
                                            : QStringConverter::Utf16BE,
                               kAfterMark);
        text = decoder(QByteArrayView(bytes.constData() + 2, n - 2));
    } else {
        text = QString::fromUtf8(bytes);
    }

    QStringList lines;
    qsizetype start = 0;
    const qsizetype len = text.size();
    qsizetype i = 0;
    while (i < len) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            // CR LF is one break, but two CRs are two: "a\r\nb" gives "a", "b" while "a\r\rb"
            // gives "a", "", "b".
            if (c == QLatin1Char('\r') && i + 1 < len && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    // Text after the last break becomes a line; "a\n" gives only "a", and empty bytes give an
    // empty list.
    if (start < len)
        lines.append(text.mid(start));
    return lines;
}
