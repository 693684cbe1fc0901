// The main window's New submenu: folders, text files and office documents.
#include <QCoreApplication>
#include <QPointer>

#include "app/config/LangTable.h"
#include "app/batch/ModalResult.h"
#include "app/commands/NewItems.h"
#include "app/window/Unit1.h"
#include "app/batch/pwd.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "platform/desktop/OfficeServer.h"
#include "platform/file/FileLayer.h"

namespace {

void ProcessMessages() { QCoreApplication::processEvents(); }

QString NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return QString::fromStdString(slash == std::string::npos ? path : path.substr(slash + 1));
}

// Stops a widget's painting for its lifetime (the list and the tree while a document is
// made), and restores what was there before, so that nested runs end in order.
class UpdatePause {
public:
    explicit UpdatePause(QWidget* w) : w_(w), was_(w && w->updatesEnabled()) {
        if (w_) w_->setUpdatesEnabled(false);
    }
    ~UpdatePause() {
        if (w_) w_->setUpdatesEnabled(was_);
    }
    UpdatePause(const UpdatePause&) = delete;
    UpdatePause& operator=(const UpdatePause&) = delete;

private:
    QPointer<QWidget> w_;
    bool was_;
};

struct OfficeDocument {
    OfficeKind kind;
    int baseText;  // language text of the base name
    const char* extension;
};

constexpr OfficeDocument kWord{OfficeKind::Word, 81, ".docx"};
constexpr OfficeDocument kExcel{OfficeKind::Excel, 82, ".xlsx"};
constexpr OfficeDocument kPowerPoint{OfficeKind::PowerPoint, 83, ".pptx"};

}  // namespace

void TForm1::SetUpNewItems() {
    BindCommand(ListCommand::NewFolder, [this] { MenuItem13Click(); });
    BindCommand(ListCommand::NewText, [this] { MenuItem14Click(); });
    BindCommand(ListCommand::NewWord, [this] { MenuItem15Click(); });
    BindCommand(ListCommand::NewExcel, [this] { MenuItem16Click(); });
    BindCommand(ListCommand::NewPowerPoint, [this] { MenuItem17Click(); });
}

void TForm1::DetectOfficeApps() {
    WordAvailable = ExcelAvailable = PowerPointAvailable = false;
    const OfficeApps apps = ProbeOfficeApps();
    WordAvailable = apps.Word;
    ExcelAvailable = apps.Excel;
    PowerPointAvailable = apps.PowerPoint;
}

int TForm1::FindRowByCaption(const QString& caption) const {
    const QAbstractItemModel* m = ListView1->model();
    if (!m) return -1;
    for (int row = 0; row < m->rowCount(); ++row)
        if (m->index(row, 0).data().toString() == caption) return row;
    return -1;
}

namespace {

// Makes the row captioned name the selected row and starts its rename. Other rows do not
// stay selected: the rename works on the selected row, which must be the new one.
void SelectAndRename(TForm1* form, const QString& name) {
    if (name.isEmpty()) return;
    const int row = form->FindRowByCaption(name);
    if (row < 0) return;
    QAbstractItemModel* m = form->ListView1->model();
    form->ListView1->selectionModel()->setCurrentIndex(
        m->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QPointer<TForm1> self(form);
    ProcessMessages();
    if (self) self->MenuItem18Click();
}

// The shown folder with its delimiter; empty when no folder is shown, so that nothing is
// ever made relative to the working folder.
std::string FolderForNewItem(const QString& shown) {
    const std::string folder = shown.toStdString();
    if (folder.empty() || folder[0] != '/') return {};
    return AddBackslash(folder);
}

}  // namespace

void TForm1::MenuItem13Click() {
    const std::string folder = FolderForNewItem(ShownFolder());
    if (folder.empty()) return;
    const std::string name = NewUniqueFolderName(folder + LangTextUtf8(79));
    QPointer<TForm1> self(this);
    ProcessMessages();
    if (!self || CreateNewFolder(name) != 0) return;
    ProcessMessages();
    if (!self) return;
    RefreshFileList(true);
    ProcessMessages();
    if (self) SelectAndRename(this, NamePart(name));
}

void TForm1::MenuItem14Click() {
    const std::string folder = FolderForNewItem(ShownFolder());
    if (folder.empty()) return;
    std::string name = folder + LangTextUtf8(80) + ".txt";
    if (fl::FileExists(LongPathPrefix + name)) name = NewUniqueFileName(name);
    QPointer<TForm1> self(this);
    ProcessMessages();
    // Created new: a name taken meanwhile (or a folder of that name) is left alone.
    if (!self || CreateNewTextFile(name) != 0) return;
    RefreshFileList(false);
    if (FindRowByCaption(NamePart(name)) < 0) return;
    OfferEncodeNewFile(QString::fromStdString(name));
}

namespace {

void NewOfficeDocument(TForm1* form, const QString& shown, const OfficeDocument& doc) {
    const std::string folder = FolderForNewItem(shown);
    if (folder.empty()) return;
    const std::string name = NewUniqueFileName(folder + LangTextUtf8(doc.baseText) + doc.extension);
    QPointer<TForm1> self(form);
    UpdatePause tree(form->ShellTreeView1);
    UpdatePause list(form->ListView1);
    try {
        // The window stays responsive while the server works; closing it stops the server.
        bool closed = false;
        QObject watch;  // the connection ends with this run
        QObject::connect(form, &TForm1::Closed, &watch, [&closed] { closed = true; });
        const int rc = CreateOfficeDocument(doc.kind, name, WorkFolder, [&] {
            ProcessMessages();
            return self && !closed;
        });
        if (!self) return;
        if (rc == 0) {
            ProcessMessages();
            form->RefreshFileList(false);
            ProcessMessages();
        }
    } catch (...) {
        // A document that could not be made is dropped without a message.
    }
    if (!self) return;
    if (fl::FileExists(LongPathPrefix + name) && form->FindRowByCaption(NamePart(name)) >= 0)
        form->OfferEncodeNewFile(QString::fromStdString(name));
}

}  // namespace

void TForm1::MenuItem15Click() { NewOfficeDocument(this, ShownFolder(), kWord); }
void TForm1::MenuItem16Click() { NewOfficeDocument(this, ShownFolder(), kExcel); }
void TForm1::MenuItem17Click() { NewOfficeDocument(this, ShownFolder(), kPowerPoint); }

void TForm1::OfferEncodeNewFile(const QString& path) {
    QPointer<TForm1> self(this);
    QString result = path;
    if (ShowPasswordDialog(this, PasswordRequest::EncodeNewDocument) == mrYes) {
        if (!self) return;
        CancelFlag = 0;
        std::string out;
        EncodeFile(out, path.toStdString(), nullptr, nullptr, nullptr, nullptr, nullptr, true);
        result = QString::fromStdString(out);
    }
    if (!self) return;
    ShellTreeView1SelectionChanged();
    if (self) SelectAndRename(this, NamePart(result.toStdString()));
}
