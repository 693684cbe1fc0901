/*
 * Sets up the shared dialog for batch runs: a fixed-size window with a heading, a read-only memo,
 * one or two status lines, two progress bars and two buttons, placed by BatchLayout. Adapters wrap
 * the bars and labels for the run. Button1 runs RunBatch once, reports any exception and refused
 * files, resets the bars and closes with mrYes. Button2, Escape and the close box set CancelFlag,
 * and close the dialog only when no run is going. Also holds helpers that fit a font to a width
 * and build file error messages.
 */
#include "app/batch/BatchDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cmath>
#include <exception>

#include "app/batch/BatchBar.h"
#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "app/config/WindowPlacement.h"
#include "app/batch/ModalResult.h"
#include "platform/desktop/TaskbarProgress.h"
#include "engine/Hooks.h"
#include "platform/file/FileLayer.h"

namespace {

// The width, in pixels, shared by the labels, memo and bars.
constexpr int ClientWidth = 702;
constexpr int HeadingHeight = 28;
constexpr int StatusHeight = 15;

// A heading or status line that keeps its font for the texts that fit and draws a longer one
// (a translation, a long file name the engine puts there) whole in a smaller size; what is
// still too long loses its middle, so that its beginning and its end stay readable.
class FittingLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The font is shrunk by FittedFont first, and whatever is still too wide is elided in the
    // middle.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect room = contentsRect();
        const QFont f = FittedFont(font(), text(), room.width());
        p.setFont(f);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(room, int(alignment()) | Qt::TextSingleLine,
                   QFontMetrics(f).elidedText(text(), Qt::ElideMiddle, room.width()));
    }
};

QLabel* MakeStatusLabel(QWidget* parent, int top) {
    auto* l = new FittingLabel(parent);
    l->setGeometry(0, top, ClientWidth, StatusHeight);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

}  // namespace

