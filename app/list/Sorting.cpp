/*
 * Orders the main list's rows under a sort state that is read from or shown on the header. Each
 * sort first turns every row into a key, held in a SortPlan: a folder flag plus either a
 * case-folded text or a number. Comparisons then look only at those keys. The whole-list sort, the
 * sort in pieces between events and the placing of a few rows among unmoved ones all share that
 * plan, and ListView1Compare gives the same order one pair at a time. Rows move only through
 * FileListModel::Reorder, once per operation.
 */
#include "app/list/Sorting.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <utility>

#include "app/list/FileFormat.h"

// Example: {2, ascending} clicked on 2 gives {2, descending}; {2, descending} clicked on 2, or any
// state clicked on 3, gives the clicked column ascending.
SortState NextSortState(const SortState& current, int clickedColumn) {
    SortState next;
    next.column = clickedColumn;
    if (current.column == clickedColumn && current.direction == SortAscending)
        next.direction = SortDescending;
    else
        next.direction = SortAscending;
    return next;
}

// Only the ASCII letters a to z are raised by 32. Other bytes, including every byte of a
// multi-byte UTF-8 character, stay as they are, so "é" and "É" remain different keys.
QByteArray FoldedSortKey(const QString& text) {
    QByteArray key = text.toUtf8();
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return key;
}

int CompareFoldedUtf8(const QString& a, const QString& b) {
    const QByteArray ka = FoldedSortKey(a), kb = FoldedSortKey(b);
    // memcmp compares bytes as unsigned values, so text beyond ASCII (UTF-8 bytes 0x80 and above)
    // sorts after all ASCII text; "a", folded to 0x41, comes before "é", which starts with 0xC3.
    const int c = std::memcmp(ka.constData(), kb.constData(), size_t(std::min(ka.size(), kb.size())));
    if (c != 0) return c < 0 ? -1 : 1;
    return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
}

namespace {

// Columns 1 and 4 compare the type and path texts; every other text column, column 0 included,
// compares the caption.
const QString& TextOf(const FileRow& r, int column) {
    switch (column) {
    case 1: return r.type;
    case 4: return r.path;
    default: return r.caption;
    }
}

// Column 2 keys by SizeSortKey of the size text, with every folder at 0. Any other column reaching
// here is column 3, which keys by modification time in whole seconds, so two times within one
// second compare equal and keep their list order in stable sorts.
int64_t NumberOf(const FileRow& r, int column) {
    if (column == 2) return r.IsFolder() ? 0 : SizeSortKey(r.bytes);
    // A row without a time counts as the earliest.
    return r.mtimeNs == NoFileTime ? INT64_MIN : r.mtimeNs / 1000000000;
}

int Sign(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

int FolderRule(const FileRow& a, const FileRow& b) {
    if (a.IsFolder() && !b.IsFolder()) return -1;
    if (b.IsFolder() && !a.IsFolder()) return 1;
    return 0;
}

}  // namespace

int ListView1Compare(const FileRow& a, const FileRow& b, const SortState& state) {
    if (const int f = FolderRule(a, b)) return f;
    // The folder rule above applies even without a sort; a column outside 0 to ListColumnCount - 1
    // counts as unsorted.
    if (state.direction == SortNone || state.column < 0 || state.column >= ListColumnCount) return 0;
    const bool desc = state.direction == SortDescending;
    int c;
    if (state.column == 2 || state.column == 3)
        c = Sign(NumberOf(a, state.column), NumberOf(b, state.column));
    else
        c = CompareFoldedUtf8(TextOf(a, state.column), TextOf(b, state.column));
    // Negating only after the folder rule has returned keeps folders first in both directions.
    return desc ? -c : c;
}

namespace {

// The keys of one sort, made once per row; the comparison then only looks at them.
struct SortPlan {
    // folder holds one flag per row. texts or numbers are sized only when the sort uses them, so
    // an unsorted plan orders by the folder flag alone.
    bool desc = false, sorted = false, numeric = false;
    int column = 0;
    std::vector<QByteArray> texts;
    std::vector<int64_t> numbers;
    std::vector<char> folder;

