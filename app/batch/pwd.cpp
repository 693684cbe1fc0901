/*
 * Builds the password dialog with up to three masked rows, each with an eye button, plus a red
 * caution, a notice and two buttons. mode_ decides which rows show and when Button1 is enabled.
 * Every edit change re-evaluates Button1. Enter reaches FormKeyDown through the event filter
 * before any control sees it. Confirming copies the typed text as UTF-16 and clears the edits. It
 * then derives the key slots through FormKeys, wipes the copies and closes with mrYes. Every other
 * way out ends in done, which clears the edits and reports mrCancel.
 */
#include "app/batch/pwd.h"

#include <QApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <string>

#include "app/config/LangTable.h"
#include "app/config/WindowPlacement.h"
#include "app/batch/ModalResult.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"

QPointer<Tgetpwd> getpwd;

namespace {

constexpr int ClientWidth = 702;
constexpr int ClientHeight = 260;
// The third row of change mode, and how far it moves the caution and the buttons down.
constexpr int ThirdRowTop = 137;
// RowStep is 137 - 88 = 49 pixels. In change mode the dialog grows from 260 to 309 pixels, and the
// buttons drop from 192 to 241.
constexpr int RowStep = ThirdRowTop - 88;
constexpr int CautionTop = 144;
constexpr int ButtonTop = 192;
constexpr int NoticeTop = 76;

// The edits echo every character as "*".
const char* const PasswordStyle = "QLineEdit { lineedit-password-character: 42; }";

QLineEdit* MakePasswordEdit(QWidget* parent, int top) {
    auto* e = new QLineEdit(parent);
    e->setGeometry(176, top, 472, 23);
    QFont f = e->font();
    f.setBold(true);
    e->setFont(f);
    e->setEchoMode(QLineEdit::Password);
    e->setStyleSheet(QLatin1String(PasswordStyle));
    return e;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int left, int top, int w, int h) {
    auto* b = new QPushButton(text, parent);
    b->setGeometry(left, top, w, h);
    // No button answers Enter by itself: the dialog's key handler decides.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QLabel* MakeCaptionLabel(QWidget* parent, int top) {
    auto* l = new QLabel(parent);
    l->setGeometry(8, top, 164, 23);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setTextFormat(Qt::PlainText);
    return l;
}

std::u16string Utf16Of(const QString& s) {
    // Copies the UTF-16 code units as they are; size() counts units, so a character outside the
    // basic plane stays two units.
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// Derives the three keys of password into the given slots and sets their seeds.
void FormKeys(const std::u16string& password, std::u16string& md5, int& md5Seed,
              std::u16string& sha2, int& sha2Seed, std::u16string& sha4, int& sha4Seed) {
    // Each seed is read back from its slot after StoreKey has filled it, so it is the stored key's
    // length in UTF-16 units.
    StoreKey(md5, MakeMd5Key(password));
    md5Seed = int(md5.size());
    StoreKey(sha2, MakeSha2Key(password));
    sha2Seed = int(sha2.size());
    StoreKey(sha4, MakeSha4Key(password));
    sha4Seed = int(sha4.size());
}

}  // namespace

Tgetpwd::Tgetpwd(QWidget* owner) : QDialog(owner) {
    setObjectName(QStringLiteral("getpwd"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(ClientWidth, ClientHeight);

    Label1 = MakeCaptionLabel(this, 39);
    Edit1 = MakePasswordEdit(this, 39);
    Button3 = MakeButton(this, QStringLiteral("(☼)"), 656, 39, 27, 25);
    Label3 = MakeCaptionLabel(this, 88);
    Edit3 = MakePasswordEdit(this, 88);
    Button4 = MakeButton(this, QStringLiteral("(☼)"), 656, 88, 27, 25);
    Label4 = MakeCaptionLabel(this, ThirdRowTop);
    Edit4 = MakePasswordEdit(this, ThirdRowTop);
    Button5 = MakeButton(this, QStringLiteral("(☼)"), 656, ThirdRowTop, 27, 25);

    Label5 = new QLabel(this);
    Label5->setGeometry(8, CautionTop, 688, 17);
    Label5->setAlignment(Qt::AlignCenter);
    Label5->setTextFormat(Qt::PlainText);
    Label5->setWordWrap(true);
    QFont bold = Label5->font();
    bold.setBold(true);
    Label5->setFont(bold);
    QPalette red = Label5->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    Label5->setPalette(red);

    // The notice fills the room of the hidden second row, above the buttons.
    Notice = new QLabel(this);
    Notice->setObjectName(QStringLiteral("passwordNotice"));
    // The height is 192 - 8 - 76 = 108 pixels, which ends 8 pixels above the buttons.
    Notice->setGeometry(8, NoticeTop, 688, ButtonTop - 8 - NoticeTop);
    Notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Notice->setTextFormat(Qt::PlainText);
    Notice->setWordWrap(true);
    Notice->setVisible(false);

    Button1 = MakeButton(this, QString(), 112, ButtonTop, 171, 25);
    // Stays disabled until Edit1Change, which runs at the end of every Set…Mode, finds the mode's
    // fields complete.
    Button1->setEnabled(false);
    Button2 = MakeButton(this, QString(), 416, ButtonTop, 171, 25);

    // Tab goes through the edits, then the two buttons, and only then to the eye buttons.
    setTabOrder(Edit1, Edit3);
    setTabOrder(Edit3, Edit4);
    setTabOrder(Edit4, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, Button3);
    setTabOrder(Button3, Button4);
    setTabOrder(Button4, Button5);
    // The eye buttons are reached with Tab, not by a click.
    Button3->setFocusPolicy(Qt::TabFocus);
    Button4->setFocusPolicy(Qt::TabFocus);
    Button5->setFocusPolicy(Qt::TabFocus);

    for (QLineEdit* edit : {Edit1, Edit3, Edit4})
        connect(edit, &QLineEdit::textChanged, this, [this] { Edit1Change(); });
    for (QPushButton* eye : {Button3, Button4, Button5}) {
        // The field stays readable only while its eye button is held down; release masks it again.
        connect(eye, &QPushButton::pressed, this, [this, eye] { Button3MouseDown(eye); });
        connect(eye, &QPushButton::released, this, [this, eye] { Button3MouseUp(eye); });
    }
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });

    // The form sees every key before its controls.
    for (QWidget* w : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Edit3),
                       static_cast<QWidget*>(Edit4), static_cast<QWidget*>(Button1),
                       static_cast<QWidget*>(Button2), static_cast<QWidget*>(Button3),
                       static_cast<QWidget*>(Button4), static_cast<QWidget*>(Button5)})
        w->installEventFilter(this);

    Button1->setText(LangText(57));
    Button2->setText(LangText(22));
    // This is the default until ConfigurePasswordDialog picks the request's mode.
    SetOnePasswordMode();
    Edit1->setFocus();
}

