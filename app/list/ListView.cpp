#include "app/list/ListView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>

namespace {

// The caption editor keeps every key it is typed: no shortcut of the list or the window
// fires while it has the focus (Ctrl+E would start encoding in the middle of a rename).
class CaptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    bool eventFilter(QObject* editor, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return QStyledItemDelegate::eventFilter(editor, event);
    }
};

}  // namespace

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
    setItemDelegate(new CaptionDelegate(this));
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
}

void TListView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    emit ModelSet();
}

int TListView::RowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

int TListView::SelectedCount() const {
    return selectionModel() ? static_cast<int>(selectionModel()->selectedRows().size()) : 0;
}

bool TListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (readOnly_) return false;
    return QTreeView::edit(index, trigger, event);
}

void TListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeView::closeEditor(editor, hint);
    emit EditorClosed();
}
