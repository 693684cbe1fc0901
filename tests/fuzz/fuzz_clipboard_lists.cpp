// The file lists of the clipboard and of drops. The first byte chooses the form the rest
// stands in (a uri-list or the file managers' copied-files list); every path taken from it
// names a local file by an absolute path without a NUL. The rest's lines also stand as
// paths put on the clipboard: they come back as the files they name.
#include <QByteArray>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

#include "app/commands/FileClipboard.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The file a path names: several leading "/" are one.
QString FileOf(const QString& path) {
    qsizetype i = 0;
    while (i + 1 < path.size() && path.at(i) == u'/' && path.at(i + 1) == u'/') ++i;
    return path.mid(i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QMimeData pasted;
    pasted.setData((data[0] & 1) ? QStringLiteral("x-special/gnome-copied-files") : QStringLiteral("text/uri-list"),
                   bytes);
    const QStringList paths = FileListPaths(&pasted);
    for (const QString& p : paths) {
        FUZZ_CHECK(p.startsWith(u'/'), "not an absolute path: " + p.toStdString());
        FUZZ_CHECK(!p.contains(QChar(0)), "a path with a NUL: " + p.toStdString());
    }
    FUZZ_CHECK(HoldsFileList(&pasted) == !paths.isEmpty(), "holds a list and its paths disagree");

    // Lines as paths put on the clipboard, and read back.
    QString names;
    QStringList expected;
    for (const QByteArray& line : bytes.split('\n')) {
        const QString path = u'/' + QString::fromUtf8(line);
        if (path.contains(QChar(0))) continue;
        names += path + QChar(0);
        expected << FileOf(path);
    }
    const std::unique_ptr<QMimeData> copied(FileListMimeData(names));
    const QStringList back = FileListPaths(copied.get());
    FUZZ_CHECK(back == expected, "put " + expected.join(u'|').toStdString() + ", back " + back.join(u'|').toStdString());
    return 0;
}