void Tgetpwd::SetSecondEdit(Mode mode) {
    mode_ = mode;
    const bool second = SecondShown();
    Edit3->setVisible(second);
    Button4->setVisible(second);
    Label3->setVisible(second);
    const bool change = mode == Mode::Change;
    Edit4->setVisible(change);
    Button5->setVisible(change);
    Label4->setVisible(change);
    Label5->setVisible(change);
    // The notice shares the place of the hidden second row, so it can show only in one-password
    // mode, and only with text.
    Notice->setVisible(!Notice->text().isEmpty() && mode == Mode::OnePassword);
    PlaceRows(change);
}

void Tgetpwd::PlaceRows(bool third) {
    // Only the window height, the caution and the buttons move; the edit rows have fixed positions
    // and are just shown or hidden.
    const int shift = third ? RowStep : 0;
    setFixedSize(ClientWidth, ClientHeight + shift);
    Label5->move(Label5->x(), CautionTop + shift);
    Button1->move(Button1->x(), ButtonTop + shift);
    Button2->move(Button2->x(), ButtonTop + shift);
}

void Tgetpwd::SetOnePasswordMode() {
    SetSecondEdit(Mode::OnePassword);
    Label1->setText(LangText(34));
    Edit1Change();
}

void Tgetpwd::SetRepeatMode() {
    SetSecondEdit(Mode::Repeat);
    Label1->setText(LangText(34));
    Label3->setText(LangText(98));
    Edit1Change();
}

void Tgetpwd::SetChangeMode() {
    SetSecondEdit(Mode::Change);
    Label1->setText(LangText(36));
    Label3->setText(LangText(38));
    Label4->setText(LangText(98));
    Label5->setText(LangText(55));
    // A caution longer than the line wraps into the room above the buttons.
    Label5->setFixedHeight(std::clamp(Label5->heightForWidth(Label5->width()), 17, 44));
    Edit1Change();
}

