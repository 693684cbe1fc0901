/*
 * Shows the folder hierarchy as a lazily read Qt tree model and ties it to a QTreeView. Each Node
 * owns its children through unique_ptr and caches its own row. Model indexes carry the node
 * pointer, so NodeOf and IndexOf convert both ways, with the invisible root standing for the
 * invalid index. A node's subfolders are read the first time the view fetches them or a path
 * lookup passes through it; Reread later merges the current list into a loaded node in place.
 * FolderTree maps paths to indexes for the view and reports moves of the current folder.
 */
#include "app/list/FolderTree.h"

#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QTreeView>
#include <algorithm>

#include "app/list/DirEntries.h"

struct FolderTreeModel::Node {
    QString name;
    Node* parent = nullptr;
    bool loaded = false;
    std::vector<std::unique_ptr<Node>> children;
    // Kept equal to the node's position in its parent's children by Renumber, which runs after
    // every insertion or removal. IndexOf takes the row from here.
    int row = 0;  // position among its parent's children
    int Row() const { return row; }
    void Renumber() {
        for (size_t i = 0; i < children.size(); ++i) children[i]->row = int(i);
    }
};

namespace {

bool NameLess(const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Orders case-insensitively, with a case-sensitive tie-break, so "A" and "a" stay distinct and
    // always sort the same way. Reread's binary_search and lower_bound rely on children being
    // sorted by this.
    return c != 0 ? c < 0 : a < b;
}

std::vector<QString> SubfolderNames(const QString& folder) {
    std::vector<QString> names;
    for (const std::string& n : SubfolderNamesOf(folder.toStdString())) names.push_back(QString::fromStdString(n));
    std::sort(names.begin(), names.end(), NameLess);
    return names;
}

}  // namespace

FolderTreeModel::FolderTreeModel(QObject* parent) : QAbstractItemModel(parent), root_(new Node) {
    // The invisible root holds one node, "/".
    auto top = std::make_unique<Node>();
    top->name = QStringLiteral("/");
    top->parent = root_.get();
    root_->children.push_back(std::move(top));
    // The root counts as loaded, so fetchMore never reads it. The "/" node stays unloaded until it
    // is first expanded or walked.
    root_->loaded = true;
}

FolderTreeModel::~FolderTreeModel() = default;

