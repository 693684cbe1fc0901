#include "app/list/Relisting.h"

#include <QHashFunctions>
#include <algorithm>
#include <bit>
#include <vector>

#include "app/list/DirEntries.h"
#include "app/list/Sorting.h"

namespace {

bool SamePath(const QString& a, const QString& b) { return a.constData() == b.constData() || a == b; }

// The names read from the folder, found by name with one exact rule (QString equality).
// Open addressing over a table at least twice the size of the folder, so that a lookup
// mostly touches one slot.
class NameTable {
public:
    explicit NameTable(const std::vector<DirEntry>& entries) : names_(entries.size()) {
        const size_t tableSize = std::bit_ceil(std::max<size_t>(16, entries.size() * 2));
        slots_.assign(tableSize, 0);
        mask_ = tableSize - 1;
        seed_ = QHashSeed::globalSeed();
        for (size_t i = 0; i < entries.size(); ++i) {
            names_[i] = QString::fromStdString(entries[i].name);
            const size_t h = qHash(names_[i], seed_);
            size_t at = h & mask_;
            while (slots_[at]) at = (at + 1) & mask_;
            slots_[at] = Slot(h, i);
        }
    }

    // Index of the entry named name; -1 when none.
    ptrdiff_t Find(const QString& name) const {
        const size_t h = qHash(name, seed_);
        const uint64_t tag = Slot(h, 0) & TagMask;
        for (size_t at = h & mask_;; at = (at + 1) & mask_) {
            const uint64_t s = slots_[at];
            if (!s) return -1;
            if ((s & TagMask) == tag) {
                const size_t i = size_t(s & IndexMask) - 1;
                if (names_[i] == name) return ptrdiff_t(i);
            }
        }
    }

private:
    // A slot holds the upper 32 bits of the name's hash (the table position comes from the
    // lower ones) and the entry's index + 1; 0 is an empty slot.
    static constexpr uint64_t IndexMask = 0xffffffffu;
    static constexpr uint64_t TagMask = ~IndexMask;
    static uint64_t Slot(size_t hash, size_t index) { return (uint64_t(hash) & TagMask) | uint64_t(index + 1); }

    std::vector<QString> names_;
    std::vector<uint64_t> slots_;
    size_t mask_ = 0;
    size_t seed_ = 0;
};

// How the rows of the list stand against the entries read.
struct Match {
    std::vector<int> rowOf;     // per entry: the first row of its path, -1 when none
    std::vector<char> drop;     // per row: the row stands for no entry of the folder
    std::vector<char> differs;  // per entry: its row's kind, size or time are not the entry's
};

bool Differs(const FileRow& row, const DirEntry& entry) {
    if (row.IsFolder() != entry.isFolder) return true;
    return !entry.isFolder && (row.bytes != entry.size || row.mtimeNs != entry.mtimeNs);
}

void MatchRows(const FileListModel& model, const QString& pathText, const std::vector<DirEntry>& entries,
               const NameTable& names, Match& m) {
    const int count = model.Count();
    m.rowOf.assign(entries.size(), -1);
    m.differs.assign(entries.size(), 0);
    m.drop.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        const FileRow& r = model.Row(i);
        // A row of another folder (a search hit, an inserted row) stands for no entry here.
        if (!SamePath(r.path, pathText)) {
            m.drop[size_t(i)] = 1;
            continue;
        }
        const ptrdiff_t e = names.Find(r.caption);
        if (e < 0 || m.rowOf[size_t(e)] >= 0) {  // gone, or a second row of one entry
            m.drop[size_t(i)] = 1;
            continue;
        }
        m.rowOf[size_t(e)] = i;
        m.differs[size_t(e)] = Differs(r, entries[size_t(e)]) ? 1 : 0;
    }
}

}  // namespace

RelistResult RelistFolder(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run,
                          const SortState& sort) {
    RelistResult result;
    const QString pathText = ListPathText(folder);

    // The folder is read first (events go through meanwhile); the rows are compared with it
    // as they stand afterwards, when nothing can change them.
    std::vector<DirEntry> entries;
    int error = 0;
    if (!ReadFolderEntries(pathText.toStdString(), entries, [&] { return run.Continue(); }, &error)) return result;
    if (!run.Current()) return result;
    const NameTable names(entries);

    // Rows are made for new and changed entries with events let through; if the list changed
    // meanwhile, it is compared once more and whatever is still missing is made at once.
    Match m;
    std::vector<FileRow> made(entries.size());
    std::vector<char> tried(entries.size(), 0), madeOk(entries.size(), 0);
    for (bool events = true;; events = false) {
        MatchRows(model, pathText, entries, names, m);
        const uint64_t version = model.Version();
        for (size_t e = 0; e < entries.size(); ++e) {
            if ((m.rowOf[e] >= 0 && !m.differs[e]) || tried[e]) continue;
            tried[e] = 1;
            madeOk[e] = MakeListRow(folder, entries[e], context, made[e]) ? 1 : 0;
            if (events && !run.Continue()) return result;
        }
        if (!events || model.Version() == version) break;
    }

    // Apply in one step: drop the rows of vanished entries, give the rows of changed entries
    // their fresh content where they stand (their selection stays on them), and add the new
    // rows; then the new and changed rows take their places in the sort order.
    std::vector<FileRow> top, end;
    std::vector<int> replacedRows;
    for (size_t e = 0; e < entries.size(); ++e) {
        const bool isNew = m.rowOf[e] < 0;
        if ((!isNew && !m.differs[e]) || !madeOk[e]) continue;
        FileRow& row = made[e];
        if (isNew) {
            ++result.added;
            if (row.IsFolder()) ++result.folderChanges;
            (row.IsFolder() ? top : end).push_back(std::move(row));
        } else {
            ++result.replaced;
            if (model.Row(m.rowOf[e]).IsFolder() != row.IsFolder()) ++result.folderChanges;
            model.ReplaceRow(m.rowOf[e], std::move(row));
            replacedRows.push_back(m.rowOf[e]);
        }
    }
    // Folders of this folder whose entry is gone.
    for (int i = 0; i < model.Count(); ++i) {
        const FileRow& r = model.Row(i);
        if (m.drop[size_t(i)] && r.IsFolder() && SamePath(r.path, pathText) && names.Find(r.caption) < 0)
            ++result.folderChanges;
    }
    // Where the changed rows stand once the dropped rows are gone and the new folders are on top.
    std::vector<int> dropsAbove(m.drop.size() + 1, 0);
    for (size_t i = 0; i < m.drop.size(); ++i) dropsAbove[i + 1] = dropsAbove[i] + (m.drop[i] ? 1 : 0);
    const int folders = int(top.size()), files = int(end.size());
    std::vector<int> moved;
    for (int r : replacedRows) moved.push_back(r - dropsAbove[size_t(r)] + folders);
    result.removed = model.RemoveMarkedRows(m.drop);
    std::reverse(top.begin(), top.end());
    model.InsertAtTop(std::move(top));
    model.Append(std::move(end));
    for (int i = 0; i < folders; ++i) moved.push_back(i);
    for (int i = model.Count() - files; i < model.Count(); ++i) moved.push_back(i);
    PlaceRowsInOrder(model, moved, sort);
    result.completed = true;
    return result;
}