BatchDialog::BatchDialog(QWidget* owner, const BatchLayout& layout) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The fixed size keeps the absolute geometry from BatchLayout valid.
    setFixedSize(ClientWidth, layout.clientHeight);

    Label1 = new FittingLabel(this);
    Label1->setGeometry(0, 0, ClientWidth, HeadingHeight);
    Label1->setAlignment(Qt::AlignCenter);
    QFont heading = Label1->font();
    heading.setBold(true);
    heading.setPixelSize(20);
    Label1->setFont(heading);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setGeometry(0, HeadingHeight, ClientWidth, layout.memoHeight);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    int top = HeadingHeight + layout.memoHeight;
    Label2 = MakeStatusLabel(this, top);
    // Label3 exists only with more than one status line. Otherwise it and label3_ stay unset.
    if (layout.statusLines > 1) Label3 = MakeStatusLabel(this, top + StatusHeight);

    ECProgressBar1 = new BatchBar(this);
    ECProgressBar1->setGeometry(0, layout.bar1Top, ClientWidth, 28);
    ECProgressBar2 = new BatchBar(this);
    ECProgressBar2->setGeometry(0, layout.bar2Top, ClientWidth, 28);

    Button1 = new QPushButton(this);
    Button1->setGeometry(layout.button1Left, layout.buttonTop, 171, 25);
    Button2 = new QPushButton(this);
    Button2->setGeometry(layout.button2Left, layout.buttonTop, 171, 25);
    // With no default button, Enter cannot start the run.
    for (QPushButton* b : {Button1, Button2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }

    // The adapters wrap the widgets, and the dialog owns the adapters.
    fileBar_ = std::make_unique<ProgressBarAdapter>(ECProgressBar1);
    totalBar_ = std::make_unique<ProgressBarAdapter>(ECProgressBar2);
    label1_ = std::make_unique<LabelAdapter>(Label1);
    label2_ = std::make_unique<LabelAdapter>(Label2);
    if (Label3) label3_ = std::make_unique<LabelAdapter>(Label3);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

BatchDialog::~BatchDialog() = default;

void BatchDialog::Collect(const std::vector<std::string>& selection, bool linksSkipped) {
    SelectionLists lists;
    CollectSelection(selection, lists);
    FileList = std::move(lists.FileList);
    FolderList = std::move(lists.FolderList);
    // The skipped text is built before LinkList is moved out of lists, because it reads lists.
    const QString skipped = SkippedEntriesText(lists, linksSkipped);
    LinkList = std::move(lists.LinkList);
    // The message goes to the parent window, since this dialog may not be shown yet.
    if (!skipped.isEmpty()) ReportMessage(parentWidget(), skipped);
}

void BatchDialog::SetMemoLines(const std::vector<std::string>& lines) {
    QStringList text;
    for (const std::string& l : lines) text << QString::fromStdString(l);
    Memo1->setPlainText(text.join(QLatin1Char('\n')));
}

void BatchDialog::SetBarColours() {
    for (BatchBar* bar : {ECProgressBar1, ECProgressBar2}) {
        bar->SetGrooveColour(BatchBar::DefaultColour());
        bar->SetProgressColour(BatchBar::DefaultColour());
        bar->SetSecondProgressColour(BatchBar::DefaultColour());
        bar->SetProgressTextColour(BatchBar::DefaultColour());
    }
}

void BatchDialog::ShowTaskbarStep() {
    // The taskbar shows the progress of the total bar.
    SetTaskbarProgress(TotalBar().Position(), TotalBar().Max());
}

void BatchDialog::ProcessMessages() { QCoreApplication::processEvents(); }

void BatchDialog::CentreOnOwner() { CentreWindowOn(this, parentWidget()); }

void BatchDialog::Button1Click() {
    // One run per dialog; the button is disabled while it runs.
    if (running_ || ran_) return;
    // ran_ is set before the run, so even a run that throws cannot be started again.
    running_ = true;
    ran_ = true;
    Button1->setEnabled(false);
    // Only std::exception types are caught here; anything else leaves this method.
    try {
        RunBatch();
    } catch (const std::exception& e) {
        // Nothing escapes into the event loop; the run ends as after its last file.
        ReportMessage(this, QString::fromUtf8(e.what()));
    }
    // Refused files are reported after the run and then cleared.
    if (!refused_.empty()) ReportMessage(this, RefusedFilesText(refused_));
    refused_.clear();
    FileBar().SetPosition(0);
    ClearTaskbarProgress();
    running_ = false;
    // The dialog closes with mrYes whether the run finished or threw.
    done(mrYes);
}

void BatchDialog::Button2Click() {
    // During a run the dialog stays open, and only CancelFlag is set for the run to see.
    CancelFlag = 1;
    if (!running_) done(mrCancel);
}

void BatchDialog::reject() {
    // Escape and the close box act as the Cancel button.
    Button2Click();
}

void BatchDialog::closeEvent(QCloseEvent* event) {
    // A close during a run is ignored, and a cancel is requested instead.
    if (running_) {
        Button2Click();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

QFont FittedFont(const QFont& font, const QString& text, int width) {
    QFont f = font;
    const bool pixels = f.pixelSize() > 0;
    // Point sizes are converted to pixels at 4/3. The loop shrinks by 1 px or 0.5 pt until the
    // text fits or the size reaches 10 px. For example, a 20 px heading that is too wide tries 19,
    // 18 and so on, and stays at 10 px even if it still does not fit.
    auto size = [&] { return pixels ? qreal(f.pixelSize()) : f.pointSizeF() * 4 / 3; };
    while (size() > 10 && QFontMetrics(f).horizontalAdvance(text) > width) {
        if (pixels)
            f.setPixelSize(f.pixelSize() - 1);
        else
            f.setPointSizeF(f.pointSizeF() - 0.5);
    }
    return f;
}

// Returns the error from GetEntryInfo if that fails. For a regular file it returns the result of
// opening it for reading. Any other entry that was read gives 0.
int PassedOverCode(const std::string& path) {
    fl::EntryInfo info;
    int code = fl::GetEntryInfo(path, info);
    if (code || !info.IsRegular) return code;
    fl::FileHandle probe;
    return fl::OpenRead(path, probe.ref());
}

QString FileMessage(const std::string& path, const QString& what, int code) {
    QString text = LangText(62) + QStringLiteral(" \"") + QString::fromStdString(path) +
                   QStringLiteral("\"");
    if (!what.isEmpty()) text += QLatin1Char(' ') + what;
    // The message ends with "\n\r" and the system's text for code.
    return text + QStringLiteral("\n\r") + SystemErrorText(code);
}
