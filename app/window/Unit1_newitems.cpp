// The main window's New submenu: folders, text files and office documents.
#include <QApplication>
#include <QPointer>

#include "app/config/LangTable.h"
#include "app/list/FileListModel.h"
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

// Holds back the window's file commands and shows the busy cursor while a document is
// made; both are given back however the run ends (the cursor also when the window went).
class DocumentInMaking {
public:
    DocumentInMaking(TForm1* form, const QString& status) : form_(form) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        form->HoldFileCommands(true, status);
    }
    ~DocumentInMaking() {
        if (form_) form_->HoldFileCommands(false);
        QApplication::restoreOverrideCursor();
    }
    DocumentInMaking(const DocumentInMaking&) = delete;
    DocumentInMaking& operator=(const DocumentInMaking&) = delete;

private:
    QPointer<TForm1> form_;
};

struct OfficeDocument {
    OfficeKind kind;
    int kindText;  // language text of the kind ("Word Document")
    int baseText;  // language text of the base name
    const char* extension;
};

constexpr OfficeDocument kWord{OfficeKind::Word, 76, 81, ".docx"};
constexpr OfficeDocument kExcel{OfficeKind::Excel, 77, 82, ".xlsx"};
constexpr OfficeDocument kPowerPoint{OfficeKind::PowerPoint, 78, 83, ".pptx"};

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

namespace {

// The shown folder with its delimiter; empty when no folder is shown, so that nothing is
// ever made relative to the working folder.
std::string FolderForNewItem(const QString& shown) {
    const std::string folder = shown.toStdString();
    if (folder.empty() || folder[0] != '/') return {};
    return AddBackslash(folder);
}

// The row of the new item at path, while the list shows the item's folder; -1 otherwise.
// Rows are told apart by their full path: an entry of the same name in another folder is
// another entry.
int NewItemRow(TForm1* form, const std::string& path) {
    if (path.empty() || !form->ListModel || form->ListView1->model() != form->ListModel) return -1;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || FolderForNewItem(form->TreePath ? form->TreePath() : QString()) !=
                                          path.substr(0, slash + 1))
        return -1;
    return form->ListModel->FindRowByPath(QString::fromStdString(path));
}

// Makes the row of the new item at path the selected row and starts its rename. Other rows
// do not stay selected: the rename works on the selected row, which must be the new one.
void SelectAndRename(TForm1* form, const std::string& path) {
    const int row = NewItemRow(form, path);
    if (row < 0) return;
    form->ListView1->selectionModel()->setCurrentIndex(
        form->ListModel->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QPointer<TForm1> self(form);
    ProcessMessages();
    // The events may have changed the list or the shown folder.
    if (self && NewItemRow(self, path) == row) self->MenuItem18Click();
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
    if (self) SelectAndRename(this, name);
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
    if (NewItemRow(this, name) < 0) return;
    OfferEncodeNewFile(QString::fromStdString(name));
}

namespace {

void NewOfficeDocument(TForm1* form, const QString& shown, const OfficeDocument& doc) {
    // One document at a time: the commands stay held until it is there.
    if (form->FileCommandsHeld()) return;
    const std::string folder = FolderForNewItem(shown);
    if (folder.empty()) return;
    const std::string name = NewUniqueFileName(folder + LangTextUtf8(doc.baseText) + doc.extension);
    QPointer<TForm1> self(form);
    bool made = false;
    {
        // The window stays responsive and keeps painting while the server works; closing it
        // stops the server. The commands are given back once the new document is listed.
        DocumentInMaking making(form, LangText(doc.kindText) + QStringLiteral(" \"") + NamePart(name) +
                                          QLatin1Char('"'));
        try {
            bool closed = false;
            QObject watch;  // the connection ends with this run
            QObject::connect(form, &TForm1::Closed, &watch, [&closed] { closed = true; });
            made = CreateOfficeDocument(doc.kind, name, WorkFolder, [&] {
                       ProcessMessages();
                       return self && !closed;
                   }) == 0;
            if (made && self) {
                ProcessMessages();
                if (self) form->RefreshFileList(false);
                ProcessMessages();
            }
        } catch (...) {
            // A document that could not be made is dropped without a message.
        }
    }
    // The offer goes only to the document this run made, while its folder is shown.
    if (made && self && fl::FileExists(LongPathPrefix + name) && NewItemRow(self, name) >= 0)
        self->OfferEncodeNewFile(QString::fromStdString(name));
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
    if (self) SelectAndRename(this, result.toStdString());
}
