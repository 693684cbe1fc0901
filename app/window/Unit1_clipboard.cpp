// The main window's clipboard commands and drops onto the file list. Inserting and dropping
// only list files where they are; nothing on disk is created, copied or moved.
#include <QCursor>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>

#include "app/commands/FileClipboard.h"
#include "app/list/FileListModel.h"
#include "app/list/ListRun.h"
#include "app/window/Unit1.h"

namespace {

// A path in the form the rows keep it: absolute, without repeated "/", "." parts or a
// trailing "/". Empty for a path that is not absolute.
QString ListedForm(const QString& path) {
    if (!path.startsWith(u'/')) return {};
    QString out;
    out.reserve(path.size());
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".") continue;
        out += u'/';
        out += part;
    }
    return out.isEmpty() ? QStringLiteral("/") : out;
}

// Takes drags of file lists for the window: a drop anywhere on the window or on the list
// reaches the window's drop handler, which looks at where it landed. The drop is always a
// copy (or a link), never a move, so the program the files come from keeps them.
class FileDropFilter : public QObject {
public:
    explicit FileDropFilter(TForm1* form) : QObject(form), form_(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop)
            return false;
        auto* drop = static_cast<QDropEvent*>(event);
        if (!HoldsFileList(drop->mimeData())) return false;
        if (drop->possibleActions() & Qt::CopyAction)
            drop->setDropAction(Qt::CopyAction);
        else if (drop->possibleActions() & Qt::LinkAction)
            drop->setDropAction(Qt::LinkAction);
        else
            return false;  // a move only: not taken
        drop->accept();
        if (type == QEvent::Drop) {
            const QStringList paths = FileListPaths(drop->mimeData());
            auto* widget = qobject_cast<QWidget*>(watched);
            const QPoint cursor = widget ? widget->mapToGlobal(drop->position().toPoint())
                                         : QCursor::pos();
            // The rows are added once the drop is over, so the program the files come from
            // is not kept waiting while the list grows.
            QPointer<TForm1> form(form_);
            QMetaObject::invokeMethod(
                form_,
                [form, paths, cursor] {
                    if (form) form->ApplicationProperties1DropFiles(paths, cursor);
                },
                Qt::QueuedConnection);
        }
        return true;
    }

private:
    TForm1* form_;
};

// The list's own copy key would put the text of its current cell on the clipboard right
// after the window's Ctrl+C has put the selected files there; the window's key handling
// (which sees every key first) is the only one that copies.
class ListCopyKeyFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        return event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy);
    }
};

}  // namespace

void TForm1::SetUpClipboard() {
    BindCommand(ListCommand::Copy, [this] { SpeedButton6Click(); });
    BindCommand(ListCommand::Insert, [this] { SpeedButton11Click(); });
    // Drops on the list's rows arrive at its viewport; drops anywhere else on the window
    // (once the start has made it accept drops) at the window itself.
    auto* filter = new FileDropFilter(this);
    ListView1->viewport()->setAcceptDrops(true);
    ListView1->viewport()->installEventFilter(filter);
    installEventFilter(filter);
    ListView1->installEventFilter(new ListCopyKeyFilter(this));
}

void TForm1::MenuItem3Click() {
    CopyFilesToClipboard(ListView1, [this] { return SelectedPaths(); });
    // The command state follows: Insert is available now that the clipboard holds files.
    ListView1Change();
}

void TForm1::SpeedButton6Click() { MenuItem3Click(); }

void TForm1::MenuItem8Click() {
    QStringList paths;
    GetClipboardFiles(paths);
    for (const QString& path : paths) ListPathOnce(path);
}

void TForm1::SpeedButton11Click() { MenuItem8Click(); }

void TForm1::ListPathOnce(const QString& path) {
    const QString listed = ListedForm(path);
    if (listed.isEmpty() || !ListModel) return;
    // Rows are matched by their full path, exactly: on a case-sensitive file system "X" and
    // "x" are two files, and a file of the same name in another folder is another file.
    if (ListModel->FindRowByPath(listed) >= 0) return;
    AddFileToList(listed);
}

void TForm1::ApplicationProperties1DropFiles(const QStringList& paths, const QPoint& cursor) {
    const QPoint at = ListView1->mapFromGlobal(cursor);
    if (at.x() < 0 || at.x() > ListView1->width() || at.y() < 0 || at.y() > ListView1->height())
        return;
    QPointer<TForm1> self(this);
    for (const QString& path : paths) {
        // No row is held across the event processing: each path looks the list up afresh.
        ListPathOnce(path);
        ProcessListEvents();
        if (!self) return;
    }
}

void TForm1::ApplicationProperties1DropFiles(const QStringList& paths) {
    ApplicationProperties1DropFiles(paths, QCursor::pos());
}
