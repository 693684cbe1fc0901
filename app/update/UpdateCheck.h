#pragma once
// The update check of the explorer's start: the update service names its newest version in
// reply to a POST carrying the shared sign key; when that version is newer than ours, the
// installer and its detached signature are downloaded into the private work folder and the
// installer is offered only when the signature verifies against the publisher's key.
#include <QList>
#include <QSslCertificate>
#include <QByteArray>
#include <functional>
#include <string>

// The version text of the last update-list reply, trimmed; empty until a reply arrives.
extern std::string ServerVersion;

// Paths of the update service below the host.
extern const char* const UpdateListPath;       // "/qmxexplorer/UpdateListQmxExplorer.php"
extern const char* const UpdateInstallerPath;  // "/qmxexplorer/Veltrocase_Setup.exe"
// Name of the downloaded installer in the work folder.
extern const char* const InstallerFileName;
// Limits of the requests. The version request and the signature request each end with an
// error UpdateRequestDeadlineMs after their start. The installer download ends with an error
// when no byte arrived for UpdateIdleTimeoutMs, or when from UpdateRateWindowMs after its start
// on the last UpdateRateWindowMs brought less than UpdateMinDownloadRate bytes per second.
constexpr int UpdateRequestDeadlineMs = 30000;
constexpr int UpdateIdleTimeoutMs = 30000;
constexpr int UpdateRateWindowMs = 30000;
constexpr qint64 UpdateMinDownloadRate = 32 * 1024;
// Largest replies accepted: the version text, the signature, the installer.
constexpr qint64 UpdateVersionReplyLimit = 256;
constexpr qint64 UpdateSignatureLimit = 4096;
constexpr qint64 UpdateInstallerLimit = qint64(2) * 1024 * 1024 * 1024;

// 1 when the version text Own is older than Other, else 0. Each text reads as
// a * 10^9 + b * 10^6 + c * 10^3 + d of its "."-separated parts; a part that is not a
// signed decimal 64-bit number counts 0, a fifth part and later ones count nothing, and a
// part of 1000 or more carries into the next higher one.
int IsOlderVersion(const std::string& Own, const std::string& Other);

// The reply without its leading and trailing blanks and control characters.
std::string TrimReply(const QByteArray& reply);

// The version as the question shows it: the first four "."-separated parts of text read as
// IsOlderVersion reads them, joined by "." ("1.3" shows as 1.3.0.0). Never the server's text.
std::string ShownVersion(const std::string& text);

// A downloaded installer whose signature verified when the download ended: its path in the
// work folder, the descriptor it was written and checked through (kept open, so that the bytes
// that were checked stay reachable whatever happens to the name, and locked, so that no other
// instance takes the file for a leftover), and its signature.
class UpdateInstaller {
public:
    UpdateInstaller() = default;
    UpdateInstaller(std::string path, int fd, std::string signature);
    ~UpdateInstaller();
    UpdateInstaller(UpdateInstaller&& other) noexcept;
    UpdateInstaller& operator=(UpdateInstaller&& other) noexcept;
    UpdateInstaller(const UpdateInstaller&) = delete;
    UpdateInstaller& operator=(const UpdateInstaller&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int Descriptor() const { return fd_; }
    const std::string& Signature() const { return signature_; }

private:
    std::string path_;
    int fd_ = -1;
    std::string signature_;
};

// Step 1: asks the service for its newest version (ServerVersion := the trimmed reply).
// True when it is newer than AppVersion; false when no host is set (no request is made), when
// it is not newer, and while another check runs. Throws std::runtime_error with the message of
// a failed request (connection, name lookup, TLS or certificate, HTTP status, a reply over its
// limit, the deadline, a cancel).
bool RequestUpdateVersion();
// Step 2: downloads the installer and its signature into the work folder. Returns the
// installer when the signature verifies; an empty one when no host is set or another check
// runs. Throws std::runtime_error as step 1 does, for a download file that cannot be written,
// and with language text 139 for a signature that does not verify (the file is deleted); a
// download cut short leaves no file behind.
UpdateInstaller DownloadUpdateInstaller();
// Both steps: the path of a downloaded, verified installer, or empty; throws as they do.
std::string CheckForUpdate();

// Removes the installer's file from the work folder while its name still leads to the file it
// was written through (a file that another program put under the name stays). The offer
// removes it once the user has answered, whatever the answer.
void RemoveUpdateInstaller(const UpdateInstaller& installer);
// Removes an installer that a run which ended before its offer was over (killed, say) left in
// the work folder; one that a running check holds stays.
void RemoveLeftoverUpdateInstaller();

// Starts the installer elevated, with the work folder as its working folder: its bytes are
// copied from the kept descriptor into a sealed memory file, the signature is checked again
// over that copy, and that copy is what starts. Throws std::runtime_error when the copy cannot
// be made or no longer verifies (nothing is started); otherwise returns what StartElevated
// returns.
int StartUpdateInstaller(const UpdateInstaller& installer, const std::function<void()>& idle);

// What the status bar says when StartUpdateInstaller returned code (not 0): the password
// prompt dismissed, the launcher refused or could not run it, no answer in time, or the
// system's text of a failed spawn.
std::string UpdateStartFailureText(int code);

// True when path names a regular file (no link followed).
bool IsRegularUpdateFile(const std::string& path);

// Cuts the check short: the request running now, and every request started until
// ClearUpdateInterrupt, ends as interrupted (the window closed) or cancelled (the user's
// Cancel).
void InterruptUpdateCheck();
void CancelUpdateCheck();
void ClearUpdateInterrupt();

// The publisher's public key (PEM) fixed at build.
std::string PublisherPublicKey();

// --- for tests ---
// Certificates trusted besides the system's roots (a test CA); empty restores.
void SetUpdateExtraCaCertificates(const QList<QSslCertificate>& certificates);
// Another publisher key (PEM); empty restores the built-in one.
void SetPublisherKeyForTesting(const std::string& pem);
// Another request deadline, download idle time and rate window; 0 restores the defaults.
void SetUpdateTimeoutForTesting(int ms);
// Another installer limit; 0 restores UpdateInstallerLimit.
void SetUpdateInstallerLimitForTesting(qint64 bytes);
