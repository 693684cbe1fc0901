#pragma once
// What the encode, decode, password change and delete dialogs share: the layout rows, the
// two progress bars with their engine adapters, the lists collected from the selection, the
// run of one batch and the cancel protocol.
//
// Cancel protocol: Cancel, Escape and the close box all raise CancelFlag. Before a run they
// close the dialog with mrCancel; during a run the dialog stays until the loop has ended and
// then closes with mrYes.
#include <QDialog>
#include <QFont>
#include <memory>
#include <string>
#include <vector>

#include "app/batch/CollectSelection.h"
#include "app/batch/ProgressAdapter.h"

class BatchBar;
class QLabel;
class QPlainTextEdit;
class QPushButton;

struct BatchLayout {
    int clientHeight;
    int memoHeight;
    int statusLines;  // 1 or 2 status labels under the memo
    int bar1Top;
    int bar2Top;
    int button1Left;
    int button2Left;
    int buttonTop;
};

class BatchDialog : public QDialog {
    Q_OBJECT
public:
    BatchDialog(QWidget* owner, const BatchLayout& layout);
    ~BatchDialog() override;

    QLabel* Label1;
    QPlainTextEdit* Memo1;
    QLabel* Label2;
    QLabel* Label3 = nullptr;
    BatchBar* ECProgressBar1;
    BatchBar* ECProgressBar2;
    QPushButton* Button1;
    QPushButton* Button2;

    std::vector<std::string> FileList;
    std::vector<std::string> FolderList;
    // Symbolic links of the selection (only the delete dialog acts on them).
    std::vector<std::string> LinkList;

    // The engine's view of the two bars and the labels.
    ProgressBarAdapter& FileBar() { return *fileBar_; }
    ProgressBarAdapter& TotalBar() { return *totalBar_; }
    LabelAdapter& Label1Adapter() { return *label1_; }
    LabelAdapter& Label2Adapter() { return *label2_; }
    LabelAdapter* Label3Adapter() { return label3_.get(); }

    bool Running() const { return running_; }

    void Button1Click();
    virtual void Button2Click();

    void reject() override;

protected:
    // The batch itself, inside Button1Click.
    virtual void RunBatch() = 0;

    // Collects the selection into the lists. Entries that are not regular files or folders
    // (and links when linksSkipped) are reported once, in one message.
    void Collect(const std::vector<std::string>& selection, bool linksSkipped);
    void SetMemoLines(const std::vector<std::string>& lines);
    // The bar colours every batch dialog sets when it opens.
    void SetBarColours();
    // SetTaskbarProgress of the overall bar, rounded to whole numbers.
    void ShowTaskbarStep();
    void ProcessMessages();
    // Centred on the owner's window (or the screen without one).
    void CentreOnOwner();
    // A file whose key check refused the password: the run goes on, and the files refused
    // are named together in one message when it ends (also when it was cancelled).
    void NoteRefused(const std::string& path) { refused_.push_back(path); }

    void closeEvent(QCloseEvent* event) override;

private:
    bool running_ = false;
    bool ran_ = false;
    std::vector<std::string> refused_;
    std::unique_ptr<ProgressBarAdapter> fileBar_;
    std::unique_ptr<ProgressBarAdapter> totalBar_;
    std::unique_ptr<LabelAdapter> label1_;
    std::unique_ptr<LabelAdapter> label2_;
    std::unique_ptr<LabelAdapter> label3_;
};

// Why a listed file that no longer suits its dialog is passed over: 0 for a readable file
// of the other kind, else the error met when it is looked up or opened (vanished, held).
int PassedOverCode(const std::string& path);

// The font in which text fits into width pixels: font itself when it fits, else the same
// font made smaller step by step (not below 10 pixels).
QFont FittedFont(const QFont& font, const QString& text, int width);

// The heading message of a failed file of the delete and password change dialogs:
// language text 62, the path in double quotes, then what follows.
QString FileMessage(const std::string& path, const QString& what, int code);
