// The main window's batch commands: Encode, Decode, Change password and Delete. Each one
// hands the selected rows to its dialog and brings the window up to date afterwards.
#include <QItemSelectionModel>
#include <QTreeView>
#include <algorithm>
#include <exception>
#include <functional>

#include "app/list/FileListModel.h"
#include "app/list/FolderTree.h"
#include "app/batch/ModalResult.h"
#include "app/window/Unit1.h"
#include "app/batch/changepwd.h"
#include "app/batch/decode.h"
#include "app/batch/delfiles.h"
#include "app/batch/encode.h"
#include "app/batch/pwd.h"

namespace {

// The engine's rows are collected for the time a batch dialog is open, however it ends.
class BatchRows {
public:
    explicit BatchRows(TForm1* form) : form_(form) { form_->BeginBatchRows(); }
    ~BatchRows() {
        try {
            form_->EndBatchRows();
        } catch (const std::exception& e) {
            form_->CatchErr(QString::fromUtf8(e.what()));
        }
    }
    BatchRows(const BatchRows&) = delete;
    BatchRows& operator=(const BatchRows&) = delete;
    // The folder is listed anew right after: the rows still noted would go with the list.
    void Drop() { form_->DropBatchRows(); }

private:
    TForm1* form_;
};

// Shows a new batch dialog owned by the window and returns its result. listedAnew tells
// whether the caller lists the folder anew after a yes.
template <class Dialog>
int ShowBatchDialog(TForm1* owner, QPointer<Dialog>& instance, const std::vector<std::string>& selection,
                    const std::function<bool()>& listedAnew = {}) {
    BatchRows rows(owner);
    auto* d = new Dialog(owner, selection);
    d->setAttribute(Qt::WA_DeleteOnClose);
    instance = d;
    const int result = d->exec();
    if (result == mrYes && listedAnew && listedAnew()) rows.Drop();
    return result;
}

// Runs a command; an exception it lets out goes to the status bar.
void Guarded(TForm1* form, const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        form->CatchErr(QString::fromUtf8(e.what()));
    }
}

void CollapseAll(QTreeView* view, const QModelIndex& index) {
    const QAbstractItemModel* m = view->model();
    for (int r = 0; r < m->rowCount(index); ++r) {
        const QModelIndex child = m->index(r, 0, index);
        if (view->isExpanded(child)) CollapseAll(view, child);
    }
    view->collapse(index);
}

}  // namespace

void TForm1::SetUpBatchCommands() {
    BindCommand(ListCommand::Encode, [this] { Guarded(this, [this] { SpeedButton8Click(); }); });
    BindCommand(ListCommand::Decode, [this] { Guarded(this, [this] { SpeedButton9Click(); }); });
    BindCommand(ListCommand::ChangePassword,
                [this] { Guarded(this, [this] { MenuItem9Click(); }); });
    BindCommand(ListCommand::Delete, [this] { Guarded(this, [this] { SpeedButton7Click(); }); });
}

std::vector<std::string> TForm1::SelectedPaths() const {
    std::vector<std::string> paths;
    for (int row : ListView1->SelectedRowNumbers()) {
        const QString path = GetItemPath(row);
        if (!path.isEmpty()) paths.push_back(path.toStdString());
    }
    return paths;
}

void TForm1::MenuItem6Click() {
    if (ShowPasswordDialog(this, PasswordRequest::EncodeSelection) != mrYes) return;
    const auto listedAnew = [this] { return Edit2->text().isEmpty(); };
    if (ShowBatchDialog(this, encodeitems, SelectedPaths(), listedAnew) == mrYes && listedAnew())
        ShellTreeView1SelectionChanged();
}

void TForm1::SpeedButton8Click() {
    MenuItem6Click();
}

void TForm1::MenuItem7Click() {
    if (ShowPasswordDialog(this, PasswordRequest::DecodeSelection) != mrYes) return;
    const auto listedAnew = [this] { return Edit2->text().isEmpty(); };
    if (ShowBatchDialog(this, decodefiles, SelectedPaths(), listedAnew) == mrYes && listedAnew())
        ShellTreeView1SelectionChanged();
}

void TForm1::SpeedButton9Click() {
    MenuItem7Click();
}

void TForm1::MenuItem9Click() {
    if (ShowPasswordDialog(this, PasswordRequest::ChangePassword) != mrYes) return;
    if (ShowBatchDialog(this, Pwdchange, SelectedPaths(), [] { return true; }) != mrYes) return;
    // Listed afresh also over search hits; the listing clears the search text.
    ShellTreeView1SelectionChanged();
    ListView1->setFocus();
}

void TForm1::MenuItem4Click() {
    if (ShowBatchDialog(this, DelItems, SelectedPaths()) != mrYes) return;
    const QModelIndex node = ShellTreeView1->currentIndex();
    if (!node.isValid()) return;
    // Deleted folders leave the tree: the node is closed with all below it, read again
    // and opened one level.
    CollapseAll(ShellTreeView1, node);
    if (ShellTree) ShellTree->Model()->Reread(node);
    ShellTreeView1->expand(node);
}

void TForm1::SpeedButton7Click() {
    MenuItem4Click();
}
