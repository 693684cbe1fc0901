/*
 * Parses the [Desktop Entry] group of .desktop files and turns an Exec line into an argument
 * vector without any shell. ReadDesktopEntry unescapes values and picks the Name that best fits
 * the locale from LC_ALL, LC_MESSAGES or LANG. An Exec line goes through SplitExec, then
 * ExpandFieldCodes. DesktopEntryUsable runs these with no file to check the program word, and
 * ExpandDesktopExec runs them for a real file, resolves the program to a path and may wrap the
 * command in a terminal emulator.
 */
#include "platform/desktop/DesktopEntry.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <cstdlib>

namespace {

// Locale name candidates for localised keys, best first: lang_COUNTRY@MOD, lang_COUNTRY,
// lang@MOD, lang.
QStringList LocaleCandidates() {
    QString loc;
    // The first variable that is set and non-empty decides; later ones are not consulted.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            loc = QString::fromLocal8Bit(v);
            break;
        }
    }
    QStringList out;
    // No locale, C or POSIX gives no candidates, so only the plain Name is used.
    if (loc.isEmpty() || loc == QLatin1String("C") || loc == QLatin1String("POSIX")) return out;
    QString modifier;
    const int at = loc.indexOf(QLatin1Char('@'));
    if (at >= 0) {
        modifier = loc.mid(at + 1);
        loc.truncate(at);
    }
    const int dot = loc.indexOf(QLatin1Char('.'));
    if (dot >= 0) loc.truncate(dot);
    // LANG=de_DE.UTF-8@euro loses the modifier euro, then the .UTF-8 encoding, and gives
    // de_DE@euro, de_DE, de@euro, de; "fr" alone gives just fr.
    QString lang = loc, country;
    const int us = loc.indexOf(QLatin1Char('_'));
    if (us >= 0) {
        lang = loc.left(us);
        country = loc.mid(us + 1);
    }
    if (!country.isEmpty() && !modifier.isEmpty())
        out << lang + QLatin1Char('_') + country + QLatin1Char('@') + modifier;
    if (!country.isEmpty()) out << lang + QLatin1Char('_') + country;
    if (!modifier.isEmpty()) out << lang + QLatin1Char('@') + modifier;
    out << lang;
    return out;
}

// Only the exact word true counts; "True" or "1" read as false.
bool IsTrue(const QString& v) { return v.trimmed() == QLatin1String("true"); }

// A program name as the Exec line gives it: absolute, or looked up on PATH.
QString ResolveProgram(const QString& program) {
    // A relative path with a slash, such as bin/app, is refused rather than resolved; a bare name
    // not on PATH gives an empty string.
    if (program.contains(QLatin1Char('/'))) {
        const QFileInfo fi(program);
        return fi.isAbsolute() && fi.isFile() && fi.isExecutable() ? program : QString();
    }
    return QStandardPaths::findExecutable(program);
}

// Splits an Exec value into raw arguments. Quoted arguments are unescaped here; field codes
// stay for the expansion step, which runs per argument and so cannot change the grouping.
bool SplitExec(const QString& exec, QStringList& args, QList<bool>& quoted, QString* error) {
    QString cur;
    // quoted records per argument whether any part was in double quotes, since standalone %f, %u
    // and %i are expanded only unquoted; opening a quote sets inArg, so "" yields one empty
    // argument.
    bool inArg = false, inQuote = false, curQuoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (inQuote) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                const QChar n = exec.at(i + 1);
                if (n == QLatin1Char('"') || n == QLatin1Char('`') || n == QLatin1Char('$') ||
                    n == QLatin1Char('\\')) {
                    cur += n;
                    ++i;
                    continue;
                }
                // Inside quotes a backslash before any other character is kept along with it.
                cur += c;
            } else if (c == QLatin1Char('"')) {
                inQuote = false;
            } else {
                cur += c;
            }
            continue;
        }
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            if (inArg) {
                args << cur;
                quoted << curQuoted;
                cur.clear();
                inArg = false;
                curQuoted = false;
            }
            continue;
        }
        inArg = true;
        if (c == QLatin1Char('"')) {
            inQuote = true;
            curQuoted = true;
        } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
            // Outside quotes a backslash keeps the next character literal (lenient reading
            // of lines that escape instead of quoting).
            cur += exec.at(++i);
        } else {
            cur += c;
        }
    }
    if (inQuote) {
        if (error) *error = QStringLiteral("unterminated quote in the Exec line");
        return false;
    }
    if (inArg) {
        args << cur;
        quoted << curQuoted;
    }
    return true;
}

}  // namespace

