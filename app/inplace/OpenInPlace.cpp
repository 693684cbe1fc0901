#include "app/inplace/OpenInPlace.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config/AppGlobals.h"
#include "app/config/LangTable.h"
#include "app/batch/ErrorReporter.h"
#include "app/batch/ModalResult.h"
#include "platform/desktop/TaskbarProgress.h"
#include "app/inplace/TrayStandIn.h"
#include "app/batch/pwd.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/FileHelpers.h"
#include "engine/InPlaceCopy.h"
#include "engine/Hooks.h"
#include "engine/KeyCheck.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "engine/RunSupport.h"
#include "engine/Wipe.h"
#include "platform/desktop/DefaultApp.h"
#include "platform/desktop/FileHolders.h"
#include "platform/file/FileLayer.h"

QString InPlaceProgram;

namespace {

OpenInPlaceCycle* gCurrent = nullptr;

// Set by a termination signal while a cycle runs.
volatile std::sig_atomic_t gTermRequested = 0;

extern "C" void OnTerminationSignal(int) { gTermRequested = 1; }

// Catches the termination signals for as long as it lives, so that the cycle can finish
// its work instead of leaving a plain copy behind.
class TerminationGuard {
public:
    TerminationGuard() {
        gTermRequested = 0;
        struct sigaction sa {};
        sa.sa_handler = OnTerminationSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~TerminationGuard() {
        for (size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }
    TerminationGuard(const TerminationGuard&) = delete;
    TerminationGuard& operator=(const TerminationGuard&) = delete;

private:
    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction saved_[kCount] {};
};

QString FileNamePart(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Why a run on file failed: the engine's own codes have texts of their own.
QString FailureText(const std::string& file, int code) {
    const int entry = run::MessageEntryOf(code);
    return entry >= 0 ? Quoted(Q(file)) + QLatin1Char(' ') + LangText(entry) : Q(fl::SystemMessage(code));
}

// A message of the cycle, answered with OK.
void ShowMessage(QWidget* parent, const QString& text, bool warning) {
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information, AppDisplayName,
                    text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("inPlaceMessage"));
    box.exec();
}

// Asks for the password of a protected file until the file's key check takes it: a refused
// one is said (through tell) and asked for again. False when the user cancels.
bool AskFilePassword(QWidget* owner, const std::string& file,
                     const std::function<void(const QString&)>& tell, const QString& notice = QString()) {
    for (;;) {
        CancelFlag = 0;
        if (ShowPasswordDialog(owner, PasswordRequest::OpenInPlace, notice) != mrYes) return false;
        if (CheckFileKey(file) != WrongKeyCode) return true;
        tell(WrongPasswordText(file));
    }
}

}  // namespace

void SettleOrphanCopies(QWidget* owner, const std::vector<InPlaceCopy>& copies) {
    for (const InPlaceCopy& c : copies) {
        if (!c.Changed) {
            DiscardPlainCopy(c);
            continue;
        }
        const QString text = LangText(120) + QLatin1Char('\n') + Quoted(Q(c.ProtectedFile)) +
                             QLatin1Char('\n') + LangText(121) + QLatin1Char('\n') + Q(c.Copy) +
                             QStringLiteral("\n\n") + LangText(122);
        QMessageBox box(QMessageBox::Warning, AppDisplayName, text,
                        QMessageBox::Yes | QMessageBox::Discard | QMessageBox::Cancel, owner);
        box.setObjectName(QStringLiteral("orphanCopyQuestion"));
        box.setDefaultButton(QMessageBox::Yes);
        const int answer = box.exec();
        if (answer == QMessageBox::Discard) {
            DiscardPlainCopy(c);
        } else if (answer == QMessageBox::Yes) {
            // The copy is encoded with the password given here: one the file does not take
            // would put the changes under a password nobody knows.
            if (!AskFilePassword(owner, c.ProtectedFile,
                                 [owner](const QString& text) { ShowMessage(owner, text, true); }))
                continue;
            CancelFlag = 0;
            std::string keptAt;
            const int rc = ProtectCopyBack(c, &keptAt);
            if (rc == run::KeptBesideCode && !keptAt.empty())
                ShowMessage(owner, FailureText(keptAt, rc), true);
            else if (rc != 0 && fl::FileExists(c.Copy))
                ShowMessage(owner,
                            LangText(115).arg(Quoted(Q(c.ProtectedFile))) + QLatin1Char('\n') +
                                FailureText(c.ProtectedFile, rc) + QLatin1Char('\n') + LangText(123) +
                                QLatin1Char('\n') + Q(c.Copy),
                            true);
        }
        // Cancel: the copy stays recorded, and the next start asks again.
    }
}

QString CopyStorageNotice(const std::string& file, const std::string& base) {
    std::string refused;
    int why = 0;
    QString cause;
    switch (CopyStorageOf(base, &refused, &why)) {
    case CopyStorage::Memory: return QString();
    case CopyStorage::NoRuntimeFolder: cause = LangText(143); break;
    case CopyStorage::RuntimeRefused:
        cause = LangText(144).arg(Quoted(Q(refused)), Q(fl::SystemMessage(why)));
        break;
    case CopyStorage::NotMemoryBacked: {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        cause = LangText(145).arg(Quoted(Q(RemoveBackslash(runtime ? runtime : ""))));
        break;
    }
    }
    return LangText(142).arg(Quoted(FileNamePart(file)), Q(base)) + QLatin1Char('\n') + cause;
}

void TouchFolderDate(const std::string& folder) {
    // The time in the two-second steps of a DOS date-time.
    const time_t now = time(nullptr);
    const timespec times[2] = {{0, UTIME_OMIT}, {now - now % 2, 0}};
    utimensat(AT_FDCWD, folder.c_str(), times, 0);
}

bool StartInPlaceInstance(const std::string& file) {
    const QString program =
        InPlaceProgram.isEmpty() ? QCoreApplication::applicationFilePath() : InPlaceProgram;
    return QProcess::startDetached(program, {Q(file)});
}

OpenInPlaceCycle::OpenInPlaceCycle(QWidget* owner, QSystemTrayIcon* tray, QAction* closeItem,
                                   QObject* parent)
    : QObject(parent), owner_(owner), tray_(tray), closeItem_(closeItem) {}

OpenInPlaceCycle::~OpenInPlaceCycle() {
    if (gCurrent == this) gCurrent = nullptr;
    delete standIn_;
}

OpenInPlaceCycle* OpenInPlaceCycle::Current() { return gCurrent; }

QString OpenInPlaceCycle::TrayHint(const std::string& file) {
    return Quoted(FileNamePart(file)) + QStringLiteral(" - Veltrocase");
}

QString OpenInPlaceCycle::CloseItemCaption(const std::string& file) {
    return LangText(70) + QLatin1Char(' ') + Quoted(FileNamePart(file)) + QLatin1Char(' ') +
           LangText(69);
}

bool OpenInPlaceCycle::AskCloseWithoutEncoding(QWidget* owner, const std::string& file) {
    const QString text = LangText(70) + QLatin1Char('\n') + Quoted(Q(file)) + QLatin1Char('\n') +
                         LangText(71) + QLatin1Char('\n') + LangText(72);
    QMessageBox box(QMessageBox::Warning, LangText(72), text, QMessageBox::Yes | QMessageBox::No,
                    owner);
    box.setObjectName(QStringLiteral("closeQuestion"));
    if (box.exec() != QMessageBox::Yes) return false;
    CancelFlag = 1;
    return true;
}

void OpenInPlaceCycle::CloseRequested() { AskCloseWithoutEncoding(MessageParent(), file_); }

void OpenInPlaceCycle::SetPhase(InPlacePhase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    emit phaseChanged(phase);
}

QWidget* OpenInPlaceCycle::MessageParent() const {
    if (standIn_ && standIn_->isVisible()) return standIn_;
    // A box over the hidden main window would sit where that window would be: without it,
    // the box is centred on the screen.
    return owner_ && owner_->isVisible() ? owner_ : nullptr;
}

void OpenInPlaceCycle::PrepareTray() {
    const QString hint = TrayHint(file_);
    const QString caption = CloseItemCaption(file_);
    if (closeItem_) closeItem_->setText(caption);
    const bool trayUsable = tray_ && QSystemTrayIcon::isSystemTrayAvailable();
    if (tray_) {
        tray_->setToolTip(hint);
        if (trayUsable) tray_->setVisible(true);
    }
    if (owner_) owner_->hide();
    // The window that stands in for a missing tray comes once the file is known to be ours
    // to open, so a refused start shows nothing but its message.
    standInForTray_ = !trayUsable;
}

void OpenInPlaceCycle::ShowStandIn(const QString& message, bool confirm) {
    if (!standIn_) {
        standIn_ = new TrayStandIn;
        standIn_->SetHint(TrayHint(file_));
        standIn_->SetCloseText(CloseItemCaption(file_));
        standIn_->SetConfirmText(LangText(57));
        connect(standIn_, &TrayStandIn::closeRequested, this, &OpenInPlaceCycle::CloseRequested);
        connect(standIn_, &TrayStandIn::confirmed, this, [this] { confirmed_ = true; });
    }
    if (standIn_->Message() != message) standIn_->SetMessage(message);
    standIn_->SetConfirmVisible(confirm);
    if (!standIn_->isVisible()) {
        if (!placed_) {
            placed_ = true;
            standIn_->adjustSize();
            if (const QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect r = standIn_->frameGeometry();
                r.moveCenter(screen->availableGeometry().center());
                standIn_->move(r.topLeft());
            }
        }
        standIn_->show();
        standIn_->raise();
    }
}

void OpenInPlaceCycle::HideStandIn() {
    if (standIn_) standIn_->hide();
}

void OpenInPlaceCycle::Serve() {
    QEventLoop loop;
    QTimer::singleShot(timing_.pollMs, &loop, &QEventLoop::quit);
    loop.exec();
}

bool OpenInPlaceCycle::WaitEnded() const { return gTermRequested || CancelFlag != 0; }

void OpenInPlaceCycle::Tell(const QString& text, bool warning) {
    lastMessage_ = text;
    if (gTermRequested) {
        // The session is ending: nobody may be there to answer a window.
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    ShowMessage(MessageParent(), text, warning);
}

OpenInPlaceCycle::Fingerprint OpenInPlaceCycle::Take(const std::string& path) {
    Fingerprint fp;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fp;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fp;
    }
    // The copy's plain bytes pass through the buffer and the digest's state: both are zeroed
    // once the digest is taken (libcrypto clears its state when it frees it).
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = hash && EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) == 1;
    char buf[65536];
    int64_t total = 0;
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(hash.get(), buf, size_t(n)) == 1;
        total += n;
    }
    SecureZero(buf, sizeof buf);
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok || EVP_DigestFinal_ex(hash.get(), digest, &length) != 1) return fp;
    fp.ok = true;
    fp.digest = QByteArray(reinterpret_cast<const char*>(digest), int(length));
    fp.size = total;
    fp.mtimeSec = st.st_mtim.tv_sec;
    fp.mtimeNsec = st.st_mtim.tv_nsec;
    return fp;
}

