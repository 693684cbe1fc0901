#include "app/batch/changepwd.h"

#include <QLabel>
#include <QPushButton>
#include <vector>

#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "engine/ChangePassword.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "engine/KeyCheck.h"
#include "engine/ProtectedFile.h"
#include "platform/file/FileLayer.h"

QPointer<TPwdchange> Pwdchange;

namespace {

const BatchLayout ChangeLayout{462, 252, 1, 312, 340, 128, 416, 407};

// Bytes the overall bar counts per byte of a listed file: the copy in, the decode, the
// encode, three wipe passes of the plain copy and three of the old content.
constexpr double PassesPerByte = 9.0;

// The work of a change happens in a private folder: the engine's list hooks stay unbound
// meanwhile, so no row of a temporary is added to or taken from the main list.
class ListHooksOff {
public:
    ListHooksOff()
        : add_(std::move(EngineHooks().AddFileToList)),
          remove_(std::move(EngineHooks().RemoveFileFromList)) {
        EngineHooks().AddFileToList = nullptr;
        EngineHooks().RemoveFileFromList = nullptr;
    }
    ~ListHooksOff() {
        EngineHooks().AddFileToList = std::move(add_);
        EngineHooks().RemoveFileFromList = std::move(remove_);
    }

private:
    std::function<void(const std::string&)> add_;
    std::function<void(const std::string&)> remove_;
};

}  // namespace

TPwdchange::TPwdchange(QWidget* owner, const std::vector<std::string>& selection)
    : BatchDialog(owner, ChangeLayout) {
    setObjectName(QStringLiteral("Pwdchange"));
    // The caption is the layout's in every language.
    setWindowTitle(QStringLiteral("Change Password"));

    Collect(selection, true);
    std::vector<std::string> kept;
    for (const std::string& f : FileList)
        if (IsProtectedFile(f)) kept.push_back(f);
    FileList = std::move(kept);
    SetMemoLines(FileList);
    CancelFlag = 0;
    TotalBar().SetPosition(0);
    TotalBar().SetMax(int64_t(PassesPerByte * double(TotalSizeOf(&FileList))));

    Label1->setText(LangText(56));
    Button1->setText(LangText(14));
    Button2->setText(LangText(22));
    SetBarColours();

    // Like the other batch dialogs: centred on the main window.
    CentreOnOwner();
}

void TPwdchange::Button2Click() {
    // A change in progress is finished first: the batch stops before the next file.
    if (Running()) {
        cancelRequested_ = true;
        return;
    }
    BatchDialog::Button2Click();
}

int TPwdchange::ChangeOne(const std::string& file, bool& cancelled, std::string& keptAt) {
    ListHooksOff hooksOff;
    return ChangeFilePassword(file, &FileBar(), &TotalBar(), &Label2Adapter(), cancelled, &keptAt);
}

void TPwdchange::RunBatch() {
    for (const std::string& entry : FileList) {
        ShowTaskbarStep();
        // A file the old password is refused for ends before the engine serves any event:
        // Cancel is served here, between the files.
        ProcessMessages();
        if (CancelFlag == 1 || cancelRequested_) break;
        bool cancelled = false;
        std::string keptAt;
        const int code = ChangeOne(entry, cancelled, keptAt);
        if (code == WrongKeyCode)
            NoteRefused(entry);
        else if (code)
            // Content kept beside a name that another file took is named where it is.
            ReportMessage(this, FileMessage(keptAt.empty() ? entry : keptAt, QString(), code));
        if (cancelled) break;
    }
    if (cancelRequested_) CancelFlag = 1;
}