QString UnescapeDesktopValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // a\sb\x becomes "a b\x": unknown escapes and a trailing backslash are copied unchanged.
        if (c == QLatin1Char('\\') && i + 1 < value.size()) {
            const QChar n = value.at(i + 1);
            switch (n.unicode()) {
            case 's': out += QLatin1Char(' '); ++i; continue;
            case 'n': out += QLatin1Char('\n'); ++i; continue;
            case 't': out += QLatin1Char('\t'); ++i; continue;
            case 'r': out += QLatin1Char('\r'); ++i; continue;
            case '\\': out += QLatin1Char('\\'); ++i; continue;
            default: break;
            }
        }
        out += c;
    }
    return out;
}

QStringList SplitDesktopList(const QString& value) {
    QStringList out;
    QString cur;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // a;b\;c; ; gives a and b;c: items are trimmed and empty ones dropped, with or without a
        // closing ';'.
        if (c == QLatin1Char('\\') && i + 1 < value.size() && value.at(i + 1) == QLatin1Char(';')) {
            cur += QLatin1Char(';');
            ++i;
        } else if (c == QLatin1Char(';')) {
            if (!cur.trimmed().isEmpty()) out << cur.trimmed();
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.trimmed().isEmpty()) out << cur.trimmed();
    return out;
}

bool ReadDesktopEntry(const QString& path, DesktopEntry& entry) {
    // Resetting first keeps fields of an earlier entry from surviving; filePath is set even when
    // the read fails.
    entry = DesktopEntry();
    entry.filePath = path;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QStringList locales = LocaleCandidates();
    int nameRank = -1;  // -1 none, 0 plain Name, higher = better locale match
    bool inGroup = false, sawGroup = false;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Only the first group may be [Desktop Entry]; later groups are actions.
            if (sawGroup && inGroup) break;
            // A group before [Desktop Entry] is skipped without ending the read; only the header
            // after [Desktop Entry] stops it, so later groups never override its keys.
            inGroup = line == QLatin1String("[Desktop Entry]");
            sawGroup = true;
            continue;
        }
        if (!inGroup) continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        const QString raw = line.mid(eq + 1).trimmed();
        // A repeated key overwrites the earlier value, except Name, which follows the ranking
        // below; keys not handled here, including other localised ones, are ignored.
        if (key == QLatin1String("Type")) entry.type = raw;
        else if (key == QLatin1String("Exec")) entry.exec = UnescapeDesktopValue(raw);
        else if (key == QLatin1String("TryExec")) entry.tryExec = UnescapeDesktopValue(raw);
        else if (key == QLatin1String("Icon")) entry.icon = UnescapeDesktopValue(raw);
        else if (key == QLatin1String("MimeType")) entry.mimeTypes = SplitDesktopList(raw);
        else if (key == QLatin1String("Hidden")) entry.hidden = IsTrue(raw);
        else if (key == QLatin1String("Terminal")) entry.terminal = IsTrue(raw);
        else if (key == QLatin1String("Name")) {
            // A plain Name never replaces a localised one, whichever comes first in the file.
            if (nameRank < 0) {
                entry.name = UnescapeDesktopValue(raw);
                nameRank = 0;
            }
        } else if (key.startsWith(QLatin1String("Name[")) && key.endsWith(QLatin1Char(']'))) {
            const QString loc = key.mid(5, key.size() - 6);
            const int idx = locales.indexOf(loc);
            // The rank counts candidates from this one to the end: with four candidates de_DE@euro
            // ranks 4 and de ranks 1, above plain Name at 0; the strict > keeps the first of equal
            // ranks.
            if (idx >= 0 && locales.size() - idx > nameRank) {
                entry.name = UnescapeDesktopValue(raw);
                nameRank = locales.size() - idx;
            }
        }
    }
    // A file whose only group is not [Desktop Entry] gives false, since Type stays empty.
    return sawGroup && !entry.type.isEmpty();
}