// Waits for the launched program; one that ends within the first seconds handed the file
// over to another process.
void OpenInPlaceCycle::WaitForProgram() {
    SetPhase(InPlacePhase::FirstSeconds);
    QElapsedTimer clock;
    clock.start();
    while (!WaitEnded()) {
        Serve();
        if (WaitEnded()) return;
        if (!program_.Running()) {
            handedOver_ = clock.elapsed() < timing_.handOverMs;
            return;
        }
        if (clock.elapsed() >= timing_.handOverMs) SetPhase(InPlacePhase::Waiting);
    }
}

void OpenInPlaceCycle::WaitForConfirm(const QString& message) {
    SetPhase(InPlacePhase::AwaitingConfirm);
    confirmed_ = false;
    ShowStandIn(message, true);
    while (!confirmed_ && !WaitEnded()) Serve();
}

void OpenInPlaceCycle::WaitForRelease() {
    // Further ends this wait too: a process that never lets go must not keep the user's
    // changes from being encrypted.
    confirmed_ = false;
    while (!WaitEnded() && !confirmed_) {
        const std::vector<pid_t> holders = ProcessesHoldingFile(copy_);
        if (holders.empty()) return;
        SetPhase(InPlacePhase::AwaitingRelease);
        QStringList ids;
        for (pid_t p : holders) ids << QString::number(p);
        ShowStandIn(LangText(107).arg(Quoted(FileNamePart(copy_)), ids.join(QStringLiteral(", "))) +
                        QLatin1Char('\n') + LangText(108).arg(LangText(57)),
                    true);
        Serve();
    }
}