FolderTreeModel::Node* FolderTreeModel::NodeOf(const QModelIndex& index) const {
    // An invalid index means the invisible root, so top-level calls work on root_.
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderTreeModel::IndexOf(Node* node) const {
    if (!node || node == root_.get()) return {};
    return createIndex(node->Row(), 0, node);
}

QString FolderTreeModel::PathOf(const QModelIndex& index) const {
    Node* n = NodeOf(index);
    if (n == root_.get()) return {};
    QStringList parts;
    // Collects names up to, but not including, the "/" node, whose own name would double the
    // slash. The "/" node gives "/", its child "usr" gives "/usr", and the invisible root gives an
    // empty string.
    for (; n && n->parent && n->parent != root_.get(); n = n->parent) parts.prepend(n->name);
    return QStringLiteral("/") + parts.join(u'/');
}

void FolderTreeModel::Load(Node* node) {
    if (node->loaded) return;
    // The node is marked before reading, so a folder with no subfolders is not read again on every
    // fetch.
    node->loaded = true;
    const std::vector<QString> names = SubfolderNames(PathOf(IndexOf(node)));
    if (names.empty()) return;
    // The names come sorted, so appending them keeps the children in NameLess order.
    beginInsertRows(IndexOf(node), 0, int(names.size()) - 1);
    for (const QString& name : names) {
        auto child = std::make_unique<Node>();
        child->name = name;
        child->parent = node;
        node->children.push_back(std::move(child));
    }
    node->Renumber();
    endInsertRows();
}

void FolderTreeModel::Reread(const QModelIndex& index) {
    Node* node = NodeOf(index);
    if (node == root_.get()) {
        // The invisible root has no folder of its own, so its only child, "/", is reread instead.
        Reread(this->index(0, 0));
        return;
    }
    // A node never read has nothing to merge; its list is read fresh on first load.
    if (!node->loaded) return;
    const std::vector<QString> names = SubfolderNames(PathOf(index));
    // Vanished folders go, from the bottom up.
    for (int i = int(node->children.size()) - 1; i >= 0; --i) {
        const QString& n = node->children[size_t(i)]->name;
        // Walking from the last child down keeps the numbers of children not yet checked valid.
        // Removing a node destroys its whole loaded subtree with it.
        if (!std::binary_search(names.begin(), names.end(), n, NameLess)) {
            beginRemoveRows(index, i, i);
            node->children.erase(node->children.begin() + i);
            node->Renumber();
            endRemoveRows();
        }
    }
    // New ones are put into their place by name.
    for (const QString& name : names) {
        // Children stay in NameLess order, so lower_bound finds where a name belongs, and an equal
        // name found there means the folder is already listed. New children start unloaded.
        auto pos = std::lower_bound(node->children.begin(), node->children.end(), name,
                                    [](const std::unique_ptr<Node>& c, const QString& n) { return NameLess(c->name, n); });
        if (pos != node->children.end() && (*pos)->name == name) continue;
        const int row = int(pos - node->children.begin());
        beginInsertRows(index, row, row);
        auto child = std::make_unique<Node>();
        child->name = name;
        child->parent = node;
        node->children.insert(node->children.begin() + row, std::move(child));
        node->Renumber();
        endInsertRows();
    }
}

QModelIndex FolderTreeModel::IndexOfPath(const QString& path) {
    // Only absolute paths are accepted. Empty parts are skipped, so "//usr/" finds the same node
    // as "/usr", and "/" alone is the "/" node.
    if (!path.startsWith(u'/')) return {};
    Node* node = root_->children[0].get();
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // "." and ".." make the lookup fail rather than being resolved.
        if (part == u"." || part == u"..") return {};
        // Each level is read on demand and emits insertions, so attached views stay in step.
        Load(node);
        Node* next = nullptr;
        for (auto& c : node->children)
            if (c->name == part) {
                next = c.get();
                break;
            }
        if (!next) {
            // A folder made since the node was read.
            Reread(IndexOf(node));
            // The search is repeated once after the reread; a name still missing makes the whole
            // lookup fail.
            for (auto& c : node->children)
                if (c->name == part) {
                    next = c.get();
                    break;
                }
        }
        if (!next) return {};
        node = next;
    }
    return IndexOf(node);
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    Node* p = NodeOf(parent);
    if (column != 0 || row < 0 || row >= int(p->children.size())) return {};
    // The child's pointer rides in the index, which is how NodeOf finds the node later.
    return createIndex(row, 0, p->children[size_t(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* n = NodeOf(child);
    return IndexOf(n->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    return int(NodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
    Node* n = NodeOf(parent);
    // An unread node claims children, so the view draws an expander and calls fetchMore. Once
    // read, only real subfolders count.
    return !n->loaded || !n->children.empty();
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const { return !NodeOf(parent)->loaded; }

void FolderTreeModel::fetchMore(const QModelIndex& parent) { Load(NodeOf(parent)); }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole) return NodeOf(index)->name;
    if (role == Qt::DecorationRole) return folderIcon_;
    return {};
}

void FolderTreeModel::SetFolderIcon(const QIcon& icon) {
    // Nothing moves; the views only draw every row again.
    emit layoutAboutToBeChanged();
    folderIcon_ = icon;
    emit layoutChanged();
}

FolderTree::FolderTree(QTreeView* view, QObject* parent)
    : QObject(parent), view_(view), model_(new FolderTreeModel(this)) {
    view_->setModel(model_);
    view_->setHeaderHidden(true);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport_ = view_->viewport();
    viewport_->installEventFilter(this);
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& now, const QModelIndex& before) {
                // Reported only when the current index actually changes.
                if (now != before) emit SelectionChanged();
            });
}

QString FolderTree::Path() const { return model_->PathOf(view_->currentIndex()); }

bool FolderTree::SetPath(const QString& path) {
    error_.clear();
    DirEntry entry;
    // The path must name an existing folder before the tree is walked. A file or a missing path
    // sets error_ and returns false.
    const bool folder = StatEntry(path.toStdString(), entry) == 0 && entry.isFolder;
    const QModelIndex index = folder ? model_->IndexOfPath(path) : QModelIndex();
    if (!index.isValid()) {
        error_ = QStringLiteral("Invalid path: \"%1\"").arg(path);
        return false;
    }
    // Every ancestor is expanded so that the row is reachable before it is made current and
    // scrolled to.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) view_->expand(p);
    view_->setCurrentIndex(index);
    view_->scrollTo(index);
    return true;
}

void FolderTree::RereadAroundSelection() {
    const QModelIndex current = view_->currentIndex();
    // Rereads the current folder's parent first, so new or vanished siblings show. Without a
    // current row, the "/" node is reread through the root case.
    model_->Reread(current.isValid() ? current.parent() : QModelIndex());
    // The current index is read again from the view, because the first reread may have moved its
    // row.
    if (current.isValid()) model_->Reread(view_->currentIndex());
}

bool FolderTree::eventFilter(QObject* watched, QEvent* event) {
    // Events of every kind pass here, those of the view's own destruction too: nothing is
    // asked of the view unless a button was pressed on its viewport.
    if (event->type() == QEvent::MouseButtonPress && watched == viewport_) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::RightButton) {
            const QModelIndex at = view_->indexAt(me->position().toPoint());
            // A right click on a row makes that row current before the event goes on.
            if (at.isValid()) view_->setCurrentIndex(at);
        }
    }
    // The event is never consumed here, so the view still handles it.
    return QObject::eventFilter(watched, event);
}
