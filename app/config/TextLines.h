#pragma once
// Lines of a small text file (language files, the settings file).
#include <QByteArray>
#include <QStringList>

// A byte-order mark selects UTF-8 or UTF-16 (either byte order); no mark means UTF-8. Lines
// end with CR LF, LF or CR; a break after the last line adds no line; an empty line is an
// empty entry.
QStringList TextFileLines(const QByteArray& bytes);