InPlaceOutcome OpenInPlaceCycle::Run(const std::string& protectedFile) {
    gCurrent = this;
    file_ = QFileInfo(Q(protectedFile)).absoluteFilePath().toStdString();
    copy_.clear();
    lastMessage_.clear();
    PrepareTray();

    InPlaceOutcome outcome;
    std::string refusal;
    if (!fl::FileExists(file_) || !IsProtectedFile(file_)) {
        outcome = InPlaceOutcome::NotProtected;
    } else if ((base_ = InPlaceCopyBase(&refusal)).empty()) {
        Tell(LangText(129).arg(Quoted(Q(file_))) + QLatin1Char('\n') + Q(refusal), true);
        outcome = InPlaceOutcome::NoPrivateFolder;
    } else {
        // The lock files of killed runs go first; a lock that a running cycle holds stays.
        FileOpenLock::RemoveStaleLocks(base_);
        if (lock_.Acquire(file_, base_) == EBUSY) {
            // Another instance has the file open. (A lock that cannot be taken for another
            // reason does not stop the cycle.)
            Tell(Quoted(Q(file_)) + QLatin1Char('\n') + LangText(106), false);
            outcome = InPlaceOutcome::AlreadyOpen;
        } else {
            if (standInForTray_) ShowStandIn(QString(), false);
            SetPhase(InPlacePhase::Password);
            // A copy that cannot be kept in memory is announced where the user decides to open it.
            if (AskFilePassword(owner_, file_, [this](const QString& text) { Tell(text, true); },
                                CopyStorageNotice(file_, base_)))
                outcome = OpenAndWait();
            else
                outcome = InPlaceOutcome::PasswordCancelled;
        }
    }

    TouchFolderDate(fl::FolderOf(file_));
    HideStandIn();
    lock_.Release();
    SetPhase(InPlacePhase::Done);
    gCurrent = nullptr;
    return outcome;
}

