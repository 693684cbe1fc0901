// Desktop entries and their Exec lines. The input is read as a .desktop file, and its first
// line also stands as an Exec line of its own. Oracles: an entry written back with its values
// escaped reads as the same entry; an expanded command names an existing program and carries
// the file; an entry counts as usable exactly when its command can be made.
#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

#include "platform/desktop/DesktopEntry.h"
#include "tests/common/TestDir.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A file name that a shell would split or expand in every possible way.
const QString kFile = QString::fromUtf8("/tmp/my files/it's \"q\" $HOME `x` \\ %f \xC3\xA4.txt");

QString Escaped(const QString& value) {
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case ' ': out += QLatin1String("\\s"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default: out += c;
        }
    }
    return out;
}

void CheckCommand(DesktopEntry entry) {
    entry.terminal = false;
    QStringList argv;
    if (ExpandDesktopExec(entry, kFile, argv)) {
        const QFileInfo program(argv.first());
        FUZZ_CHECK(program.isAbsolute() && program.isFile() && program.isExecutable(),
                   "not a program: " + argv.first().toStdString());
        const QString url = QUrl::fromLocalFile(kFile).toString(QUrl::FullyEncoded);
        bool carried = false;
        for (qsizetype i = 1; i < argv.size(); ++i)
            carried = carried || argv.at(i).contains(kFile) || argv.at(i).contains(url);
        FUZZ_CHECK(carried, "the file is not in the command of " + entry.exec.toStdString());
    } else {
        FUZZ_CHECK(argv.isEmpty(), "a refused command left arguments");
    }
    // Usable exactly when the command (for no file) can be made.
    entry.type = QStringLiteral("Application");
    entry.hidden = false;
    entry.tryExec.clear();
    const bool usable = DesktopEntryUsable(entry);
    FUZZ_CHECK(usable == ExpandDesktopExec(entry, QString(), argv),
               "usable and launchable differ for " + entry.exec.toStdString());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Only the plain Name key counts.
    setenv("LC_ALL", "C", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = fuzz::Text(data, size);
    const std::string path = fuzz::Scratch().file("e.desktop");
    vctest::writeFile(path, bytes);
    DesktopEntry entry;
    if (ReadDesktopEntry(QString::fromStdString(path), entry)) {
        FUZZ_CHECK(!entry.type.isEmpty(), "an entry without a type");
        CheckCommand(entry);
        // Written back, read again.
        QString text = QStringLiteral("[Desktop Entry]\nType=") + entry.type + u'\n';
        text += QStringLiteral("Exec=") + Escaped(entry.exec) + u'\n';
        text += QStringLiteral("TryExec=") + Escaped(entry.tryExec) + u'\n';
        text += QStringLiteral("Icon=") + Escaped(entry.icon) + u'\n';
        text += QStringLiteral("Name=") + Escaped(entry.name) + u'\n';
        text += QStringLiteral("Hidden=") + QLatin1String(entry.hidden ? "true" : "false") + u'\n';
        text += QStringLiteral("Terminal=") + QLatin1String(entry.terminal ? "true" : "false") + u'\n';
        vctest::writeFile(path, text.toStdString());
        DesktopEntry back;
        FUZZ_CHECK(ReadDesktopEntry(QString::fromStdString(path), back), "the written entry does not read");
        FUZZ_CHECK(back.type == entry.type && back.exec == entry.exec && back.tryExec == entry.tryExec &&
                       back.icon == entry.icon && back.name == entry.name && back.hidden == entry.hidden &&
                       back.terminal == entry.terminal,
                   "the written entry reads differently: " + text.toStdString());
    }

    DesktopEntry line;
    line.type = QStringLiteral("Application");
    line.exec = QString::fromStdString(bytes.substr(0, bytes.find('\n')));
    line.filePath = QString::fromStdString(path);
    line.name = QStringLiteral("N");
    line.icon = QStringLiteral("i");
    CheckCommand(line);
    return 0;
}
