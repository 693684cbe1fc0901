#include "app/list/ListView.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyledItemDelegate>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// The caption editor keeps every key it is typed: no shortcut of the list or the window
// fires while it has the focus (Ctrl+E would start encoding in the middle of a rename).
// The view hears of every editor it makes and of every editor it lets go, whichever way:
// committed, left with Esc, or dropped with its row.
class CaptionDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    std::function<void(QWidget*)> created;
    std::function<void(QWidget*)> going;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (editor && created) created(editor);
        return editor;
    }
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        if (going) going(editor);
        QStyledItemDelegate::destroyEditor(editor, index);
    }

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
    auto* delegate = new CaptionDelegate(this);
    delegate->created = [this](QWidget* editor) { EditorCreated(editor); };
    delegate->going = [this](QWidget* editor) { EditorGoing(editor); };
    captionDelegate_ = delegate;
    setItemDelegate(delegate);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
}

TListView::~TListView() {
    // The editor and the delegate go with the view's children: nothing is told any more.
    disconnect(editorWatch_);
    captionEditor_ = nullptr;
    auto* delegate = static_cast<CaptionDelegate*>(captionDelegate_);
    delegate->created = nullptr;
    delegate->going = nullptr;
}

void TListView::setModel(QAbstractItemModel* model) {
    QTreeView::setModel(model);
    emit ModelSet();
}

int TListView::RowCount() const {
    return model() ? model()->rowCount(rootIndex()) : 0;
}

namespace {

// The [top, bottom] spans of the selection's whole rows, sorted and without overlaps. Rows are
// selected whole, so a row counts when a range spans all columns over it. (Asking the
// selection for its rows tests every row of every range against all ranges, which takes long
// once a batch has put unselected rows between the selected ones.)
std::vector<std::pair<int, int>> SelectedSpans(const QTreeView& view) {
    std::vector<std::pair<int, int>> spans, merged;
    const QItemSelectionModel* selection = view.selectionModel();
    if (!selection || !view.model()) return merged;
    const int lastColumn = view.model()->columnCount(view.rootIndex()) - 1;
    for (const QItemSelectionRange& r : selection->selection())
        if (r.isValid() && r.parent() == view.rootIndex() && r.left() == 0 && r.right() == lastColumn)
            spans.emplace_back(r.top(), r.bottom());
    std::sort(spans.begin(), spans.end());
    for (const auto& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second + 1)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

}  // namespace

int TListView::SelectedCount() const {
    int count = 0;
    for (const auto& [top, bottom] : SelectedSpans(*this)) count += bottom - top + 1;
    return count;
}

std::vector<int> TListView::SelectedRowNumbers() const {
    std::vector<int> rows;
    for (const auto& [top, bottom] : SelectedSpans(*this))
        for (int r = top; r <= bottom; ++r) rows.push_back(r);
    return rows;
}

bool TListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (readOnly_) return false;
    return QTreeView::edit(index, trigger, event);
}

bool TListView::OpenCaptionEditor(const QModelIndex& index) {
    return edit(index, AllEditTriggers, nullptr) && captionEditor_ != nullptr;
}

void TListView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeView::closeEditor(editor, hint);
    EditorGoing(editor);
}

void TListView::EditorCreated(QWidget* editor) {
    // The newest editor is the one watched.
    disconnect(editorWatch_);
    captionEditor_ = editor;
    editorWatch_ = connect(editor, &QObject::destroyed, this, [this](QObject* gone) { EditorGoing(gone); });
    editor->installEventFilter(this);
}

bool TListView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched == captionEditor_) {
        // Only an editor hidden itself, not one hidden with the window.
        auto* editor = static_cast<QWidget*>(watched);
        if (editor->isHidden() && editor->window()->focusWidget() == editor && isVisible())
            setFocus(Qt::OtherFocusReason);
    }
    return QTreeView::eventFilter(watched, event);
}

void TListView::EditorGoing(QObject* editor) {
    if (!editor || editor != captionEditor_) return;
    disconnect(editorWatch_);
    captionEditor_ = nullptr;
    emit EditorClosed();
}