InPlaceOutcome OpenInPlaceCycle::OpenAndWait() {
    TerminationGuard guard;

    // Decoding: a termination signal cancels it, and the engine removes its partial output.
    SetPhase(InPlacePhase::Decoding);
    int rc = 0;
    {
        auto& hooks = EngineHooks();
        const auto saved = hooks.ProcessMessages;
        hooks.ProcessMessages = [saved] {
            if (saved) saved();
            else QCoreApplication::processEvents();
            if (gTermRequested) CancelFlag = 1;
        };
        // The copy goes to a private folder on memory-backed storage, never beside the file.
        rc = OpenPlainCopy(file_, base_, record_);
        hooks.ProcessMessages = saved;
        if (rc != 0) record_ = InPlaceCopy{};
    }
    copy_ = record_.Copy;
    if (copy_.empty() || !fl::FileExists(copy_)) {
        copy_.clear();
        // A cancel (the tray's Close, a termination signal) ends the cycle as asked for.
        // One message: the engine's own refusals in their words, anything else as a failed decode.
        if (rc != 0 && rc != ECANCELED && CancelFlag == 0 && !gTermRequested)
            Tell(run::MessageEntryOf(rc) >= 0 ? FailureText(file_, rc)
                                              : LangText(130).arg(Quoted(Q(file_)), Q(fl::SystemMessage(rc))),
                 true);
        return InPlaceOutcome::DecodeFailed;
    }
    before_ = Take(copy_);

    // Opening: the default application of the copy's type, as our own child.
    QStringList argv;
    QString error;
    bool launched = DefaultOpenCommand(Q(copy_), argv, &error);
    if (launched) {
        std::vector<std::string> args;
        for (const QString& a : argv) args.push_back(a.toStdString());
        if (const int rc = program_.Start(args, fl::FolderOf(copy_))) {
            launched = false;
            error = Q(fl::SystemMessage(rc));
        }
    }
    CancelFlag = 0;

    handedOver_ = false;
    if (launched) WaitForProgram();
    if (!WaitEnded() && (!launched || handedOver_)) {
        const QString name = Quoted(FileNamePart(copy_));
        WaitForConfirm(
            launched
                ? LangText(109).arg(name) + QLatin1Char('\n') + LangText(110).arg(LangText(57))
                : LangText(111).arg(name, error) + QLatin1Char('\n') + LangText(112) +
                      QLatin1Char('\n') + Q(copy_) + QLatin1Char('\n') +
                      LangText(113).arg(LangText(57)));
    }
    if (!gTermRequested) WaitForRelease();
    if (standInForTray_) ShowStandIn(QString(), false);
    else HideStandIn();
    return Finish();
}