void Tgetpwd::SetNotice(const QString& text) {
    Notice->setText(text);
    // ShowPasswordDialog calls this after the mode is set, so the visibility is judged against the
    // final mode.
    Notice->setVisible(!text.isEmpty() && mode_ == Mode::OnePassword);
}

bool Tgetpwd::ChangeMode() const {
    return mode_ == Mode::Change;
}

bool Tgetpwd::RepeatMode() const {
    return mode_ == Mode::Repeat;
}

void Tgetpwd::CentreOnScreen() { CentreWindowOnScreen(this); }

void Tgetpwd::CentreOn(QWidget* window) { CentreWindowOn(this, window); }

void Tgetpwd::PlaceForRequest(QWidget* mainWindow) {
    // CommandLineFile is tested first, so a file named on the command line centres the dialog on
    // the screen even when a main window exists.
    if (!CommandLineFile.empty() || !mainWindow)
        CentreOnScreen();
    else
        CentreOn(mainWindow);
}

void Tgetpwd::Edit1Change() {
    // Example in repeat mode: "abc" and "abd" keep Button1 disabled. In change mode, Edit1 (old)
    // only needs text, and Edit4 must equal Edit3 (new).
    const bool first = !Edit1->text().isEmpty();
    switch (mode_) {
    case Mode::OnePassword: Button1->setEnabled(first); break;
    case Mode::Repeat: Button1->setEnabled(first && Edit3->text() == Edit1->text()); break;
    case Mode::Change:
        Button1->setEnabled(first && !Edit3->text().isEmpty() && Edit4->text() == Edit3->text());
        break;
    }
}

void Tgetpwd::Button3MouseDown(QPushButton* sender) {
    (sender == Button5 ? Edit4 : sender == Button4 ? Edit3 : Edit1)->setEchoMode(QLineEdit::Normal);
}

void Tgetpwd::Button3MouseUp(QPushButton* sender) {
    (sender == Button5 ? Edit4 : sender == Button4 ? Edit3 : Edit1)->setEchoMode(QLineEdit::Password);
}

void Tgetpwd::MaskAll() {
    // setDown(false) lifts an eye button that would otherwise stay pressed once the mouse release
    // goes elsewhere.
    for (QPushButton* eye : {Button3, Button4, Button5}) eye->setDown(false);
    for (QLineEdit* edit : {Edit1, Edit3, Edit4}) edit->setEchoMode(QLineEdit::Password);
}

QLineEdit* Tgetpwd::LastEdit() const {
    return mode_ == Mode::Change ? Edit4 : mode_ == Mode::Repeat ? Edit3 : Edit1;
}

bool Tgetpwd::FormKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    bool used = false;
    // Each test sees the focus the tests before it left.
    if (focusWidget() == Edit1 && !Edit1->text().isEmpty() && SecondShown()) {
        Edit3->setFocus();
        used = true;
    }
    if (focusWidget() == Edit1 && !Edit1->text().isEmpty() && Button1->isEnabled() &&
        !SecondShown()) {
        Button1->setFocus();
        Button1->click();
        return true;
    }
    // Change mode: from the new password on to its repeat.
    if (ChangeMode() && focusWidget() == Edit3 && !Edit3->text().isEmpty()) {
        Edit4->setFocus();
        used = true;
    }
    // Trace in repeat mode: Enter in a filled Edit1 moves the focus to Edit3. This test then sees
    // Edit3 as LastEdit, so if it already matches, the same Enter confirms.
    if (SecondShown() && focusWidget() == LastEdit() && !LastEdit()->text().isEmpty() &&
        !Edit1->text().isEmpty() && Button1->isEnabled()) {
        Button1->setFocus();
        Button1->click();
        return true;
    }
    // This is true only when the focus moved; otherwise the key goes on, and keyPressEvent
    // swallows Enter in any case.
    return used;
}

