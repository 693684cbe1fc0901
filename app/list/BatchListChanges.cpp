#include "app/list/BatchListChanges.h"

#include <QHash>

#include "app/list/FolderFill.h"

BatchListChanges::BatchListChanges(FileListModel& model, ListRowContext& context, std::function<SortState()> sort)
    : model_(model), context_(context), sort_(std::move(sort)) {
    later_.setSingleShot(true);
    QObject::connect(&later_, &QTimer::timeout, [this] { Apply(); });
}

void BatchListChanges::Begin() { ++depth_; }

void BatchListChanges::End() {
    if (depth_ == 0) return;
    if (--depth_ == 0) Apply();
}

void BatchListChanges::Add(const QString& fullPath) {
    if (!Running()) {
        AddFileToList(model_, fullPath, context_);
        return;
    }
    ops_.push_back({true, fullPath});
    Noted();
}

void BatchListChanges::Remove(const QString& fullPath) {
    if (!Running()) {
        RemoveFileFromList(model_, fullPath);
        return;
    }
    ops_.push_back({false, fullPath});
    Noted();
}

void BatchListChanges::Noted() {
    // The first change noted since the list last changed shows one interval later, with all
    // that came meanwhile.
    if (!later_.isActive()) later_.start(ApplyInterval);
}

void BatchListChanges::Drop() {
    later_.stop();
    ops_.clear();
}

void BatchListChanges::Apply() {
    later_.stop();
    if (ops_.empty()) return;
    std::vector<Op> ops;
    ops.swap(ops_);

    // The listed rows of each path concerned, from the top; a removal takes the first row
    // still there, or else a row added earlier in the same step.
    struct PathState {
        std::vector<int> rows;
        size_t dropped = 0;
        int adds = 0;
    };
    QHash<QString, PathState> paths;
    for (const Op& op : ops) paths.insert(op.path, {});
    for (int i = 0; i < model_.Count(); ++i) {
        auto it = paths.find(model_.Row(i).FullPath());
        if (it != paths.end()) it->rows.push_back(i);
    }
    std::vector<char> drop(size_t(model_.Count()), 0);
    std::vector<const QString*> added;  // in the order of the calls, one per row to make
    for (const Op& op : ops) {
        PathState& s = paths[op.path];
        if (op.add) {
            ++s.adds;
        } else if (s.dropped < s.rows.size()) {
            drop[size_t(s.rows[s.dropped++])] = 1;
        } else if (s.adds > 0) {
            --s.adds;
        }
    }
    for (const Op& op : ops) {
        PathState& s = paths[op.path];
        if (op.add && s.adds > 0) {
            --s.adds;
            added.push_back(&op.path);
        }
    }
    // New folders come first and new files last, as single calls would put them, before the
    // new rows take their places in the sort order.
    std::vector<FileRow> fresh;
    for (const QString* path : added) {
        FileRow row;
        if (MakeRowForPath(*path, context_, row)) fresh.push_back(std::move(row));
    }
    std::vector<const FileRow*> rows;
    std::vector<int> from;  // per entry of rows: its old row, or ~n for fresh[n]
    for (size_t n = fresh.size(); n-- > 0;)
        if (fresh[n].IsFolder()) rows.push_back(&fresh[n]), from.push_back(~int(n));
    for (int i = 0; i < model_.Count(); ++i)
        if (!drop[size_t(i)]) rows.push_back(&model_.Row(i)), from.push_back(i);
    for (size_t n = 0; n < fresh.size(); ++n)
        if (!fresh[n].IsFolder()) rows.push_back(&fresh[n]), from.push_back(~int(n));
    std::vector<char> moving(rows.size(), 0);
    for (size_t k = 0; k < rows.size(); ++k) moving[k] = from[k] < 0 ? 1 : 0;
    const std::vector<int> placed = OrderWithRowsPlaced(rows, moving, sort_ ? sort_() : SortState{0, SortNone});
    std::vector<int> order;
    order.reserve(placed.size());
    for (int k : placed) order.push_back(from[size_t(k)]);
    model_.Restructure(order, std::move(fresh));
}
