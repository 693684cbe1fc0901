#pragma once
// The open-in-place cycle: the program was started with the path of a protected file. It
// asks for the password, decodes the file into a plain copy in a private folder on
// memory-backed storage (under the file's own name), opens the copy with
// the default application of its type and waits until the user is done with it. A changed
// copy is encoded back over the protected file, an unchanged one is wiped; at the end the
// folder's date is touched so that a running explorer re-lists it.
//
// Safety beyond the bare cycle:
// - a password that the file's key check refuses is said and asked for again, before
//   anything is decoded;
// - a program that hands the file to an instance that already runs (it ends within the
//   first seconds), or no program at all, does not end the wait: a window says the file is
//   open elsewhere and the copy is judged when the user confirms there; while any process of
//   the user still holds the copy open, the cycle keeps waiting;
// - a change is found by the copy's content digest as well as by its time;
// - writing back encodes the copy and puts the result in the protected file's place in one
//   step (ProtectCopyBack); on any failure the protected file stays as it was and the user is
//   told where the changed plain copy is; a file that carried no key check is written back
//   without one, since nothing verified the password it was opened with;
// - the plain copy is private (0600, in a 0700 folder of its own) and recorded in the work
//   folder's journal, so a start after a crash finds it (SettleOrphanCopies); a termination
//   signal during the wait finishes the cycle as if the program had ended;
// - the cycle holds a lock for the protected file, so a second instance says the file is
//   already open and ends; lock files that killed runs left behind are removed first;
// - no private folder for the copy, or a decoding that fails, is said; the cycle never ends
//   without a word. A copy that cannot be kept on memory-backed storage is announced, with
//   where it will be and why, in the password question, before anything is decoded.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <string>

#include "engine/Recovery.h"
#include "platform/desktop/ChildProcess.h"
#include "platform/desktop/FileOpenLock.h"

class QAction;
class QSystemTrayIcon;
class QWidget;
class TrayStandIn;

// How a cycle ended.
enum class InPlaceOutcome {
    NotProtected,       // the argument is not an existing protected file
    AlreadyOpen,        // another instance has the file open
    NoPrivateFolder,    // no private folder could hold the copy (the user is told why)
    PasswordCancelled,  // the password dialog was cancelled or closed
    DecodeFailed,       // decoding gave no copy (a failure other than a cancel is told)
    CopyGone,           // the copy was gone when the wait ended
    Unchanged,          // the copy was wiped; the protected file is as it was
    Encoded,            // the changed copy now is the protected file
    KeptPlain,          // the changed copy stays unencrypted beside the protected file
};

// Where the cycle is (tests and the stand-in window follow it).
enum class InPlacePhase {
    Idle,
    Password,
    Decoding,
    Waiting,          // the launched program runs (after its first seconds)
    FirstSeconds,     // the launched program was just started
    AwaitingConfirm,  // the file is open elsewhere; waiting for the user's Further
    AwaitingRelease,  // some process still holds the copy open
    Finishing,
    Done,
};

struct InPlaceTiming {
    int handOverMs = 3000;  // a program that ends sooner handed the file over
    int pollMs = 100;       // the wait serves the window about this often
};

class OpenInPlaceCycle : public QObject {
    Q_OBJECT
public:
    // owner: the main window (hidden for the cycle); tray, closeItem: the tray icon and its
    // Close item, either may be null. Without a usable tray the stand-in window is shown.
    OpenInPlaceCycle(QWidget* owner, QSystemTrayIcon* tray, QAction* closeItem,
                     QObject* parent = nullptr);
    ~OpenInPlaceCycle() override;

    void SetTiming(const InPlaceTiming& timing) { timing_ = timing; }

    // Runs the whole cycle for the protected file and returns when it has ended; the
    // folder's date has then been touched.
    InPlaceOutcome Run(const std::string& protectedFile);

    InPlacePhase Phase() const { return phase_; }
    // The plain copy's path once decoding produced one.
    const std::string& PlainCopy() const { return copy_; }
    // The launched program (not started when none could be).
    ChildProcess& Program() { return program_; }
    // The stand-in window while one is shown, else null.
    TrayStandIn* StandIn() const { return standIn_; }
    // The text of the last message the cycle showed the user (empty when none).
    const QString& LastMessage() const { return lastMessage_; }

    // The tray icon's hint for a file: the quoted file name, then " - Veltrocase".
    static QString TrayHint(const std::string& file);
    // The Close item's caption: text 70, the quoted file name, text 69.
    static QString CloseItemCaption(const std::string& file);
    // The Close item's question; raises CancelFlag when the user answers yes.
    static bool AskCloseWithoutEncoding(QWidget* owner, const std::string& file);

    // The cycle that runs now, if any (the Close item reaches it through this).
    static OpenInPlaceCycle* Current();
    // The Close item's action: the question, and on yes the end of the wait.
    void CloseRequested();

signals:
    void phaseChanged(InPlacePhase phase);

private:
    void SetPhase(InPlacePhase phase);
    void PrepareTray();
    void ShowStandIn(const QString& message, bool confirm);
    void HideStandIn();
    void Serve();  // serves the window for one poll interval
    bool WaitEnded() const;
    InPlaceOutcome OpenAndWait();
    void WaitForProgram();
    void WaitForConfirm(const QString& message);
    void WaitForRelease();
    InPlaceOutcome Finish();
    InPlaceOutcome WriteBack();
    InPlaceOutcome KeepPlain(const QString& reason);
    void Tell(const QString& text, bool warning);
    QWidget* MessageParent() const;

    QWidget* owner_;
    QPointer<QSystemTrayIcon> tray_;
    QPointer<QAction> closeItem_;
    TrayStandIn* standIn_ = nullptr;
    bool standInForTray_ = false;
    bool placed_ = false;
    InPlaceTiming timing_;
    InPlacePhase phase_ = InPlacePhase::Idle;
    std::string file_;  // the protected file (absolute)
    std::string copy_;
    std::string base_;    // the folder that holds the copy's private folder and the lock
    InPlaceCopy record_;  // the copy's private folder and journal entry
    ChildProcess program_;
    QString launchError_;
    FileOpenLock lock_;
    bool confirmed_ = false;
    bool handedOver_ = false;
    QString lastMessage_;

    struct Fingerprint {
        bool ok = false;
        QByteArray digest;
        int64_t size = -1;
        int64_t mtimeSec = 0, mtimeNsec = 0;
    };
    static Fingerprint Take(const std::string& path);
    Fingerprint before_;
};

// The copies of open-in-place runs that ended while their copy was open, as the start-up
// recovery found them: an unchanged copy is wiped without a word; for a changed one the user
// chooses to encrypt the changes into the file (the password is asked until the file's key
// check takes it; the file is replaced in place), to discard them (the copy is wiped), or to decide at the next start.
void SettleOrphanCopies(QWidget* owner, const std::vector<InPlaceCopy>& copies);

// What the password question of the cycle says about where the copy of file goes when base
// (from InPlaceCopyBase) is not on memory-backed storage: that it will be written to the disk,
// in base, and why; empty when the copy stays in memory.
QString CopyStorageNotice(const std::string& file, const std::string& base);

// Sets the folder's last-write time to now, in two-second steps; a failure is ignored.
void TouchFolderDate(const std::string& folder);

// The program started for a protected row of the list: empty means this program itself.
extern QString InPlaceProgram;
// Starts a second instance of the program with the file's path as its only argument and
// does not wait for it. False when it could not be started.
bool StartInPlaceInstance(const std::string& file);
