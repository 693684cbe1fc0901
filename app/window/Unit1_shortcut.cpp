// The main window's command that puts a launcher for a protected file on the desktop. The
// launcher starts this program with the file's path as its one argument, which opens the
// file in place.
#include <QCoreApplication>
#include <QFileInfo>
#include <QItemSelectionModel>

#include <algorithm>

#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "app/window/Unit1.h"
#include "engine/FileHelpers.h"
#include "platform/desktop/DesktopShortcut.h"

namespace {

// The icon of the launchers, a file beside the program.
constexpr char kLauncherIcon[] = "fileicon.png";

// The caption without everything from its last "."; a caption without a dot, or whose only
// dot is its first character, stays whole.
QString WithoutExtension(const QString& caption) {
    const qsizetype dot = caption.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? caption.left(dot) : caption;
}

std::string Utf8(const QString& s) { return s.toStdString(); }

}  // namespace

void TForm1::SetUpShortcut() {
    BindCommand(ListCommand::Shortcut, [this] { MenuItem10Click(); });
}

void TForm1::MenuItem10Click() {
    if (DesktopFolder.empty() || !QFileInfo(QString::fromStdString(DesktopFolder)).isDir())
        return;
    const QAbstractItemModel* model = ListView1->model();
    const QItemSelectionModel* selection = ListView1->selectionModel();
    if (!model || !selection) return;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return;
    // The first selected row in list order.
    const int row = std::min_element(rows.begin(), rows.end(),
                                     [](const QModelIndex& a, const QModelIndex& b) {
                                         return a.row() < b.row();
                                     })->row();
    const QString caption = model->index(row, 0).data().toString();
    const QString folder = model->index(row, 4).data().toString();

    const std::string item = AddBackslash(Utf8(folder)) + Utf8(caption);
    const QString shortcutText = LangText(66);
    const std::string description = Utf8(caption + QLatin1Char(' ') + shortcutText);
    const std::string icon =
        AddBackslash(Utf8(QCoreApplication::applicationDirPath())) + kLauncherIcon;
    const std::string link = AddBackslash(DesktopFolder) +
                             Utf8(WithoutExtension(caption) + QStringLiteral(" - ") +
                                  shortcutText + QStringLiteral(".desktop"));
    // The program path and the item's path go into the launcher unquoted: it writes each as
    // one argument. A launcher that cannot be written is not reported.
    CreateShortcut(Utf8(QCoreApplication::applicationFilePath()), item, Utf8(folder),
                   description, icon, link);
}
