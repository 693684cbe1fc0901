/*
 * Delete dialog: lists files and links under text 49 and folders under text 50, then wipes files,
 * removes links as links and removes emptied folders deepest first. The overall bar counts three
 * units per file byte plus one per folder, and each failure is named in its own message.
 */
#include "app/batch/delfiles.h"

#include <QLabel>
#include <QPushButton>
#include <errno.h>
#include <unistd.h>

#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "engine/Wipe.h"
#include "platform/file/FileLayer.h"

QPointer<TDelItems> DelItems;

namespace {

const BatchLayout DeleteLayout{482, 276, 1, 336, 360, 136, 408, 424};

}  // namespace

TDelItems::TDelItems(QWidget* owner, const std::vector<std::string>& selection)
    : BatchDialog(owner, DeleteLayout) {
    setObjectName(QStringLiteral("DelItems"));
    setWindowTitle(LangText(23));
    Collect(selection, false);

    std::vector<std::string> lines;
    lines.push_back(LangText(49).toStdString());
    lines.insert(lines.end(), FileList.begin(), FileList.end());
    lines.insert(lines.end(), LinkList.begin(), LinkList.end());
    lines.push_back(LangText(50).toStdString());
    lines.insert(lines.end(), FolderList.begin(), FolderList.end());
    SetMemoLines(lines);

    CancelFlag = 0;
    TotalBar().SetPosition(0);
    // 1000 file bytes and 2 folders give a maximum of 3002.
    WorkTotal = 3.0 * double(TotalSizeOf(&FileList)) + double(FolderList.size());
    TotalBar().SetMax(int64_t(WorkTotal));

    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label1->setPalette(red);
    Label1->setText(LangText(24));
    Button1->setText(LangText(25));
    Button2->setText(LangText(22));
    SetBarColours();
    CentreOnOwner();
}

void TDelItems::ReportFailure(const std::string& path, int code) {
    ReportMessage(this, FileMessage(path, LangText(63), code));
}

void TDelItems::RunBatch() {
    TotalBar().SetPosition(0);
    ProcessMessages();

    // File pass.
    for (const std::string& entry : FileList) {
        ShowTaskbarStep();
        if (CancelFlag == 1) break;
        const int code = WipeFile(entry, &FileBar(), &TotalBar(), &Label2Adapter());
        if (code != 0) ReportFailure(entry, code);
        ProcessMessages();
    }
    // Links go as links; their targets stay as they are.
    for (const std::string& link : LinkList) {
        if (CancelFlag == 1) break;
        fl::EntryInfo info;
        int code = fl::GetEntryInfo(link, info);
        // The path is examined again before deleting: if it is no longer a symbolic link it is
        // reported with EINVAL and left.
        if (code == 0 && !info.IsSymlink) code = EINVAL;  // no longer the link listed
        if (code == 0) code = fl::DeleteFile(link);
        if (code != 0) {
            ReportFailure(link, code);
        } else if (EngineHooks().RemoveFileFromList) {
            EngineHooks().RemoveFileFromList(link);
        }
        ProcessMessages();
    }

    // Folder pass, deepest first; a folder that still holds anything stays. Never recursive.
    for (auto it = FolderList.rbegin(); it != FolderList.rend(); ++it) {
        // One unit per folder, never past the maximum.
        if (TotalBar().Max() > TotalBar().Position())
            TotalBar().SetPosition(TotalBar().Position() + 1);
        Label2->setText(LangText(47) + QStringLiteral(" \"") + QString::fromStdString(*it) +
                        QStringLiteral("\"..."));
        ::rmdir(it->c_str());
        ProcessMessages();
    }
}
