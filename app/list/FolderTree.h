#pragma once
// The folder tree of the main window: every folder from "/" down, hidden ones included,
// sorted by name, read when a node is first opened. A link to a folder stands as a folder.
// Path is the selected folder; setting it opens the tree down to that folder and selects it.
#include <QAbstractItemModel>
#include <QIcon>
#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class QTreeView;
class QWidget;

class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FolderTreeModel(QObject* parent = nullptr);
    ~FolderTreeModel() override;

    // Index of the node of an absolute folder path, reading folders on the way; invalid when
    // some part of the path is not a folder.
    QModelIndex IndexOfPath(const QString& path);
    // Full path of a node.
    QString PathOf(const QModelIndex& index) const;
    // Reads the children of a node again: new folders appear, vanished ones go, the others
    // (and what is open below them) stay.
    void Reread(const QModelIndex& index);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The picture every folder is drawn with: the same one the file list shows folders with.
    void SetFolderIcon(const QIcon& icon);

    struct Node;

private:
    Node* NodeOf(const QModelIndex& index) const;
    QModelIndex IndexOf(Node* node) const;
    void Load(Node* node);

    std::unique_ptr<Node> root_;
    QIcon folderIcon_;
};

class FolderTree : public QObject {
    Q_OBJECT
public:
    // Puts the model into the view and takes over its selection behaviour.
    explicit FolderTree(QTreeView* view, QObject* parent = nullptr);

    // The selected folder; empty when none is selected.
    QString Path() const;
    // Selects the folder (a trailing "/" does not matter). False, with ErrorText() set, when
    // path is not an existing folder; the selection then stays as it was.
    bool SetPath(const QString& path);
    QString ErrorText() const { return error_; }
    // Reads the subfolders of the selected node's parent again (the whole tree at the top).
    void RereadAroundSelection();

    FolderTreeModel* Model() const { return model_; }
    QTreeView* View() const { return view_; }

signals:
    // The selected folder changed.
    void SelectionChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeView* view_;
    QWidget* viewport_ = nullptr;  // the view's, whose presses the tree watches
    FolderTreeModel* model_;
    QString error_;
};
