#include "app/Relisting.h"

#include <QHash>
#include <algorithm>
#include <QSet>
#include <vector>

#include "app/DirEntries.h"

namespace {

struct Kept {
    int64_t bytes;
    int64_t mtimeNs;
    bool folder;
};

}  // namespace

RelistResult RelistFolder(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run) {
    RelistResult result;
    const QString pathText = ListPathText(folder);
    const QString prefix = pathText.endsWith(u'/') ? pathText : pathText + u'/';

    // What the list holds for this folder now, by name.
    QHash<QString, Kept> rows;
    rows.reserve(model.Count());
    for (int i = 0; i < model.Count(); ++i) {
        const FileRow& r = model.Row(i);
        if (r.path == pathText && !rows.contains(r.caption))
            rows.insert(r.caption, Kept{r.bytes, r.mtimeNs, r.IsFolder()});
    }

    QSet<QString> names;
    std::vector<FileRow> fresh;          // rows for new entries
    std::vector<FileRow> changed;        // fresh rows of changed entries
    DirReader reader(pathText.toStdString());
    DirEntry entry;
    while (reader.Next(entry)) {
        const QString name = QString::fromStdString(entry.name);
        names.insert(name);
        auto it = rows.constFind(name);
        if (it == rows.constEnd()) {
            FileRow row;
            if (MakeListRow(folder, entry, context, row)) {
                if (row.IsFolder()) ++result.folderChanges;
                fresh.push_back(std::move(row));
            }
        } else if (it->folder != entry.isFolder ||
                   (!entry.isFolder && (it->bytes != entry.size || it->mtimeNs != entry.mtimeNs))) {
            FileRow row;
            if (MakeListRow(folder, entry, context, row)) {
                if (it->folder != entry.isFolder) ++result.folderChanges;
                changed.push_back(std::move(row));
            }
        }
        if (!run.Continue()) return result;
    }
    if (!run.Current()) return result;

    // Apply in one step against the list as it stands now.
    int removedChanged = 0;
    QSet<QString> changedPaths;
    for (const FileRow& r : changed) changedPaths.insert(r.FullPath());
    result.removed = model.RemoveRowsIf([&](const FileRow& r) {
        if (r.path != pathText) return true;  // a row of another folder stands for no entry here
        if (!names.contains(r.caption)) {
            if (r.IsFolder()) ++result.folderChanges;
            return true;
        }
        if (changedPaths.contains(prefix + r.caption)) {
            ++removedChanged;
            return true;
        }
        return false;
    });
    std::vector<FileRow> top, end;
    for (auto* list : {&fresh, &changed}) {
        for (FileRow& r : *list) {
            if (model.FindRowByPath(r.FullPath()) >= 0) continue;  // added meanwhile
            if (list == &fresh) ++result.added; else ++result.replaced;
            (r.IsFolder() ? top : end).push_back(std::move(r));
        }
    }
    std::reverse(top.begin(), top.end());
    model.InsertAtTop(std::move(top));
    model.Append(std::move(end));
    result.removed -= removedChanged;
    result.completed = true;
    return result;
}