    SortPlan(const SortState& state, int n) {
        desc = state.direction == SortDescending;
        sorted = state.direction != SortNone && state.column >= 0 && state.column < ListColumnCount;
        numeric = state.column == 2 || state.column == 3;
        column = state.column;
        folder.resize(size_t(n));
        if (sorted && numeric)
            numbers.resize(size_t(n));
        else if (sorted)
            texts.resize(size_t(n));
    }
    // The model overload reads row i of the model; the FileRow overload lets OrderWithRowsPlaced
    // key rows passed to it.
    void Key(const FileListModel& model, int i) { Key(model.Row(i), i); }
    void Key(const FileRow& r, int i) {
        folder[size_t(i)] = r.IsFolder();
        if (!sorted) return;
        if (numeric)
            numbers[size_t(i)] = NumberOf(r, column);
        else
            texts[size_t(i)] = FoldedSortKey(TextOf(r, column));
    }
    bool operator()(int x, int y) const {
        // A folder's flag 1 is greater than a file's 0, so the folder goes first in either
        // direction.
        if (folder[size_t(x)] != folder[size_t(y)]) return folder[size_t(x)] > folder[size_t(y)];
        if (!sorted) return false;
        int c;
        if (numeric) {
            c = Sign(numbers[size_t(x)], numbers[size_t(y)]);
        } else {
            const QByteArray& a = texts[size_t(x)];
            const QByteArray& b = texts[size_t(y)];
            c = std::memcmp(a.constData(), b.constData(), size_t(std::min(a.size(), b.size())));
            if (c == 0) c = a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
        }
        // The ordering is strict: descending puts x first only when its key is greater, so equal
        // keys never precede each other and stable algorithms keep list order.
        return desc ? c > 0 : c < 0;
    }
};

}  // namespace

void SortFileList(FileListModel& model, const SortState& state) {
    const int n = model.Count();
    SortPlan plan(state, n);
    // All keys are made before sorting, and indices are sorted rather than rows, so the model
    // stays untouched until one Reorder applies the finished order.
    for (int i = 0; i < n; ++i) plan.Key(model, i);
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), std::cref(plan));
    model.Reorder(order);
}

bool SortFileList(FileListModel& model, const SortState& state, ListRun& run) {
    // Example with n = 20000: pieces 0–8192, 8192–16384 and 16384–20000 are keyed and sorted.
    // Width 8192 merges the first two; the third has no partner. Width 16384 then merges 0–16384
    // with 16384–20000.
    constexpr int piece = 8192;
    // At most three attempts are made. A changed model Version seen at a pause discards the
    // attempt, since order holds numbers of rows that may no longer match.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint64_t version = model.Version();
        const int n = model.Count();
        SortPlan plan(state, n);
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        bool touched = false;
        // Keys and sorted pieces, then pairwise merges, with events let through between.
        auto pause = [&]() {
            // A stopped run returns false at once and leaves the model as it was.
            if (!run.Continue()) return false;
            touched = model.Version() != version;
            return true;
        };
        // Each piece is keyed just before it is sorted, so comparisons touch only keyed rows; the
        // merges below run only after every piece is done.
        for (int from = 0; from < n && !touched; from += piece) {
            const int to = std::min(n, from + piece);
            for (int i = from; i < to; ++i) plan.Key(model, i);
            std::stable_sort(order.begin() + from, order.begin() + to, std::cref(plan));
            if (!pause()) return false;
        }
        for (int width = piece; width < n && !touched; width *= 2) {
            for (int from = 0; from + width < n && !touched; from += 2 * width) {
                const int mid = from + width, to = std::min(n, from + 2 * width);
                std::inplace_merge(order.begin() + from, order.begin() + mid, order.begin() + to, std::cref(plan));
                if (!pause()) return false;
            }
        }
        if (touched) continue;  // rows came or went meanwhile: sort what stands now
        model.Reorder(order);
        return true;
    }
    // After three disturbed attempts the list is sorted in one go without pauses, but only if
    // run.Current() holds; otherwise nothing moves and false is returned.
    if (!run.Current()) return false;
    SortFileList(model, state);
    return true;
}

