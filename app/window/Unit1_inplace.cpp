// The main window's part in the open-in-place mode: the cycle run by the deferred start,
// the tray menu's Close item, and the Open command, which hands a protected file of the list
// to a second instance of the program.
#include <QItemSelectionModel>
#include <QProcess>

#include "app/list/FileListModel.h"
#include "app/inplace/OpenInPlace.h"
#include "app/window/Unit1.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "platform/desktop/DefaultApp.h"

void TForm1::SetUpOpenInPlace() {
    RunOpenInPlace = [this] { OpenInPlaceRun(); };
    connect(MenuItem11, &QAction::triggered, this, &TForm1::MenuItem11Click);
    BindCommand(ListCommand::Open, [this] { ListView1DblClick(); });
    connect(ListView1, &QAbstractItemView::doubleClicked, this, [this] {
        if (!CommandHeld(ListCommand::Open)) ListView1DblClick();
    });
}

void TForm1::OpenInPlaceRun() {
    OpenInPlaceCycle cycle(this, TrayIcon1, MenuItem11);
    cycle.Run(CommandLineFile);
}

void TForm1::MenuItem11Click() {
    if (OpenInPlaceCycle* cycle = OpenInPlaceCycle::Current())
        cycle->CloseRequested();
    else
        OpenInPlaceCycle::AskCloseWithoutEncoding(this, CommandLineFile);
}

void TForm1::TrayIcon1DblClick() {}

void TForm1::ListView1DblClick() {
    QItemSelectionModel* selection = ListView1->selectionModel();
    if (!selection || !ListModel || ListView1->model() != ListModel) return;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.size() != 1) return;
    const FileRow& row = ListModel->Row(rows.first().row());
    const QString path = row.FullPath();
    if (row.IsFolder()) {
        if (SetTreePath) SetTreePath(path);
    } else if (row.IsProtected()) {
        // A second instance opens it in place; this window does not wait for it.
        StartInPlaceInstance(path.toStdString());
    } else {
        // The file's default application, started on its own in the file's folder.
        QStringList argv;
        if (DefaultOpenCommand(path, argv))
            QProcess::startDetached(argv.first(), argv.mid(1), row.path);
    }
}
