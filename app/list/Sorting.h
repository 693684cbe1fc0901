#pragma once
// Order of the main list's rows: the sort indicator a header click moves and the comparison
// of two rows. The header's sort indicator is the state: shown means the column it stands on
// is sorted in its direction, hidden means no column is sorted.
#include <QByteArray>
#include <vector>

#include "app/list/FileListModel.h"
#include "app/list/ListRun.h"

class QTreeView;

enum SortDirection { SortNone = 0, SortAscending = 1, SortDescending = 2 };

struct SortState {
    int column = 0;
    int direction = SortAscending;  // SortDirection
    bool operator==(const SortState&) const = default;
};

// The state after a click on a column's header: the clicked column goes from none or
// descending to ascending and from ascending to descending; every other column loses its
// indicator.
SortState NextSortState(const SortState& current, int clickedColumn);

// Byte-wise comparison of the UTF-8 forms of two texts with "a" to "z" taken as "A" to "Z";
// a prefix is smaller. Negative, 0 or positive.
int CompareFoldedUtf8(const QString& a, const QString& b);
// The key CompareFoldedUtf8 orders by (compared with plain byte order).
QByteArray FoldedSortKey(const QString& text);

// Order of two rows under a sort state: negative puts a first. Folders come before files in
// both directions; sizes count by the bytes their text stands for, dates by their time (a row
// without a time first); no indicator leaves only the folders-first rule.
int ListView1Compare(const FileRow& a, const FileRow& b, const SortState& state);

// Sorts the model's rows; equal rows keep their order.
void SortFileList(FileListModel& model, const SortState& state);
// The same in pieces with events let through between them (the rows move only at the end);
// false when the run was stopped.
bool SortFileList(FileListModel& model, const SortState& state, ListRun& run);

// Moves the given rows (numbers of the present list) to their places under the sort state
// among the other rows, which keep their order; a row that already stands in order between
// its neighbours stays where it is. Selections and the current index follow their rows.
// Without a sort indicator nothing moves.
void PlaceRowsInOrder(FileListModel& model, const std::vector<int>& rows, const SortState& state);
// The same over a sequence of rows: order[k] is the number (in rows) of the row that goes to
// place k; moving has one entry per row.
std::vector<int> OrderWithRowsPlaced(const std::vector<const FileRow*>& rows, const std::vector<char>& moving,
                                     const SortState& state);

// The sort state the view's header shows; direction SortNone when it shows no indicator.
SortState ListSortState(const QTreeView* view);
// Shows a sort state on the view's header (SortNone hides the indicator).
void SetListSortState(QTreeView* view, const SortState& state);
