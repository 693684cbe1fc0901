#pragma once
// Bringing the rows of the shown folder up to date without clearing the list: new entries
// get rows, files whose size or time changed get fresh rows at the end, rows whose entry is
// gone are removed. Rows are matched to entries by full path, letter case counting, and
// compared by the numbers they keep.
#include <QString>

#include "app/FileListRows.h"
#include "app/ListRun.h"

struct RelistResult {
    bool completed = false;   // false: stopped by a newer listing, the list is untouched
    int folderChanges = 0;    // folders that appeared or vanished
    int added = 0;            // rows for new entries
    int replaced = 0;         // rows of changed files made afresh
    int removed = 0;          // rows whose entry is gone (or that belong to no entry here)
};

// Re-lists folder into the model. The folder is read entry by entry with events let through;
// the rows change only at the end, in one step, after checking the list as it stands then.
RelistResult RelistFolder(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run);
