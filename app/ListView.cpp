/*
 * Sets up a QTreeView as a flat file list with multi-row selection and a clickable sort header,
 * and no expanding or built-in editing. It emits ModelSet after each model change and EditorClosed
 * after each editor closes. When readOnly_ is set, in-place editing is blocked altogether.
 */
#include "app/ListView.h"

#include <QHeaderView>
#include <QItemSelectionModel>

TListView::TListView(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
}

void TListView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    // The signal comes after the base call, so receivers already see the new model and its
    // selection model.
    emit ModelSet();
}

int TListView::RowCount() const {
    // Counts only the rows under the root index, and returns 0 when no model is set.
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TListView::SelectedCount() const {
    return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

bool TListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // While readOnly_ is set, no editor opens for any trigger.
    if (readOnly_) return false;
    return QTreeView::edit(index, trigger, event);
}

void TListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeView::closeEditor(editor, hint);
    emit EditorClosed();
}