InPlaceOutcome OpenInPlaceCycle::Finish() {
    SetPhase(InPlacePhase::Finishing);
    ClearTaskbarProgress();
    if (!fl::FileExists(copy_)) {
        DiscardPlainCopy(record_);
        return InPlaceOutcome::CopyGone;
    }
    const Fingerprint after = Take(copy_);
    // Anything that cannot be read back counts as a change: an edit is never wiped unseen.
    const bool changed = !before_.ok || !after.ok || before_.digest != after.digest ||
                         before_.size != after.size || before_.mtimeSec != after.mtimeSec ||
                         before_.mtimeNsec != after.mtimeNsec;
    if (!changed) {
        DiscardPlainCopy(record_);
        if (fl::FileExists(copy_))
            Tell(LangText(114) + QLatin1Char('\n') + Q(copy_), true);
        return InPlaceOutcome::Unchanged;
    }
    return WriteBack();
}

InPlaceOutcome OpenInPlaceCycle::KeepPlain(const QString& reason) {
    QString text = LangText(115).arg(Quoted(Q(file_)));
    if (!reason.isEmpty()) text += QLatin1Char('\n') + reason;
    text += QLatin1Char('\n') + LangText(116) + QLatin1Char('\n') + Q(copy_);
    Tell(text, true);
    return InPlaceOutcome::KeptPlain;
}

InPlaceOutcome OpenInPlaceCycle::WriteBack() {
    // A Close confirmed during the wait leaves the copy as the question announced.
    if (CancelFlag != 0) return KeepPlain(QString());

    // The changes are encoded and put in the protected file's place in one step; the copy is
    // wiped once the protected file holds them.
    std::string keptAt;
    const int rc = ProtectCopyBack(record_, &keptAt);
    const bool cancelled = CancelFlag != 0;
    CancelFlag = 0;
    QCoreApplication::processEvents();
    if (cancelled && rc != 0) return KeepPlain(QString());
    if (rc != 0 && fl::FileExists(copy_)) return KeepPlain(FailureText(file_, rc));
    // Another program's file took the name during the step: the changes, protected, wait beside
    // it under the name said here.
    if (rc == run::KeptBesideCode && !keptAt.empty()) Tell(FailureText(keptAt, rc), true);
    if (fl::FileExists(copy_))
        Tell(LangText(119).arg(Quoted(Q(file_))) + QLatin1Char('\n') + Q(copy_), true);
    return InPlaceOutcome::Encoded;
}