bool Tgetpwd::eventFilter(QObject* watched, QEvent* event) {
    // A release anywhere ends the showing, also where the button itself sends no signal.
    if (event->type() == QEvent::MouseButtonRelease &&
        (watched == Button3 || watched == Button4 || watched == Button5))
        Button3MouseUp(static_cast<QPushButton*>(watched));
    if (event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        // Returning true stops the key before the edit or button it was meant for.
        if (FormKeyDown(k->key())) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void Tgetpwd::keyPressEvent(QKeyEvent* event) {
    // Escape neither closes nor cancels; Enter is the key handler's alone.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool Tgetpwd::event(QEvent* event) {
    // A password shown through an eye button is masked again as soon as the dialog is left.
    if (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide) MaskAll();
    return QDialog::event(event);
}

void Tgetpwd::Button1Click() {
    // The guard repeats Button1's enabled rules, so keys are formed only from complete input.
    if (!Button1->isEnabled()) return;
    const bool change = ChangeMode();
    std::u16string first = Utf16Of(Edit1->text());
    // In change mode Edit3 holds the new password; Edit4 only confirmed it through Edit1Change.
    std::u16string second = change ? Utf16Of(Edit3->text()) : std::u16string();
    // The fields give their text up as soon as it is taken.
    for (QLineEdit* edit : {Edit1, Edit3, Edit4}) edit->clear();
    if (change) {
        // The old password fills the Old… slots, and the new one fills the current slots.
        FormKeys(first, OldMd5Key, OldMd5Seed, OldSha2Key, OldSha2Seed, OldSha4Key, OldSha4Seed);
        FormKeys(second, Md5Key, Md5Seed, Sha2Key, Sha2Seed, Sha4Key, Sha4Seed);
    } else {
        FormKeys(first, Md5Key, Md5Seed, Sha2Key, Sha2Seed, Sha4Key, Sha4Seed);
        // Outside change mode only the old MD5 slot is emptied and its seed set to 0; the old SHA
        // slots keep what they held.
        StoreKey(OldMd5Key, std::u16string());
        OldMd5Seed = 0;
    }
    // These are the local copies; the edits were already cleared above.
    WipeKeyString(first);
    WipeKeyString(second);
    done(mrYes);
}

void Tgetpwd::Button2Click() {
    // close() goes through reject and so through done, which turns the result into mrCancel.
    QCoreApplication::processEvents();
    close();
}

void Tgetpwd::done(int r) {
    // Nothing typed stays in the dialog once it has closed.
    MaskAll();
    Edit1->clear();
    Edit3->clear();
    Edit4->clear();
    // Any code other than mrYes, including Rejected from a window close, is reported as mrCancel.
    QDialog::done(r == mrYes ? mrYes : mrCancel);
}

void ConfigurePasswordDialog(Tgetpwd& d, QWidget* owner, PasswordRequest request) {
    // The suffix is appended to the selection titles only; the other titles use one text alone.
    const QString forFiles = QStringLiteral(" - ") + LangText(33);
    switch (request) {
    case PasswordRequest::EncodeSelection:
        d.SetRepeatMode();
        d.setWindowTitle(LangText(18) + forFiles);
        d.PlaceForRequest(owner);
        break;
    case PasswordRequest::DecodeSelection:
        d.SetOnePasswordMode();
        d.setWindowTitle(LangText(26) + forFiles);
        d.PlaceForRequest(owner);
        break;
    case PasswordRequest::ChangePassword:
        d.SetChangeMode();
        d.setWindowTitle(LangText(14));
        d.PlaceForRequest(owner);
        break;
    case PasswordRequest::EncodeNewDocument:
        d.SetRepeatMode();
        d.setWindowTitle(LangText(18) + forFiles);
        // Unlike PlaceForRequest, this case ignores CommandLineFile and always centres on owner.
        d.CentreOn(owner);
        break;
    case PasswordRequest::OpenInPlace:
        d.SetOnePasswordMode();
        d.setWindowTitle(LangText(34));
        d.CentreOnScreen();
        break;
    }
}

int ShowPasswordDialog(QWidget* owner, PasswordRequest request, const QString& notice) {
    auto* d = new Tgetpwd(owner);
    // The dialog deletes itself once closed, and the getpwd QPointer then reads as empty.
    d->setAttribute(Qt::WA_DeleteOnClose);
    getpwd = d;
    ConfigurePasswordDialog(*d, owner, request);
    d->SetNotice(notice);
    // exec blocks until done runs and returns mrYes or mrCancel.
    return d->exec();
}
