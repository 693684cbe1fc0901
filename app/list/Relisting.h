#pragma once
// Bringing the rows of the shown folder up to date without clearing the list: new entries
// get rows, files whose size or time changed get fresh rows, rows whose entry is gone are
// removed; new and changed rows take their places in the sort order. Rows are matched to entries by full path, letter case counting, and
// compared by the numbers they keep.
#include <QString>

#include "app/list/FileListRows.h"
#include "app/list/ListRun.h"
#include "app/list/Sorting.h"

struct RelistResult {
    bool completed = false;   // false: stopped by a newer listing, the list is untouched
    int folderChanges = 0;    // folders that appeared or vanished
    int added = 0;            // rows for new entries
    int replaced = 0;         // rows of changed files made afresh
    int removed = 0;          // rows whose entry is gone (or that belong to no entry here)
};

// Re-lists folder into the model. The whole folder is read first with events let through;
// then the rows, as they stand at that moment, are compared with it. Rows for new and changed
// entries are made with events let through too; the list changes only at the end, in one
// step, after comparing it once more if anything touched it meanwhile. A changed row keeps its
// selection and the current index; the rows that do not change keep their order.
RelistResult RelistFolder(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run,
                          const SortState& sort);
