#include "app/commands/FileClipboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kCopiedFiles = QStringLiteral("x-special/gnome-copied-files");

// Goes through the URL lines of a list (blank lines and "#" comments skipped; with
// skipFirst the first line, the copied-files list's "copy" or "cut", too) and hands the
// local path of each to take, until take returns false.
void ForEachLocalPath(const QByteArray& bytes, bool skipFirst,
                      const std::function<bool(const QString&)>& take) {
    qsizetype start = 0;
    bool first = true;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        const QByteArray line = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QString path = LocalPathOfUrl(QUrl::fromEncoded(line));
        if (!path.isEmpty() && !take(path)) return;
    }
}

// The list of data that names files: the uri-list, else the copied-files list.
bool FileListBytes(const QMimeData* data, QByteArray& bytes, bool& skipFirst) {
    if (!data) return false;
    if (data->hasFormat(kUriList)) {
        bytes = data->data(kUriList);
        skipFirst = false;
        return true;
    }
    if (data->hasFormat(kCopiedFiles)) {
        bytes = data->data(kCopiedFiles);
        skipFirst = true;
        return true;
    }
    return false;
}

}  // namespace

QString LocalPathOfUrl(const QUrl& url) {
    if (!url.isValid() || url.scheme() != u"file") return {};
    const QString host = url.host();
    if (!host.isEmpty() && host.compare(u"localhost", Qt::CaseInsensitive) != 0) return {};
    QUrl local = url;
    local.setHost(QString());
    const QString path = local.toLocalFile();
    // Only absolute paths name a file; "file:name" does not. A NUL ("%00") would end the
    // name early for the system, which would then act on another file than the one shown.
    return path.startsWith(u'/') && !path.contains(QChar(0)) ? path : QString();
}

QUrl FileUrlOfPath(const QString& path) {
    // "//x/y" is the file "/x/y" here; as it stands, the URL would take "x" for a host.
    qsizetype slashes = 0;
    while (slashes < path.size() && path.at(slashes) == u'/') ++slashes;
    return QUrl::fromLocalFile(slashes > 1 ? path.mid(slashes - 1) : path);
}

QMimeData* FileListMimeData(const QString& names) {
    QList<QUrl> urls;
    QByteArray copied("copy");
    for (const QString& name : names.split(QChar(0), Qt::SkipEmptyParts)) {
        const QUrl url = FileUrlOfPath(name);
        urls.append(url);
        copied += '\n';
        copied += url.toEncoded();
    }
    auto* data = new QMimeData;
    data->setUrls(urls);
    data->setData(kCopiedFiles, copied);
    return data;
}

QStringList FileListPaths(const QMimeData* data) {
    QStringList paths;
    QByteArray bytes;
    bool skipFirst = false;
    if (!FileListBytes(data, bytes, skipFirst)) return paths;
    ForEachLocalPath(bytes, skipFirst, [&](const QString& path) {
        paths.append(path);
        return true;
    });
    return paths;
}

bool HoldsFileList(const QMimeData* data) {
    QByteArray bytes;
    bool skipFirst = false;
    if (!FileListBytes(data, bytes, skipFirst)) return false;
    bool found = false;
    ForEachLocalPath(bytes, skipFirst, [&](const QString&) {
        found = true;
        return false;
    });
    return found;
}

namespace {

// Asking another program for the clipboard's contents takes a round trip to it (some
// milliseconds), and the command state asks at every change of the list. The answer is
// kept until the clipboard reports a change, and at most kHoldsAnswerMs in case a change
// goes unreported.
constexpr qint64 kHoldsAnswerMs = 1000;

struct HoldsAnswer {
    QPointer<QClipboard> watched;
    bool valid = false;
    bool value = false;
    QElapsedTimer age;
};

HoldsAnswer& Answer() {
    static HoldsAnswer answer;
    return answer;
}

void ForgetAnswer() { Answer().valid = false; }

}  // namespace

bool ClipboardHoldsFileList() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    HoldsAnswer& a = Answer();
    if (a.watched != clipboard) {
        a.watched = clipboard;
        a.valid = false;
        QObject::connect(clipboard, &QClipboard::dataChanged, clipboard, &ForgetAnswer);
    }
    if (a.valid && a.age.isValid() && a.age.elapsed() < kHoldsAnswerMs) return a.value;
    a.value = HoldsFileList(clipboard->mimeData());
    a.valid = true;
    a.age.start();
    return a.value;
}

void PutFileListOnClipboard(const QString& names) {
    try {
        // The clipboard owns the data from here on.
        QGuiApplication::clipboard()->setMimeData(FileListMimeData(names));
        ForgetAnswer();
    } catch (...) {
        // The clipboard stays as it was.
    }
}

void CopyFilesToClipboard(QWidget* list,
                          const std::function<std::vector<std::string>()>& selectedPaths) {
    const bool hadFocus = list && list->hasFocus();
    if (list) list->setEnabled(false);
    try {
        QString names;
        if (selectedPaths)
            for (const std::string& path : selectedPaths()) {
                names += QString::fromStdString(path);
                names += QChar(0);
            }
        PutFileListOnClipboard(names);
    } catch (...) {
        // Nothing is reported; the list is usable again below.
    }
    if (list) {
        list->setEnabled(true);
        if (hadFocus) list->setFocus();
    }
}

void GetClipboardFiles(QStringList& list) {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return;
    list.append(FileListPaths(clipboard->mimeData()));
}
