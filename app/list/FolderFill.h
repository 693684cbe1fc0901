#pragma once
// Filling the list with one folder's entries.
#include <QString>
#include <functional>

#include "app/list/FileListRows.h"
#include "app/list/ListRun.h"
#include "app/list/Sorting.h"

// Longest time, in milliseconds, between two updates of the list while it fills.
extern int FillShowInterval;

// Adds a row for every entry of folder (folders at the top, files at the end), letting events
// through while it runs, then sorts the list by state. tick(n) is told how many entries were
// read since its last call, and tick(-1) when the fill has ended. Returns false when the run was stopped (a newer listing began):
// the list is then left to that listing. The list is not cleared first.
bool FillFolderList(FileListModel& model, const QString& folder, ListRowContext& context, ListRun& run,
                    const SortState& sort, const std::function<void(int)>& tick = {});

// Makes the row of the existing entry at fullPath in its own folder; false when there is none.
bool MakeRowForPath(const QString& fullPath, ListRowContext& context, FileRow& row);

// Adds a row for the existing entry at fullPath in its own folder; false when there is none.
bool AddFileToList(FileListModel& model, const QString& fullPath, ListRowContext& context);

// Removes the first row whose full path is fullPath; false when there is none.
bool RemoveFileFromList(FileListModel& model, const QString& fullPath);
