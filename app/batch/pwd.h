#pragma once
// The password dialog: one password; the same password twice before files are encoded, so
// that a typing slip cannot put them under a password nobody knows; or, when a password is
// being changed, the old one and the new one twice, for the same reason. Confirming forms the engine's key set from what was
// typed; the operations that follow test it against the files that carry a key check.
#include <QDialog>
#include <QPointer>

class QLabel;
class QLineEdit;
class QPushButton;

class Tgetpwd : public QDialog {
    Q_OBJECT
public:
    explicit Tgetpwd(QWidget* owner);

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button3;
    QLabel* Label3;
    QLineEdit* Edit3;
    QPushButton* Button4;
    // The repeat of the new password (change mode only).
    QLabel* Label4;
    QLineEdit* Edit4;
    QPushButton* Button5;
    QLabel* Label5;
    // A note about what confirming will do (one-password mode; hidden while empty).
    QLabel* Notice;
    QPushButton* Button1;
    QPushButton* Button2;

    // Which controls show and the label texts of the three modes.
    void SetOnePasswordMode();
    void SetRepeatMode();  // Edit3 repeats the password; Button1 needs both the same
    void SetChangeMode();  // Edit4 repeats the new password; Button1 needs both the same
    // Shows text between the password and the buttons (one-password mode); empty hides it.
    void SetNotice(const QString& text);
    // Centred on the screen when a protected file was named on the command line (or when
    // there is no main window), else centred on mainWindow.
    void PlaceForRequest(QWidget* mainWindow);
    void CentreOnScreen();
    void CentreOn(QWidget* window);

    // Handlers.
    void Edit1Change();
    void Button3MouseDown(QPushButton* sender);
    void Button3MouseUp(QPushButton* sender);
    // Enter handling; true when the key was used.
    bool FormKeyDown(int key);
    void Button1Click();
    void Button2Click();

    // The mode set last: change mode takes the old and the new password, repeat mode the
    // password twice.
    bool ChangeMode() const;
    bool RepeatMode() const;

    void done(int r) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Mode { OnePassword, Repeat, Change };
    void SetSecondEdit(Mode mode);
    void MaskAll();
    // The rows below the edits move down by one row while the third edit shows.
    void PlaceRows(bool third);
    // The edit Enter accepts from: the last one the mode shows.
    QLineEdit* LastEdit() const;
    // Edit3 is part of the mode (repeat or change).
    bool SecondShown() const { return mode_ != Mode::OnePassword; }

    Mode mode_ = Mode::OnePassword;
};

// The instance of the latest request (empty once it has closed).
extern QPointer<Tgetpwd> getpwd;

// The requests that ask for a password, each with its mode, caption and position.
enum class PasswordRequest {
    EncodeSelection,   // the password twice, "Encode File(s) - Enter Password for File(s)"
    DecodeSelection,   // one password, "Decode File(s) - Enter Password for File(s)"
    ChangePassword,    // change mode, "Change Password"
    EncodeNewDocument, // the password twice, as for encode, always centred on the main window
    OpenInPlace,       // one password, "Enter Password", centred on the screen
};

// Creates a new dialog owned by owner, configures it for the request, shows it modally and
// returns its result: mrYes once the key set has been formed, mrCancel otherwise. A notice
// (when given) tells what confirming will do.
int ShowPasswordDialog(QWidget* owner, PasswordRequest request, const QString& notice = QString());
// Configures dialog for request without showing it.
void ConfigurePasswordDialog(Tgetpwd& dialog, QWidget* owner, PasswordRequest request);
