// The main window's folder tree and file list: showing a folder, the history, the change
// poll, re-listing, the search, sorting by a header click, and the engine's list hooks.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <memory>
#include <sys/stat.h>

#include "app/config/AppGlobals.h"
#include "app/list/BatchListChanges.h"
#include "app/list/FileListModel.h"
#include "app/list/FolderFill.h"
#include "app/list/FolderStamp.h"
#include "app/list/FolderTree.h"
#include "app/config/LangTable.h"
#include "app/list/Navigation.h"
#include "app/list/Relisting.h"
#include "app/list/SearchFiles.h"
#include "app/list/Sorting.h"
#include "app/window/Unit1.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"

namespace {

// The window's image list as the icon cache sees it.
class WindowImages : public IconImageList {
public:
    explicit WindowImages(TImageList* list) : list_(list) {}
    int ImageCount() const override { return list_->Count(); }
    int AddImage(const QIcon& icon) override { return list_->Add(icon); }

private:
    TImageList* list_;
};

bool IsDirectory(const QString& path) {
    struct stat st;
    return !path.isEmpty() && stat(path.toStdString().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString Unslashed(const QString& path) { return QString::fromStdString(RemoveBackslash(path.toStdString())); }

}  // namespace

// What the list's routines share, owned by the window.
struct FileListParts : QObject {
    explicit FileListParts(TForm1* form) : QObject(form), images(form->ImageList1) {
        context.images = &images;
        context.iconCache = &IconCache;
        context.contentTypes = &ContentTypes;
    }
    WindowImages images;
    ListRowContext context;
    // The search in progress: its generation, the hits not yet shown, and the time since
    // events were last let through.
    uint64_t searchGeneration = 0;
    // The list holds the hits of a search (from its start until a folder is listed again);
    // text typed into the search field alone does not make it so.
    bool showingHits = false;
    std::vector<FileRow> pendingHits;
    QElapsedTimer searchPace;
    // The sort indicator as it stood when a header was pressed (the header moves its own
    // indicator before it reports the click).
    SortState pressedSort;
    bool headerPressed = false;
    // The rows the engine adds and removes: collected while a batch dialog is open.
    std::unique_ptr<BatchListChanges> engineRows;
};

void TForm1::SetUpFileList() {
    ChooseIconTheme();
    ListParts = new FileListParts(this);
    ListModel = new FileListModel(this);
    ListModel->SetIconSource([this](int i) { return ImageList1 ? ImageList1->Icon(i) : QIcon(); });
    ListView1->setModel(ListModel);
    ListParts->engineRows = std::make_unique<BatchListChanges>(*ListModel, ListParts->context,
                                                               [this] { return ListSortState(ListView1); });
    ShellTree = new FolderTree(ShellTreeView1, this);
    ShellTree->Model()->SetFolderIcon(ImageList1->Icon(Img::Folder));
    cySearchFiles1 = new TcySearchFiles(this);
    cySearchFiles1->Options = soIgnoreAttributes;
    cySearchFiles1->SubDirectories = true;

    connect(ShellTree, &FolderTree::SelectionChanged, this, [this] { ShellTreeView1SelectionChanged(); });
    connect(SpeedButton13, &QToolButton::clicked, this, [this] { SpeedButton13Click(); });
    connect(SpeedButton14, &QToolButton::clicked, this, [this] { SpeedButton14Click(); });
    connect(SpeedButton3, &QToolButton::clicked, this, [this] { SpeedButton3Click(); });
    connect(MenuItem5, &QAction::triggered, this, [this] { MenuItem5Click(); });
    connect(SpeedButton10, &QToolButton::clicked, this, [this] { SpeedButton10Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { SpeedButton2Click(); });
    connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });
    connect(Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    QHeaderView* header = ListView1->header();
    connect(header, &QHeaderView::sectionPressed, this, [this](int) {
        ListParts->pressedSort = ListSortState(ListView1);
        ListParts->headerPressed = true;
    });
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { ListView1ColumnClick(column); });

    // Lets events through now and then during a search; false once another listing took over.
    // Hits gathered so far go to the list first.
    auto searchPacePoint = [this] {
        const bool current = CurrentListGeneration() == ListParts->searchGeneration;
        if (ListParts->searchPace.elapsed() < ListEventInterval) return current;
        if (current) {
            ListModel->Append(std::move(ListParts->pendingHits));
            ListParts->pendingHits.clear();
            ECProgressBar1->setValue(ECProgressBar1->value() < ECProgressBar1->maximum() ? ECProgressBar1->value() + 1 : 0);
        }
        ListParts->searchPace.restart();
        ProcessListEvents();
        return CurrentListGeneration() == ListParts->searchGeneration;
    };
    cySearchFiles1->OnValidateDirectory = [this, searchPacePoint](TcySearchFiles* s, const QString& directory, bool,
                                                                  bool, bool& accept) {
        const QString name = s->CurrentFileName();
        accept = false;
        if (name == u"." || name == u"..") return;
        StatusBar1->SetPanelText(1, LangText(46) + u' ' + u'"' + directory + u'"');
        // Folders without files must not keep the window waiting either.
        if (!searchPacePoint()) {
            s->Abort();
            return;
        }
        accept = true;
    };
    cySearchFiles1->OnValidateFile = [this, searchPacePoint](TcySearchFiles* s, bool include, bool, bool, bool& accept) {
        accept = false;
        // Another listing took over, or the search was told to stop meanwhile.
        if (!searchPacePoint()) {
            s->Abort();
            return;
        }
        if (s->Stopping()) return;
        const DirEntry& e = s->CurrentEntry();
        if (!include || e.isFolder || e.name == "." || e.name == "..") return;
        FileRow row;
        if (!MakeListRow(s->CurrentDirectory(), e, ListParts->context, row)) return;
        accept = true;
        ListParts->pendingHits.push_back(std::move(row));
    };
    auto searchEnded = [this](TcySearchFiles*) {
        if (CurrentListGeneration() == ListParts->searchGeneration) ListModel->Append(std::move(ListParts->pendingHits));
        ListParts->pendingHits.clear();
        StatusBar1->SetPanelText(1, QString());
        ECProgressBar1->setValue(0);
    };
    cySearchFiles1->OnAbort = searchEnded;
    cySearchFiles1->OnTerminate = searchEnded;

    TreePath = [this] { return ShellTree->Path(); };
    SetTreePath = [this](const QString& folder) {
        if (!ShellTree->SetPath(folder)) CatchErr(ShellTree->ErrorText());
    };
    RelistShownFolder = [this] { ShellTreeView1SelectionChanged(); };
    AbortSearch = [this] { cySearchFiles1->Abort(); };

    EngineHookSet& hooks = EngineHooks();
    hooks.AddFileToList = [](const std::string& fullPath) {
        if (Form1 && Form1->ListParts) Form1->ListParts->engineRows->Add(QString::fromStdString(fullPath));
    };
    hooks.RemoveFileFromList = [](const std::string& fullPath) {
        if (Form1 && Form1->ListParts) Form1->ListParts->engineRows->Remove(QString::fromStdString(fullPath));
    };
}

void TForm1::ClearFileList() {
    NewListGeneration();
    ListParts->showingHits = false;
    ListModel->Clear();
    IconCache.clear();
    ImageList1->Truncate(std::max(BaseImageCount, Img::BuiltInCount));
}

bool TForm1::FillFolderList(const QString& folder) {
    ECProgressBar1->setValue(0);
    ListRun run;
    const bool done = ::FillFolderList(*ListModel, folder, ListParts->context, run, ListSortState(ListView1), [this](int n) {
        if (n < 0) {
            ECProgressBar1->setValue(0);
            return;
        }
        const int span = ECProgressBar1->maximum() + 1;
        ECProgressBar1->setValue(span > 0 ? (ECProgressBar1->value() + n) % span : 0);
    });
    if (!done && run.Generation() == CurrentListGeneration()) ECProgressBar1->setValue(0);
    return done;
}

bool TForm1::AddFileToList(const QString& fullPath) {
    return ::AddFileToList(*ListModel, fullPath, ListParts->context);
}

bool TForm1::RemoveFileFromList(const QString& fullPath) { return ::RemoveFileFromList(*ListModel, fullPath); }

void TForm1::BeginBatchRows() { ListParts->engineRows->Begin(); }

void TForm1::EndBatchRows() { ListParts->engineRows->End(); }

void TForm1::DropBatchRows() { ListParts->engineRows->Drop(); }

bool TForm1::BatchRowsRunning() const { return ListParts && ListParts->engineRows->Running(); }

QString TForm1::GetItemPath(int row) const { return ListModel ? ListModel->ItemPath(row) : QString(); }

void TForm1::ShellTreeView1SelectionChanged() {
    Timer2->stop();
    StopListing = true;
    const QString folder = ShellTree->Path();
    int64_t stamp = MissingFolderStamp;
    double time = 0;
    uint64_t generation = 0;
    auto finish = [&] {
        StopListing = false;
        if (CommandLineFile.empty()) Timer2->start();
        // A selection handled meanwhile owns the stamp and the path field now.
        if (generation != CurrentListGeneration()) return;
        ShownFolderStamp = stamp;
        ShownFolderTime = time;
        ftext->setText(folder);
    };
    try {
        if (IsDirectory(folder)) {
            if (!Edit2->text().isEmpty()) Edit2->clear();
            cySearchFiles1->Abort();
            ClearFileList();
            if (!HistoryNavigating) RecordShownFolder(FolderHistory, HistoryIndex, folder);
            // Held while a document is made (the shown folder stays until it is there).
            SpeedButton13->setEnabled(!FileCommandsHeld() && BackEnabled(FolderHistory, HistoryIndex));
            SpeedButton14->setEnabled(!FileCommandsHeld() && ForwardEnabled(FolderHistory, HistoryIndex));
            // The stamp is taken before the entries are read, so a change made while the
            // list fills is seen by the next poll.
            stamp = GetFolderStamp(folder, time);
            generation = CurrentListGeneration();
            FillFolderList(folder);
        } else {
            ClearFileList();
            stamp = GetFolderStamp(folder, time);
            generation = CurrentListGeneration();
        }
        HistoryNavigating = false;
    } catch (...) {
        HistoryNavigating = false;
        finish();
        throw;
    }
    finish();
}

namespace {

// Shows target in the tree. A folder that is shown already is listed again directly: the
// tree's selection does not change then.
void GoToFolder(TForm1* form, const QString& target) {
    if (SameFolderText(target, form->ShellTree->Path()) && !form->ShellTree->Path().isEmpty()) {
        form->ShellTreeView1SelectionChanged();
        return;
    }
    if (!form->ShellTree->SetPath(target)) {
        HistoryNavigating = false;
        form->CatchErr(form->ShellTree->ErrorText());
    }
}

}  // namespace

void TForm1::SpeedButton13Click() {
    if (FileCommandsHeld() || !StepBack(FolderHistory, HistoryIndex)) return;
    cySearchFiles1->Abort();
    ClearFileList();
    HistoryNavigating = true;
    GoToFolder(this, FolderHistory[HistoryIndex]);
}

void TForm1::SpeedButton14Click() {
    if (FileCommandsHeld() || !StepForward(FolderHistory, HistoryIndex)) return;
    cySearchFiles1->Abort();
    ClearFileList();
    HistoryNavigating = true;
    GoToFolder(this, FolderHistory[HistoryIndex]);
}

void TForm1::MenuItem5Click() {
    const QString desktop = QString::fromStdString(DesktopFolder);
    if (FileCommandsHeld() || !IsDirectory(desktop)) return;
    if (Unslashed(desktop) == Unslashed(ShellTree->Path())) return;
    if (!ShellTree->SetPath(desktop)) CatchErr(ShellTree->ErrorText());
}

void TForm1::SpeedButton3Click() { MenuItem5Click(); }

void TForm1::SpeedButton10Click() {
    if (!Edit2->text().isEmpty() || cySearchFiles1->Searching()) return;
    RefreshFileList(true);
    ListView1->setFocus();
}

void TForm1::Timer2Timer() {
    Timer2->stop();
    // Search results stay as they are: the poll only looks at a listed folder. While a batch
    // dialog is open the folder is left alone: the batch's own rows reach the list through
    // the engine, and the folder is listed anew when the dialog closes.
    if (!cySearchFiles1->Searching() && !ListParts->showingHits && !BatchRowsRunning()) {
        double time = 0;
        const int64_t stamp = GetFolderStamp(ShellTree->Path(), time);
        if (stamp != ShownFolderStamp || !(time == ShownFolderTime)) RefreshFileList(false);
    }
    if (CommandLineFile.empty()) Timer2->start();
}

void TForm1::RefreshFileList(bool Force) {
    const QString folder = ShellTree->Path();
    int changes = (Force || RenameDone) ? 1 : 0;
    QString remembered;
    if (ListView1->selectionModel()) {
        const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
        if (selected.size() == 1) remembered = ListModel->ItemPath(selected.first().row());
    }
    double time = 0;
    const int64_t stamp = GetFolderStamp(folder, time);
    if (!StopListing && !folder.isEmpty()) {
        NewListGeneration();
        ListRun run;
        run.SetStopWhen([] { return StopListing; });
        const RelistResult r = RelistFolder(*ListModel, folder, ListParts->context, run, ListSortState(ListView1));
        // A newer listing owns the list now.
        if (!r.completed) return;
        changes += r.folderChanges;
        ShownFolderStamp = stamp;
        ShownFolderTime = time;
    }
    if (changes) {
        ShellTreeView1->setUpdatesEnabled(false);
        ShellTree->RereadAroundSelection();
        ShellTree->SetPath(folder);
        ShellTreeView1->setUpdatesEnabled(true);
    }
    if (!remembered.isEmpty()) {
        const int row = ListModel->FindRowByPath(remembered);
        if (row >= 0)
            ListView1->selectionModel()->select(ListModel->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

void TForm1::Edit2Change() {
    cySearchFiles1->Abort();
    const bool text = !Edit2->text().isEmpty();
    SpeedButton1->setEnabled(text);
    SpeedButton2->setEnabled(text);
}

void TForm1::SpeedButton1Click() {
    cySearchFiles1->Abort();
    ClearFileList();
    StatusBar1->SetPanelText(0, QString());
    cySearchFiles1->FromPath = ShellTree->Path();
    cySearchFiles1->MaskInclude = QStringList{u'*' + Edit2->text() + u'*'};
    PairSplitterSide2->setFocus();
    ListView1->setFocus();
    ListParts->searchGeneration = CurrentListGeneration();
    ListParts->showingHits = true;
    ListParts->pendingHits.clear();
    ListParts->searchPace.start();
    cySearchFiles1->Execute();
}

void TForm1::SpeedButton2Click() {
    Edit2->clear();
    cySearchFiles1->Abort();
    ShellTreeView1SelectionChanged();
    ListView1->setFocus();
}

void TForm1::ListView1ColumnClick(int column) {
    const SortState current = ListParts->headerPressed ? ListParts->pressedSort : ListSortState(ListView1);
    ListParts->headerPressed = false;
    const SortState next = NextSortState(current, column);
    SetListSortState(ListView1, next);
    SortFileList(*ListModel, next);
    const QModelIndexList selected = ListView1->selectionModel()->selectedRows();
    if (!selected.isEmpty()) ListView1->scrollTo(selected.first());
}
