#pragma once
// The main list: a report-style view of rows with the columns Name, Type, Size, Date and
// Path. It tells when a new model is put in place, so that the window can follow the
// model's and the selection's changes.
#include <QTreeView>
#include <vector>

class QStyledItemDelegate;

class TListView : public QTreeView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent = nullptr);
    ~TListView() override;
    void setModel(QAbstractItemModel* model) override;

    // Number of rows and of selected rows (0 without a model).
    int RowCount() const;
    int SelectedCount() const;
    // The numbers of the selected rows, in list order.
    std::vector<int> SelectedRowNumbers() const;

    // While true (the start state) no caption editor opens; the rename command clears it
    // for the time of one edit.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    using QTreeView::edit;
    // Opens the caption editor on index; false when none opened (read-only, or the row
    // cannot be edited).
    bool OpenCaptionEditor(const QModelIndex& index);
    // Whether a caption editor is open.
    bool CaptionEditorOpen() const { return captionEditor_ != nullptr; }

signals:
    // A new model (and with it a new selection model) is in place.
    void ModelSet();
    // A caption editor closed, committed or not, or went away with its row (the row was
    // removed, the model reset): once for every editor, however it goes.
    void EditorClosed();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    // A caption editor hidden while it holds its window's focus (its row went away) gives the
    // focus back to the list, as closing it does; else it would pass on to the next control.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    void EditorCreated(QWidget* editor);
    // The delegate lets the editor go, or the editor is being destroyed.
    void EditorGoing(QObject* editor);

    bool readOnly_ = true;
    QStyledItemDelegate* captionDelegate_ = nullptr;
    // The open caption editor (only compared, never used: it may be going already).
    QObject* captionEditor_ = nullptr;
    QMetaObject::Connection editorWatch_;
};