std::vector<int> OrderWithRowsPlaced(const std::vector<const FileRow*>& rows, const std::vector<char>& moving,
                                     const SortState& state) {
    const int n = int(rows.size());
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    // No sort, or a moving vector that does not match rows one to one, gives the identity order.
    if (state.direction == SortNone || moving.size() != rows.size()) return order;
    SortPlan plan(state, n);
    for (int i = 0; i < n; ++i) plan.Key(*rows[size_t(i)], i);
    std::vector<int> stay;
    stay.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        if (!moving[size_t(i)]) stay.push_back(i);
    // Each moving row is given the place before stay[at] (at == stay.size(): the end).
    std::vector<std::pair<size_t, int>> placed;
    size_t before = 0;  // rows of stay above the row
    for (int i = 0; i < n; ++i) {
        if (!moving[size_t(i)]) {
            ++before;
            continue;
        }
        // The staying rows are taken as already sorted. A moving row that belongs above its upper
        // neighbour uses upper_bound and lands after equal rows; one that belongs below its lower
        // neighbour uses lower_bound and lands before them. Otherwise it keeps its slot. Example:
        // stay keys A, C, E; a moving D with before = 1 fails plan(D, A), so lower_bound from slot
        // 1 yields 2, before E.
        size_t at = before;
        if (at > 0 && plan(i, stay[at - 1]))
            at = size_t(std::upper_bound(stay.begin(), stay.begin() + ptrdiff_t(at), i, std::cref(plan)) - stay.begin());
        else if (at < stay.size() && plan(stay[at], i))
            at = size_t(std::lower_bound(stay.begin() + ptrdiff_t(at), stay.end(), i, std::cref(plan)) - stay.begin());
        placed.emplace_back(at, i);
    }
    // Rows given one place stand in sort order among themselves, equal ones in list order.
    std::stable_sort(placed.begin(), placed.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return plan(a.second, b.second);
    });
    order.clear();
    size_t p = 0;
    // Moving rows given slot at go just before stay[at]; the final round, at == stay.size(),
    // appends those placed at the end.
    for (size_t at = 0; at <= stay.size(); ++at) {
        while (p < placed.size() && placed[p].first == at) order.push_back(placed[p++].second);
        if (at < stay.size()) order.push_back(stay[at]);
    }
    return order;
}

void PlaceRowsInOrder(FileListModel& model, const std::vector<int>& rows, const SortState& state) {
    const int n = model.Count();
    if (state.direction == SortNone || rows.empty()) return;
    // Row numbers outside the list are ignored, and a duplicate number only sets the same flag
    // again.
    std::vector<char> moving(size_t(n), 0);
    for (int r : rows)
        if (r >= 0 && r < n) moving[size_t(r)] = 1;
    std::vector<const FileRow*> all(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) all[size_t(i)] = &model.Row(i);
    const std::vector<int> order = OrderWithRowsPlaced(all, moving, state);
    bool same = true;
    // Reorder is called only when at least one row actually changes place.
    for (int i = 0; i < n && same; ++i) same = order[size_t(i)] == i;
    if (!same) model.Reorder(order);
}

SortState ListSortState(const QTreeView* view) {
    const QHeaderView* h = view->header();
    SortState s;
    // A hidden indicator or a section beyond the list's columns reads as unsorted, with column
    // left at its default 0.
    if (!h->isSortIndicatorShown() || h->sortIndicatorSection() < 0 ||
        h->sortIndicatorSection() >= ListColumnCount) {
        s.direction = SortNone;
        return s;
    }
    s.column = h->sortIndicatorSection();
    s.direction = h->sortIndicatorOrder() == Qt::AscendingOrder ? SortAscending : SortDescending;
    return s;
}

void SetListSortState(QTreeView* view, const SortState& state) {
    QHeaderView* h = view->header();
    if (state.direction == SortNone) {
        h->setSortIndicatorShown(false);
        return;
    }
    h->setSortIndicatorShown(true);
    h->setSortIndicator(state.column, state.direction == SortAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
}
