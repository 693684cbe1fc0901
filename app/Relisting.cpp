/*
 * Updates the rows of one folder to match the disk without clearing the list. It first records the
 * model's rows for that folder by caption, along with the model version. It then reads the folder
 * and builds rows for new entries and for changed ones. A stopped or outdated run returns before
 * the list changes. If the version is still the same, rows are dropped by their recorded
 * positions; otherwise they are matched again by path and caption. New folder rows go to the top
 * and file rows to the end.
 */
#include "app/Relisting.h"

#include <QHash>
#include <algorithm>
#include <vector>

#include "app/DirEntries.h"

namespace {

// Holds the recorded numbers of the first row with a name, and the marks set while the folder is
// read.
struct Kept {
    int64_t bytes;
    int64_t mtimeNs;
    bool folder;
    int row;            // the first row of this name when the run began
    bool seen = false;  // the entry is still there
    bool changed = false;
};

// Comparing data pointers first skips the text comparison when both strings share storage.
bool SamePath(const QString& a, const QString& b) { return a.constData() == b.constData() || a == b; }

}  // namespace

RelistResult RelistFolder(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run) {
    RelistResult result;
    const QString pathText = ListPathText(folder);
    const QString prefix = pathText.endsWith(u'/') ? pathText : pathText + u'/';

    // What the list holds for this folder now, by name.
    const uint64_t version = model.Version();
    const int count = model.Count();
    QHash<QString, Kept> rows;
    rows.reserve(count);
    std::vector<int> others;                        // rows of other folders
    std::vector<std::pair<QString, int>> doubles;   // further rows of a name
    for (int i = 0; i < count; ++i) {
        const FileRow& r = model.Row(i);
        // Rows whose path differs are collected here and removed in both apply branches.
        if (!SamePath(r.path, pathText)) {
            others.push_back(i);
            continue;
        }
        auto it = rows.find(r.caption);
        if (it == rows.end())
            rows.insert(r.caption, Kept{r.bytes, r.mtimeNs, r.IsFolder(), i});
        else
            doubles.emplace_back(r.caption, i);
    }

    std::vector<FileRow> fresh;    // rows for new entries
    std::vector<FileRow> changed;  // fresh rows of changed entries
    DirReader reader(pathText.toStdString());
    DirEntry entry;
    while (reader.Next(entry)) {
        const QString name = QString::fromStdString(entry.name);
        auto it = rows.find(name);
        if (it == rows.end()) {
            FileRow row;
            if (MakeListRow(folder, entry, context, row)) {
                if (row.IsFolder()) ++result.folderChanges;
                fresh.push_back(std::move(row));
            }
        } else {
            it->seen = true;
            // A row counts as changed when the folder flag flipped, or when a file's size or time
            // differs. Size and time changes of folders are ignored.
            if (it->folder != entry.isFolder ||
                (!entry.isFolder && (it->bytes != entry.size || it->mtimeNs != entry.mtimeNs))) {
                FileRow row;
                if (MakeListRow(folder, entry, context, row)) {
                    if (it->folder != entry.isFolder) ++result.folderChanges;
                    it->changed = true;
                    changed.push_back(std::move(row));
                }
            }
        }
        // Stopping here returns completed as false and leaves the list untouched.
        if (!run.Continue()) return result;
    }
    if (!run.Current()) return result;

    // Apply in one step against the list as it stands now.
    int removedChanged = 0;
    // goes also counts folder changes and replaced rows, so it must run once for each recorded
    // name. Only the first branch calls it.
    auto goes = [&](const Kept& k) {
        if (!k.seen && k.folder) ++result.folderChanges;
        if (k.changed) ++removedChanged;
        return !k.seen || k.changed;
    };
    const bool untouchedBefore = model.Version() == version;
    if (untouchedBefore) {
        // Nothing touched the list meanwhile: the rows are where they were.
        std::vector<char> drop(size_t(count), 0);
        for (int i : others) drop[size_t(i)] = 1;  // a row of another folder stands for no entry here
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            if (goes(*it)) drop[size_t(it->row)] = 1;
        for (const auto& [name, i] : doubles) {
            const Kept& k = rows[name];
            if (!k.seen || k.changed) drop[size_t(i)] = 1;
        }
        result.removed = model.RemoveMarkedRows(drop);
    } else {
        result.removed = model.RemoveRowsIf([&](const FileRow& r) {
            if (!SamePath(r.path, pathText)) return true;
            auto it = rows.constFind(r.caption);
            // A caption that was not recorded belongs to a row added during the read, so it stays.
            if (it == rows.constEnd()) return false;  // added meanwhile
            return !it->seen || it->changed;
        });
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            if (!it->seen && it->folder) ++result.folderChanges;
            if (it->changed) ++removedChanged;
        }
    }
    const bool untouched = untouchedBefore;
    std::vector<FileRow> top, end;
    for (auto* list : {&fresh, &changed}) {
        for (FileRow& r : *list) {
            // When the list changed meanwhile, a row whose full path is now present is skipped
            // rather than added twice.
            if (!untouched && model.FindRowByPath(r.FullPath()) >= 0) continue;  // added meanwhile
            if (list == &fresh)
                ++result.added;
            else
                ++result.replaced;
            (r.IsFolder() ? top : end).push_back(std::move(r));
        }
    }
    std::reverse(top.begin(), top.end());
    model.InsertAtTop(std::move(top));
    model.Append(std::move(end));
    // removed counted the old rows of changed entries, which were replaced, not lost. For example,
    // 3 dropped rows with 1 replaced leave removed at 2.
    result.removed -= removedChanged;
    result.completed = true;
    return result;
}
