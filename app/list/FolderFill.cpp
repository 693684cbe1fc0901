#include "app/list/FolderFill.h"

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

#include "app/list/DirEntries.h"

int FillShowInterval = 200;

bool FillFolderList(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run,
                    const SortState& sort, const std::function<void(int)>& tick) {
    std::vector<FileRow> top, end;
    int read = 0;
    // Rows go to the list a few times a second: every change makes the view lay out all
    // its rows again.
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    auto flush = [&]() {
        if (!run.Current()) return;
        sinceFlush.restart();
        // Each folder goes to the top as it is found, so the last one found stands first.
        std::reverse(top.begin(), top.end());
        model.InsertAtTop(std::move(top));
        model.Append(std::move(end));
        top.clear();
        end.clear();
        if (tick && read) tick(read);
        read = 0;
    };
    run.SetBeforeEvents([&] {
        if (sinceFlush.elapsed() >= FillShowInterval) flush();
    });
    DirReader reader(folder.toStdString(), true);
    DirEntry entry;
    bool current = true;
    while (reader.Next(entry)) {
        FileRow row;
        if (MakeListRow(folder, entry, context, row)) (row.IsFolder() ? top : end).push_back(std::move(row));
        ++read;
        if (!run.Continue()) {
            current = false;
            break;
        }
    }
    run.SetBeforeEvents({});
    if (!current || !run.Current()) return false;
    // The last rows are shown and events let through before the closing sort.
    flush();
    if (tick) tick(-1);
    if (!run.ProcessNow()) return false;
    return SortFileList(model, sort, run);
}

namespace {

bool EntryAt(const QString& fullPath, DirEntry& entry, QString& folder) {
    if (StatEntry(fullPath.toStdString(), entry) != 0) return false;
    QString path = fullPath;
    while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
    const int slash = int(path.lastIndexOf(u'/'));
    folder = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    return true;
}

}  // namespace

bool MakeRowForPath(const QString& fullPath, ListRowContext& context, FileRow& row) {
    DirEntry entry;
    QString folder;
    return EntryAt(fullPath, entry, folder) && MakeListRow(folder, entry, context, row);
}

bool AddFileToList(FileListModel& model, const QString& fullPath, ListRowContext& context) {
    DirEntry entry;
    QString folder;
    if (!EntryAt(fullPath, entry, folder)) return false;
    return AddListItem(model, folder, entry, context);
}

bool RemoveFileFromList(FileListModel& model, const QString& fullPath) {
    const int row = model.FindRowByPath(fullPath);
    if (row < 0) return false;
    model.RemoveRowAt(row);
    return true;
}
