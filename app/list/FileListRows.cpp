/*
 * Turns directory entries into FileRow values for the main list, and provides the text helpers
 * used on the way. MakeListRow fills the caption, Path text and date, and for files also the size,
 * image and type. It reuses the Path text cached in the caller's ListRowContext across rows of one
 * folder. AddListItem places the built row in the model, and content types come from ".ext=type"
 * lines through ContentTypeOf's own hash.
 */
#include "app/list/FileListRows.h"

#include <QHash>

#include "app/list/FileFormat.h"
#include "app/config/LangTable.h"

namespace {

// Only A to Z change; accented capitals and other letters keep their case.
QString AsciiLower(QString s) {
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return s;
}

}  // namespace

QString ListPathText(const QString& folder) {
    QString p = folder;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    if (p.isEmpty()) p = QStringLiteral("/");
    return p;
}

QString TypeExtension(const QString& name) {
    const int slash = int(name.lastIndexOf(u'/'));
    const int dot = int(name.lastIndexOf(u'.'));
    // A dot before the last slash belongs to a folder name, so "d.x/file" has no extension.
    // ".bashrc" yields ".bashrc", and "A.TXT" yields ".txt".
    if (dot < 0 || dot < slash) return {};
    return AsciiLower(name.mid(dot));
}

QString ContentTypeOf(const QStringList& contentTypes, const QString& ext) {
    if (ext.isEmpty()) return {};
    // The lines are indexed once per list state; the list changes only at start.
    static const QStringList* indexed = nullptr;
    static qsizetype indexedCount = -1;
    static QHash<QString, QString> index;
    // The hash is rebuilt only when a different list, or a list of another length, is passed.
    if (indexed != &contentTypes || indexedCount != contentTypes.size()) {
        index.clear();
        for (const QString& line : contentTypes) {
            const int eq = int(line.indexOf(u'='));
            if (eq < 0) continue;
            const QString key = line.left(eq).toLower();
            // Lines without "=" are skipped, and for a key given twice the first line wins. Keys
            // and ext are both lower-cased, so ".TXT=x" serves ".txt".
            if (!index.contains(key)) index.insert(key, line.mid(eq + 1));
        }
        indexed = &contentTypes;
        indexedCount = contentTypes.size();
    }
    return index.value(ext.toLower());
}

bool MakeListRow(const QString& folder, const DirEntry& entry, ListRowContext& context, FileRow& row) {
    if (entry.name.empty() || entry.name == "." || entry.name == "..") return false;
    row = FileRow();
    row.caption = QString::fromStdString(entry.name);
    // The Path text is recomputed only when the folder differs from the last row's, so rows of one
    // folder share it.
    if (context.lastPathText.isEmpty() || context.lastFolder != folder) {
        context.lastFolder = folder;
        context.lastPathText = ListPathText(folder);
    }
    row.path = context.lastPathText;
    row.mtimeNs = entry.mtimeNs;
    row.date = FormatFileTime(entry.mtimeNs);
    // Folder rows stop here. They get no size text, bytes stay 0, and the image is FolderImage
    // without asking the icon cache.
    if (entry.isFolder) {
        row.type = LangText(51);
        row.image = FolderImage;
        return true;
    }
    const QString full = row.FullPath();
    const std::string fullUtf8 = full.toStdString();
    // A protected check set in the context takes the place of IsListedProtectedFile.
    const bool isProtected = context.isProtected ? context.isProtected(fullUtf8, entry)
                                                 : IsListedProtectedFile(fullUtf8, entry);
    row.bytes = entry.size;
    row.size = FormatFileSize(entry.size);
    if (isProtected) {
        row.image = ProtectedImage;
    } else if (context.images && context.iconCache) {
        FileIconSource& source = context.iconSource ? *context.iconSource : DefaultIconSource();
        row.image = GetFileImageIndex(full, !entry.isFolder, *context.images, *context.iconCache, source);
    }
    if (context.contentTypes) row.type = ContentTypeOf(*context.contentTypes, TypeExtension(row.caption));
    // A row with no content type gets one of two stock texts. Only an unprotected row gets
    // FallbackImage, and only when its image is still -1, so a row with a content type may keep
    // -1.
    if (row.type.isEmpty()) {
        if (isProtected) {
            row.type = LangText(68);
        } else {
            row.type = LangText(53);
            if (row.image == -1) row.image = FallbackImage;
        }
    }
    return true;
}

bool AddListItem(FileListModel& model, const QString& folder, const DirEntry& entry, ListRowContext& context) {
    FileRow row;
    // A skipped name still counts as success.
    if (!MakeListRow(folder, entry, context, row)) return true;
    if (row.IsFolder())
        model.InsertAtTop(std::move(row));
    else
        model.Append(std::move(row));
    return true;
}