namespace {

// The Exec line's arguments with their field codes expanded for localFile (none when empty),
// the program word still as written. False, with a reason, for an unterminated quote or an
// empty line.
bool ExpandFieldCodes(const DesktopEntry& entry, const QString& localFile, QStringList& argv,
                      QString* error) {
    argv.clear();
    QStringList args;
    QList<bool> quoted;
    if (!SplitExec(entry.exec, args, quoted, error)) return false;
    if (args.isEmpty()) {
        if (error) *error = QStringLiteral("empty Exec line");
        return false;
    }
    const QString url = QUrl::fromLocalFile(localFile).toString(QUrl::FullyEncoded);
    bool fileUsed = false;
    for (int a = 0; a < args.size(); ++a) {
        const QString& arg = args.at(a);
        // Codes that stand alone and may expand to several arguments (or none).
        if (!quoted.at(a)) {
            // Standing alone and unquoted, %f or %F becomes exactly one argument holding the path,
            // whatever spaces or quotes it contains.
            if (arg == QLatin1String("%F") || arg == QLatin1String("%f")) {
                argv << localFile;
                fileUsed = true;
                continue;
            }
            if (arg == QLatin1String("%U") || arg == QLatin1String("%u")) {
                argv << url;
                fileUsed = true;
                continue;
            }
            // %i becomes the two arguments --icon and the icon, or nothing without an icon.
            if (arg == QLatin1String("%i")) {
                if (!entry.icon.isEmpty()) argv << QStringLiteral("--icon") << entry.icon;
                continue;
            }
        }
        QString out;
        bool dropped = false;
        for (int i = 0; i < arg.size(); ++i) {
            const QChar c = arg.at(i);
            // A '%' at the very end of an argument is kept as written.
            if (c != QLatin1Char('%') || i + 1 >= arg.size()) {
                out += c;
                continue;
            }
            const QChar code = arg.at(++i);
            switch (code.unicode()) {
            case '%': out += QLatin1Char('%'); break;
            case 'f':
            case 'F': out += localFile; fileUsed = true; break;
            case 'u':
            case 'U': out += url; fileUsed = true; break;
            case 'i': out += entry.icon; break;
            case 'c': out += entry.name; break;
            case 'k': out += entry.filePath; break;
            default: break;  // deprecated or unknown codes expand to nothing
            }
        }
        // An argument that was only a deprecated code vanishes entirely.
        if (out.isEmpty() && !arg.isEmpty() && !quoted.at(a) && arg.size() == 2 &&
            arg.at(0) == QLatin1Char('%') && arg.at(1) != QLatin1Char('%'))
            dropped = true;
        // Exec "prog %d %f" gives prog and the path, as the lone unquoted %d is dropped; a quoted
        // "%d" stays as an empty argument, and -x%d becomes -x.
        if (!dropped) argv << out;
    }
    // Without %f, %F, %u or %U anywhere the path goes last: Exec "viewer" gives viewer and the
    // path; an empty localFile adds nothing.
    if (!fileUsed && !localFile.isEmpty()) argv << localFile;
    // Catches a program word that expands to nothing, such as a quoted "".
    if (argv.isEmpty() || argv.first().isEmpty()) {
        if (error) *error = QStringLiteral("empty program in the Exec line");
        argv.clear();
        return false;
    }
    return true;
}

}  // namespace

bool DesktopEntryUsable(const DesktopEntry& entry) {
    if (entry.type != QLatin1String("Application") || entry.hidden || entry.exec.isEmpty())
        return false;
    if (!entry.tryExec.isEmpty() && ResolveProgram(entry.tryExec).isEmpty()) return false;
    // The program word is looked up as it is run: after its field codes ("%%") are expanded.
    QStringList argv;
    // With an empty localFile no path argument is added, so only the Exec line's own words are
    // checked; on success argv has at least the program word.
    if (!ExpandFieldCodes(entry, QString(), argv, nullptr)) return false;
    return !ResolveProgram(argv.first()).isEmpty();
}

bool ExpandDesktopExec(const DesktopEntry& entry, const QString& localFile, QStringList& argv,
                       QString* error) {
    if (!ExpandFieldCodes(entry, localFile, argv, error)) return false;
    const QString program = ResolveProgram(argv.first());
    if (program.isEmpty()) {
        if (error) *error = QStringLiteral("program not found: ") + argv.first();
        argv.clear();
        return false;
    }
    argv[0] = program;
    if (entry.terminal) {
        const QString term = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
        if (term.isEmpty()) {
            if (error) *error = QStringLiteral("no terminal emulator for a terminal program");
            argv.clear();
            return false;
        }
        // The result reads terminal, -e, program, then the arguments, each still a separate
        // argument.
        argv.prepend(QStringLiteral("-e"));
        argv.prepend(term);
    }
    return true;
}
