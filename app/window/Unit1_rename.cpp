// The main window's Properties and Rename commands.
//
// Properties: one window for the selected rows, in list order (see app/FileProperties.h); a
// failure for several rows goes to the status bar, one row shows none.
//
// Rename: MenuItem18Click opens the list's caption editor on the selected row; when the user
// commits, ListView1Edited renames the entry on disk and says what the row's caption becomes.
// The commit is finished after the editor has closed, so that a warning dialog never meets
// a still open editor (which would commit a second time when it loses the focus).
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <exception>
#include <sys/stat.h>

#include "app/config/AppGlobals.h"
#include "app/list/FileListModel.h"
#include "app/list/Sorting.h"
#include "app/commands/FileProperties.h"
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "engine/FileHelpers.h"
#include "platform/file/FileLayer.h"

namespace {

// A name that would put the entry somewhere else, or that no entry can have.
bool NameLeavesFolder(const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..") ||
           name.contains(QLatin1Char('/')) || name.contains(QChar(0));
}

// An existing folder under path (a link to a folder counts).
bool FolderExistsAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry itself is a folder (not a link to one).
bool RealFolderAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// The end of a rename of row to text; a refused or failed one leaves oldCaption in text.
// oldCaption is taken when the rename started: a warning dialog lets events through, and
// another rename may start meanwhile.
void FinishRename(TForm1* form, int row, QString& text, const QString& oldCaption) {
    FileListModel* ListModel = form->ListModel;
    TListView* ListView1 = form->ListView1;
    int error = 0;
    RenameDone = false;
    if (ListModel && row >= 0 && row < ListModel->Count() &&
        text != ListModel->Row(row).caption) {
        const FileRow& r = ListModel->Row(row);
        const bool folder = r.IsFolder();
        const std::string oldPath = r.FullPath().toStdString();
        const std::string newPath = AddBackslash(r.path.toStdString()) + text.toStdString();
        const int kindText = folder ? 86 : 90;
        const QString caption =
            LangText(kindText) + QLatin1Char(' ') + LangText(folder ? 87 : 91);
        QString refusal;
        if (text.isEmpty())
            refusal = LangText(folder ? 89 : 92);
        else if (NameLeavesFolder(text))
            error = EINVAL;  // a name, not a path: nothing is moved anywhere else
        else if (folder ? FolderExistsAt(newPath) : fl::FileExists(newPath))
            refusal = LangText(kindText) + QLatin1Char(' ') + Quoted(text) + QLatin1Char(' ') +
                      LangText(88);
        if (!refusal.isEmpty()) {
            ListView1->SetReadOnly(true);
            if (form->RenameWarning) form->RenameWarning(caption, refusal);
            text = oldCaption;
        } else if (error == 0) {
            // The move never replaces an entry that took the name after the test above.
            const bool slashes = folder && RealFolderAt(oldPath);
            error = slashes ? fl::MoveFile(AddBackslash(oldPath), AddBackslash(newPath))
                            : fl::MoveFile(oldPath, newPath);
            if (error == 0) RenameDone = true;
        }
    }
    ListView1->SetReadOnly(true);
    if (!RenameDone && error != 0) {
        if (form->RenameWarning)
            form->RenameWarning(LangText(93), QString::fromStdString(fl::SystemMessage(error)));
        text = oldCaption;
    }
}

}  // namespace

void TForm1::SetUpPropertiesAndRename() {
    RenameWarning = [this](const QString& caption, const QString& message) {
        ShowRenameWarning(caption, message);
    };
    BindCommand(ListCommand::Properties, [this] {
        try {
            SpeedButton5Click();
        } catch (const std::exception& e) {
            CatchErr(QString::fromUtf8(e.what()));
        }
    });
    BindCommand(ListCommand::Rename, [this] { MenuItem18Click(); });
    ListView1->SetReadOnly(true);
    connect(ListView1, &TListView::EditorClosed, this, [this] {
        // Closed without a commit (Esc, or its row went away): the list is read-only again.
        RenameEditorOpen = false;
        ListView1->SetReadOnly(true);
    });
    ListModel->SetRenameHandler([this](int row, const QString& name) {
        // Only the commit of an edit that the rename command opened counts, and only once.
        if (!RenameEditorOpen) return false;
        RenameEditorOpen = false;
        const QPersistentModelIndex at(ListModel->index(row, 0));
        const QString oldCaption = RenameOldCaption;
        QTimer::singleShot(0, this, [this, at, name, oldCaption] {
            if (!at.isValid() || ListView1->model() != ListModel) {
                ListView1->SetReadOnly(true);
                return;
            }
            QString text = name;
            FinishRename(this, at.row(), text, oldCaption);
            // The warning dialog let events through: the row is looked up again. An unchanged
            // caption is left alone, so that an editor opened meanwhile keeps its text.
            if (at.isValid() && ListModel->Row(at.row()).caption != text) {
                ListModel->SetCaption(at.row(), text);
                // The renamed row takes its place in the sort order; the selection and the
                // current index go with it.
                PlaceRowsInOrder(*ListModel, {at.row()}, ListSortState(ListView1));
            }
        });
        return false;
    });
}

void TForm1::ShowRenameWarning(const QString& caption, const QString& message) {
    QMessageBox box(QMessageBox::Warning, caption, message, QMessageBox::Close, this);
    box.exec();
}

void TForm1::MenuItem18Click() {
    QItemSelectionModel* selection = ListView1->selectionModel();
    if (!selection || !ListModel || ListView1->model() != ListModel) return;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return;
    const QPersistentModelIndex row(ListModel->index(rows.first().row(), 0));
    // Moving the current row commits an editor still open on another row first.
    ListView1->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    if (!row.isValid() || RenameEditorOpen) return;
    ListView1->SetReadOnly(false);
    RenameOldCaption = ListModel->Row(row.row()).caption;
    RenameEditorOpen = true;
    ListView1->scrollTo(row);
    // The editor's going, however it goes, clears the state again (EditorClosed).
    if (!ListView1->OpenCaptionEditor(row)) {
        RenameEditorOpen = false;
        ListView1->SetReadOnly(true);
    }
}

void TForm1::ListView1Edited(int row, QString& text) { FinishRename(this, row, text, RenameOldCaption); }

void TForm1::MenuItem2Click() {
    QItemSelectionModel* selection = ListView1->selectionModel();
    if (!selection || !ListModel || ListView1->model() != ListModel) return;
    QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return;
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QStringList paths;
    for (const QModelIndex& r : rows) paths << GetItemPath(r.row());
    if (paths.size() == 1) {
        // The properties of one row show no errors.
        try {
            ShowFileProperties(paths, this);
        } catch (const PropertiesError&) {
        }
        return;
    }
    ShowFileProperties(paths, this);
}

void TForm1::SpeedButton5Click() { MenuItem2Click(); }
