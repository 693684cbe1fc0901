#pragma once
// The main list: a report-style view of rows with the columns Name, Type, Size, Date and
// Path. It tells when a new model is put in place, so that the window can follow the
// model's and the selection's changes.
#include <QTreeView>

class TListView : public QTreeView {
    Q_OBJECT
public:
    explicit TListView(QWidget* parent = nullptr);
    void setModel(QAbstractItemModel* model) override;

    // Number of rows and of selected rows (0 without a model).
    int RowCount() const;
    int SelectedCount() const;

    // While true (the start state) no caption editor opens; the rename command clears it
    // for the time of one edit.
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    using QTreeView::edit;

signals:
    // A new model (and with it a new selection model) is in place.
    void ModelSet();
    // A caption editor closed, committed or not.
    void EditorClosed();

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool readOnly_ = true;
};
