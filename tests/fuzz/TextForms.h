#pragma once
// Lines written back as a text file in each form the readers take: UTF-8 with and without
// a byte-order mark, UTF-16 in either byte order with one, and CR LF, LF or CR breaks.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace fuzz {

enum class TextForm { Utf8, Utf8Mark, Utf16LE, Utf16BE };

inline QByteArray EncodeLines(const QStringList& lines, TextForm form, const char* lineBreak) {
    QString text;
    for (const QString& line : lines) text += line + QString::fromLatin1(lineBreak);
    QByteArray out;
    switch (form) {
    case TextForm::Utf8: return text.toUtf8();
    case TextForm::Utf8Mark: return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    case TextForm::Utf16LE:
    case TextForm::Utf16BE: {
        const bool le = form == TextForm::Utf16LE;
        out += le ? "\xFF\xFE" : "\xFE\xFF";
        for (const QChar c : text) {
            const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
            out += le ? lo : hi;
            out += le ? hi : lo;
        }
        return out;
    }
    }
    return out;
}

// The lines hold only whole characters (no unpaired surrogate), so UTF-8 can carry them.
inline bool WholeCharacters(const QStringList& lines) {
    for (const QString& line : lines)
        if (!QStringView(line).isValidUtf16()) return false;
    return true;
}

}  // namespace fuzz
