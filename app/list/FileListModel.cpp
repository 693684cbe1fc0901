/*
 * Holds the main list's rows in a deque and serves them as a flat, one-level Qt item model with
 * five columns. It also answers lookups by full path. Each change either calls IndexChanged or
 * raises version_ itself, so Version tells callers whether the rows changed. Changes that move row
 * numbers or alter full paths also drop the path-to-row hash. FindRowByPath scans the rows for the
 * first few lookups after such a change, then rebuilds the hash lazily through BuildIndex. Reorder
 * and Restructure move persistent indexes themselves, so selections follow their rows.
 */
#include "app/list/FileListModel.h"

#include <algorithm>

namespace {

// Adds the separator only when it is missing. The root "/" with caption "a" gives "/a", not "//a",
// and "/x" gives "/x/a".
QString WithSlash(const QString& folder) {
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

}  // namespace

QString FileRow::FullPath() const { return WithSlash(path) + caption; }

FileListModel::FileListModel(QObject* parent) : QAbstractItemModel(parent) {
    // Holds five entries, one per column. SetHeaderTexts, setHeaderData and headerData index into
    // this list by column number, so it must keep ListColumnCount entries.
    headers_ = {"Name", "Type", "Size", "Date", "Path"};
}

void FileListModel::SetHeaderTexts(const QStringList& texts) {
    // Only the first min(ListColumnCount, texts.size()) captions are replaced. Extra texts are
    // ignored and missing ones keep their old text, yet the signal covers all five sections.
    for (int i = 0; i < ListColumnCount && i < texts.size(); ++i) headers_[i] = texts[i];
    emit headerDataChanged(Qt::Horizontal, 0, ListColumnCount - 1);
}

QString FileListModel::ItemPath(int row) const {
    // A row outside the list gives an empty string and never touches the deque.
    if (row < 0 || row >= Count()) return {};
    return rows_[size_t(row)].FullPath();
}

void FileListModel::BuildIndex() const {
    // Runs only after a change has dropped the hash. The hash is mutable so that const lookups can
    // rebuild it.
    if (indexValid_) return;
    byPath_.clear();
    byPath_.reserve(qsizetype(rows_.size()));
    // Walking from the bottom up lets QHash::insert overwrite later rows with earlier ones. For a
    // path held by rows 2 and 5, the hash keeps 2, the first row, as FindRowByPath promises.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) byPath_.insert(rows_[size_t(i)].FullPath(), i);
    indexValid_ = true;
}

namespace {

// A full path split where rows keep it: the folder with its trailing "/" and the name.
struct SplitPath {
    QStringView folder;
    QStringView name;
    explicit SplitPath(const QString& path) {
        // For "/a/b" the last slash is at 2, giving folder "/a/" and name "b". With no slash,
        // lastIndexOf gives -1, so folder is empty and name is the whole path.
        const qsizetype slash = path.lastIndexOf(u'/');
        folder = QStringView(path).left(slash + 1);
        name = QStringView(path).mid(slash + 1);
    }
    // Whether the row's full path is this path, without making the row's full path.
    bool Is(const FileRow& r) const {
        // The size test comes first and rejects most rows before any text is compared.
        if (r.caption.size() != name.size() || r.caption != name) return false;
        const QString& p = r.path;
        // Only the root keeps a trailing "/", so such a row must equal the folder exactly: path
        // "/" matches folder "/".
        if (p.endsWith(u'/')) return p == folder;
        // Other rows store their folder without the slash. So "/a" matches folder "/a/": it is one
        // character shorter and a prefix of it.
        return p.size() + 1 == folder.size() && folder.startsWith(p);
    }
};

// Lookups after a change that read the rows before the index is made again: one lookup
// (the selection after a re-list) costs a pass over the rows, a series of them the index.
constexpr int ScansBeforeIndex = 8;

}  // namespace

int FileListModel::FindRowByPath(const QString& path) const {
    // While the hash is stale, up to ScansBeforeIndex lookups each scan the rows linearly. The
    // ninth lookup since the last change builds the hash, which then serves until the next change.
    // IndexChanged and Clear reset the counter.
    if (!indexValid_ && ++scansSinceChange_ <= ScansBeforeIndex) {
        const SplitPath split(path);
        for (size_t i = 0; i < rows_.size(); ++i)
            if (split.Is(rows_[i])) return int(i);
        return -1;
    }
    BuildIndex();
    // -1 is the default for a path that no row holds.
    return byPath_.value(path, -1);
}

int FileListModel::CountPath(const QString& path) const {
    // Always scans, whatever the state of the hash, because the hash keeps only one row per path.
    const SplitPath split(path);
    return int(std::count_if(rows_.begin(), rows_.end(), [&](const FileRow& r) { return split.Is(r); }));
}

void FileListModel::InsertAtTop(std::vector<FileRow> rows) {
    if (rows.empty()) return;
    // Every existing row shifts down by rows.size(), so IndexChanged drops the hash. The new rows
    // keep the vector's order, its first landing at row 0.
    beginInsertRows({}, 0, int(rows.size()) - 1);
    rows_.insert(rows_.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    IndexChanged();
    endInsertRows();
}

void FileListModel::Append(std::vector<FileRow> rows) {
    if (rows.empty()) return;
    const int first = Count();
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    for (auto& r : rows) rows_.push_back(std::move(r));
    // Existing rows keep their numbers, so a valid hash is extended rather than dropped, and the
    // scan counter is left as it was.
    ++version_;
    if (indexValid_) {
        for (int i = first; i < Count(); ++i) {
            const QString p = rows_[size_t(i)].FullPath();
            // The contains check keeps an earlier row as the first holder of a duplicate path.
            if (!byPath_.contains(p)) byPath_.insert(p, i);
        }
    }
    endInsertRows();
}

void FileListModel::InsertAtTop(FileRow row) {
    // Wrapping the row in a vector lets the single-row form share the signals and hash handling of
    // the batch form.
    std::vector<FileRow> v;
    v.push_back(std::move(row));
    InsertAtTop(std::move(v));
}

void FileListModel::Append(FileRow row) {
    std::vector<FileRow> v;
    v.push_back(std::move(row));
    Append(std::move(v));
}

void FileListModel::RemoveRowAt(int row) {
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    IndexChanged();
    endRemoveRows();
}

int FileListModel::RemoveRowsIf(const std::function<bool(const FileRow&)>& pred) {
    // All predicates are evaluated before any row is removed. So pred sees the list unchanged, and
    // the marks match the rows it was given.
    std::vector<char> drop(rows_.size(), 0);
    for (size_t i = 0; i < rows_.size(); ++i) drop[i] = pred(rows_[i]) ? 1 : 0;
    return RemoveMarkedRows(drop);
}

int FileListModel::RemoveMarkedRows(const std::vector<char>& drop) {
    // A mark vector of the wrong length removes nothing and returns 0.
    if (drop.size() != rows_.size()) return 0;
    // Neighbouring rows go at once, from the bottom up.
    int removed = 0;
    int i = Count() - 1;
    while (i >= 0) {
        if (!drop[size_t(i)]) {
            --i;
            continue;
        }
        // The run is extended upward over marked neighbours. With marks {0,1,1,0,1}, the first
        // block is row 4 alone and the next is rows 1 to 2, and 3 is returned. Working from the
        // bottom keeps the numbers of rows not yet checked valid.
        int first = i;
        while (first > 0 && drop[size_t(first - 1)]) --first;
        beginRemoveRows({}, first, i);
        rows_.erase(rows_.begin() + first, rows_.begin() + i + 1);
        endRemoveRows();
        removed += i - first + 1;
        i = first - 1;
    }
    // IndexChanged runs once, at the end. When nothing was removed, the hash and version stay as
    // they were.
    if (removed) IndexChanged();
    return removed;
}

void FileListModel::Clear() {
    // Uses a reset rather than removals, so views drop all their indexes at once. The hash,
    // counter and version are reset by hand.
    beginResetModel();
    rows_.clear();
    byPath_.clear();
    indexValid_ = false;
    scansSinceChange_ = 0;
    ++version_;
    endResetModel();
}

void FileListModel::SetCaption(int row, const QString& caption) {
    if (row < 0 || row >= Count()) return;
    // The caption is part of the full path, so the hash must be dropped.
    rows_[size_t(row)].caption = caption;
    IndexChanged();  // the version moves too
    // Only the Name cell is reported as changed.
    const QModelIndex i = index(row, 0);
    emit dataChanged(i, i);
}

void FileListModel::ReplaceRow(int row, FileRow fresh) {
    if (row < 0 || row >= Count()) return;
    FileRow& r = rows_[size_t(row)];
    // When caption and folder are unchanged, the full path stays the same, so the hash stays valid
    // and only the version moves. Otherwise the hash is dropped too.
    const bool samePath = r.caption == fresh.caption && r.path == fresh.path;
    r = std::move(fresh);
    if (samePath)
        ++version_;
    else
        IndexChanged();
    // All five cells are reported, since any column text may differ in the fresh row.
    emit dataChanged(index(row, 0), index(row, ListColumnCount - 1));
}

void FileListModel::Reorder(const std::vector<int>& order) {
    // order must hold one entry per row. A vector of another length leaves the list as it was and
    // sends no signals.
    if (order.size() != rows_.size()) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> newRowOf(order.size());
    // Inverts order. For order {2,0,1}, newRowOf becomes {1,2,0}, telling where each old row
    // lands.
    for (size_t i = 0; i < order.size(); ++i) newRowOf[size_t(order[i])] = int(i);
    // Rows are moved along each cycle of the permutation, in place.
    std::vector<char> done(order.size(), 0);
    // Each cycle is walked once. For order {2,0,1}, starting at 0: old row 0 is held, row 0 takes
    // old row 2, row 2 takes old row 1, and row 1 takes the held row, giving old rows 2, 0, 1.
    // Fixed points and rows already placed are skipped.
    for (size_t start = 0; start < order.size(); ++start) {
        if (done[start] || size_t(order[start]) == start) {
            done[start] = 1;
            continue;
        }
        FileRow held = std::move(rows_[start]);
        size_t at = start;
        for (;;) {
            done[at] = 1;
            const size_t from = size_t(order[at]);
            if (from == start) {
                rows_[at] = std::move(held);
                break;
            }
            rows_[at] = std::move(rows_[from]);
            at = from;
        }
    }
    // Persistent indexes are remapped after the rows have moved and before layoutChanged, so views
    // and selections find their rows at the new numbers.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        // Indexes at or past the old row count become invalid.
        if (i.isValid() && i.row() < int(newRowOf.size()))
            to.append(createIndex(newRowOf[size_t(i.row())], i.column()));
        else
            to.append(QModelIndex());
    }
    changePersistentIndexList(from, to);
    // Row numbers changed, so the hash is dropped.
    IndexChanged();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void FileListModel::Restructure(const std::vector<int>& order, std::vector<FileRow> fresh) {
    // Rows only come, go and move; the columns stay. Under this hint a selection keeps one
    // index per selected row through the change instead of one per selected cell.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // -1 marks old rows that order does not name. Their persistent indexes become invalid, since
    // those rows are dropped.
    std::vector<int> newRowOf(rows_.size(), -1);
    std::deque<FileRow> next;
    for (size_t k = 0; k < order.size(); ++k) {
        const int from = order[k];
        // Non-negative entries name old rows; an entry -k takes fresh[k-1]. For order {1,-1}, the
        // new list is old row 1 then fresh[0], and old row 0 goes. Entries out of range of either
        // source are skipped.
        if (from >= 0 && size_t(from) < rows_.size()) {
            newRowOf[size_t(from)] = int(next.size());
            next.push_back(std::move(rows_[size_t(from)]));
        } else if (from < 0 && size_t(-from - 1) < fresh.size()) {
            next.push_back(std::move(fresh[size_t(-from - 1)]));
        }
    }
    // After the swap, the rows left in next (moved-from and unkept ones) are destroyed with it
    // when the function ends.
    rows_.swap(next);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& i : before) {
        // Fresh rows had no persistent indexes, so only old rows need mapping.
        const int to = i.isValid() && size_t(i.row()) < newRowOf.size() ? newRowOf[size_t(i.row())] : -1;
        after.append(to >= 0 ? createIndex(to, i.column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    IndexChanged();
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QModelIndex FileListModel::index(int row, int column, const QModelIndex& parent) const {
    // The list is flat. Any valid parent, or a row or column outside the list, gives an invalid
    // index.
    if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= ListColumnCount)
        return {};
    return createIndex(row, column);
}

QModelIndex FileListModel::parent(const QModelIndex&) const { return {}; }

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : Count();
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ListColumnCount;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here. A column beyond 4 falls through the inner switch to an empty
    // value.
    if (!index.isValid() || index.row() >= Count()) return {};
    const FileRow& r = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case 0: return r.caption;
        case 1: return r.type;
        case 2: return r.size;
        case 3: return r.date;
        case 4: return r.path;
        }
        break;
    case Qt::DecorationRole:
        // Icons appear only in the Name column, and only once an icon source is set. The row's
        // image number is passed to that source.
        if (index.column() == 0 && icons_) return icons_(r.image);
        break;
    case Qt::TextAlignmentRole:
        // Columns 1 to 3 are right-aligned; Name and Path are left-aligned. headerData uses the
        // same split.
        if (index.column() >= 1 && index.column() <= 3)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return {};
}

bool FileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    // Only edits of the Name cell are considered.
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0) return false;
    const QString name = value.toString();
    // Without a rename handler nothing is taken. With one, a refusal leaves the caption unchanged,
    // and only consent lets SetCaption change the row.
    if (rename_ && !rename_(index.row(), name)) return false;
    if (!rename_) return false;
    SetCaption(index.row(), name);
    return true;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ListColumnCount) return {};
    if (role == Qt::DisplayRole) return headers_[section];
    if (role == Qt::TextAlignmentRole)
        return int((section >= 1 && section <= 3 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return {};
}

bool FileListModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
    if (orientation != Qt::Horizontal || section < 0 || section >= ListColumnCount) return false;
    if (role != Qt::DisplayRole && role != Qt::EditRole) return false;
    // EditRole and DisplayRole both set the shown caption.
    headers_[section] = value.toString();
    emit headerDataChanged(orientation, section, section);
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren |
                      Qt::ItemIsDragEnabled;
    // The Name column is editable only while a rename handler is set, matching the checks in
    // setData.
    if (index.column() == 0 && rename_) f |= Qt::ItemIsEditable;
    return f;
}

QString GetItemPath(const QModelIndex& item) {
    if (!item.isValid()) return {};
    // qobject_cast gives null for an index of any other model, which yields an empty path.
    const auto* m = qobject_cast<const FileListModel*>(item.model());
    if (!m) return {};
    return m->ItemPath(item.row());
}
