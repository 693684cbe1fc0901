#pragma once
// Rows that the engine adds and removes while a batch runs. Each AddFileToList and
// RemoveFileFromList of a batch is noted and the list changes one ApplyInterval after the
// first change noted since it last changed, and at the end of the batch, each time in one step: the rows of removed files go, the new rows are
// made from what is on disk at that moment and take their places in the sort order. The
// result is the one the single calls would have left (the same rows, a file removed and added
// again gets a fresh row); only the order follows the sort instead of the list's end. Outside
// a batch every call changes the list at once.
#include <QString>
#include <QTimer>
#include <functional>
#include <vector>

#include "app/list/FileListRows.h"
#include "app/list/Sorting.h"

class BatchListChanges {
public:
    // The least time between two changes of the list during a batch.
    static constexpr int ApplyInterval = 100;  // ms

    BatchListChanges(FileListModel& model, ListRowContext& context, std::function<SortState()> sort);

    // A batch begins or ends; batches may nest. The end applies whatever is still noted.
    void Begin();
    void End();
    bool Running() const { return depth_ > 0; }

    // The engine's hooks: noted during a batch, else done at once.
    void Add(const QString& fullPath);
    void Remove(const QString& fullPath);

    // Applies the noted changes now.
    void Apply();
    // Forgets the noted changes (the list is about to be filled afresh).
    void Drop();
    // Number of changes noted and not yet applied.
    int Pending() const { return int(ops_.size()); }

private:
    void Noted();

    struct Op {
        bool add;
        QString path;
    };
    FileListModel& model_;
    ListRowContext& context_;
    std::function<SortState()> sort_;
    std::vector<Op> ops_;
    int depth_ = 0;
    QTimer later_;
};
