/*
 * Base of the encode and decode dialogs: Open filters the collected files through the subclass's
 * Suits, lists them and sizes the overall bar, and RunBatch hands each file to Process in order.
 * The check box mirrors the replace option through option_, and each click rescales the overall
 * bar, since a run in place counts four times the bytes. RunBatch checks Suits again for each file
 * and gathers refused passwords for one closing message.
 */
#include "app/batch/CodeItemsDialog.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "engine/KeyCheck.h"
#include "engine/RunSupport.h"

CodeItemsDialog::CodeItemsDialog(QWidget* owner, const BatchLayout& layout)
    : BatchDialog(owner, layout) {
    CheckBox1 = new QCheckBox(this);
    CheckBox1->setGeometry(8, 376, 686, 24);
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
}

void CodeItemsDialog::Open(const std::vector<std::string>& selection, const Texts& texts,
                           bool& option) {
    option_ = &option;
    setWindowTitle(LangText(texts.caption));
    // Links are skipped and reported with the other odd entries; only regular files then reach the
    // Suits filter.
    Collect(selection, true);
    FileList.erase(std::remove_if(FileList.begin(), FileList.end(),
                                  [this](const std::string& p) { return !Suits(p); }),
                   FileList.end());
    SetMemoLines(FileList);
    CancelFlag = 0;

    QPalette red = CheckBox1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    red.setColor(QPalette::ButtonText, Qt::red);
    CheckBox1->setPalette(red);
    CheckBox1->setChecked(option);

    TotalBar().SetPosition(0);
    WorkTotal = double(TotalSizeOf(&FileList));
    // Stores the box state in the option and sets the bar's maximum from WorkTotal, so WorkTotal
    // must be set first.
    CheckBox1Click();

    Label1->setText(LangText(texts.heading));
    Button1->setText(LangText(texts.button1));
    Button2->setText(LangText(22));
    CheckBox1->setText(LangText(texts.checkBox));
    CheckBox1Click();  // the font fits the text
    SetBarColours();
    CentreOnOwner();
}

void CodeItemsDialog::CheckBox1Click() {
    const bool checked = CheckBox1->isChecked();
    if (option_) *option_ = checked;
    QFont f = font();
    f.setBold(checked);
    // A long translation is shown whole in a smaller font rather than cut off.
    const int room = CheckBox1->width() - 24;
    // Shrinks by half a point until the text fits beside the indicator, stopping once the size is
    // at or below 6.5 points.
    while (f.pointSizeF() > 6.5 && QFontMetrics(f).horizontalAdvance(CheckBox1->text()) > room)
        f.setPointSizeF(f.pointSizeF() - 0.5);
    CheckBox1->setFont(f);
    // In place the bar counts four units per byte: 1000 listed bytes give a maximum of 4000, else
    // 1000.
    TotalBar().SetMax(int64_t(checked ? 4 * WorkTotal : WorkTotal));
}

void CodeItemsDialog::RunBatch() {
    // Locked for the run, so the bar's maximum and the in-place choice read below stay as they
    // are.
    CheckBox1->setEnabled(false);
    TotalBar().SetPosition(0);
    ProcessMessages();
    const bool inPlace = CheckBox1->isChecked();
    for (size_t i = 0; i < FileList.size(); ++i) {
        ShowTaskbarStep();
        if (CancelFlag == 1) break;
        const std::string entry = FileList[i];
        int code = 0;
        std::string result;
        if (Suits(entry)) {
            code = Process(entry, inPlace, result);
        } else {
            // A file that became unsuitable is skipped; one that vanished says why.
            code = PassedOverCode(entry);
        }
        if (code == WrongKeyCode)
            NoteRefused(entry);
        else if (code == run::KeptBesideCode && !result.empty())
            ReportMessage(this, RunErrorText(result, code));  // names where the content is
        else if (code != 0)
            ReportMessage(this, RunErrorText(entry, code));
    }
}
