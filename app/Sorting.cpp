/*
 * Sorts the file list by one column, with folders always ahead of files. NextSortState works out
 * the state after a header click, and ListView1Compare orders two rows. SortFileList computes each
 * row's key once, sorts row indices stably and hands the order to the model. Text keys are UTF-8
 * with ASCII letters upper-cased and are compared byte by byte. Sizes compare by their shown
 * rounded value and times by whole seconds. The header's sort indicator is read from and written
 * back to the state.
 */
#include "app/Sorting.h"

#include <QHeaderView>
#include <QTreeView>
#include <algorithm>
#include <cstring>
#include <numeric>

#include "app/FileFormat.h"

// Clicking the ascending column makes it descending. Any other click, including a second click on
// a descending column, sorts ascending.
SortState NextSortState(const SortState& current, int clickedColumn) {
    SortState next;
    next.column = clickedColumn;
    if (current.column == clickedColumn && current.direction == SortAscending)
        next.direction = SortDescending;
    else
        next.direction = SortAscending;
    return next;
}

QByteArray FoldedSortKey(const QString& text) {
    QByteArray key = text.toUtf8();
    // Only ASCII letters are folded. The bytes of multi-byte characters lie outside 'a'..'z', so
    // "é" and "É" stay different.
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return key;
}

int CompareFoldedUtf8(const QString& a, const QString& b) {
    const QByteArray ka = FoldedSortKey(a), kb = FoldedSortKey(b);
    const int c = std::memcmp(ka.constData(), kb.constData(), size_t(std::min(ka.size(), kb.size())));
    if (c != 0) return c < 0 ? -1 : 1;
    // When one key is a prefix of the other, the shorter one comes first: "AB" before "ABC".
    return ka.size() < kb.size() ? -1 : ka.size() > kb.size() ? 1 : 0;
}

namespace {

// Column 1 gives the type and column 4 the path. Every other column, including 0, gives the
// caption.
const QString& TextOf(const FileRow& r, int column) {
    switch (column) {
    case 1: return r.type;
    case 4: return r.path;
    default: return r.caption;
    }
}

int64_t NumberOf(const FileRow& r, int column) {
    // Folders all get size 0, and file sizes use the rounded value from SizeSortKey.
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
    // The folder rule applies even with no valid sort column, and then rows of the same kind
    // compare equal.
    if (state.direction == SortNone || state.column < 0 || state.column >= ListColumnCount) return 0;
    const bool desc = state.direction == SortDescending;
    int c;
    if (state.column == 2 || state.column == 3)
        c = Sign(NumberOf(a, state.column), NumberOf(b, state.column));
    else
        c = CompareFoldedUtf8(TextOf(a, state.column), TextOf(b, state.column));
    // Only the column comparison is reversed, so folders stay first in both directions.
    return desc ? -c : c;
}

void SortFileList(FileListModel& model, const SortState& state) {
    const int n = model.Count();
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    const bool desc = state.direction == SortDescending;
    const bool sorted = state.direction != SortNone && state.column >= 0 && state.column < ListColumnCount;
    const bool numeric = state.column == 2 || state.column == 3;
    // Keys once per row; the comparison then only looks at them.
    std::vector<QByteArray> texts;
    std::vector<int64_t> numbers;
    if (sorted && numeric) {
        numbers.resize(size_t(n));
        for (int i = 0; i < n; ++i) numbers[size_t(i)] = NumberOf(model.Row(i), state.column);
    } else if (sorted) {
        texts.resize(size_t(n));
        for (int i = 0; i < n; ++i) texts[size_t(i)] = FoldedSortKey(TextOf(model.Row(i), state.column));
    }
    std::vector<char> folder(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) folder[size_t(i)] = model.Row(i).IsFolder();
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        // Rows whose flag is set, the folders, come before the rest.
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
        // Equal keys return false both ways, so stable_sort keeps their current order.
        return desc ? c > 0 : c < 0;
    });
    // order lists the old row indices in their new sequence.
    model.Reorder(order);
}

SortState ListSortState(const QTreeView* view) {
    const QHeaderView* h = view->header();
    SortState s;
    // A hidden indicator or a section outside the list's columns means unsorted.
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
