/*
 * Asks the update service for its newest version and, when that is higher than AppVersion, fetches
 * the installer and its detached signature, then starts it elevated. The version request posts the
 * sign key as a form and wipes the copied key and the body afterwards. The installer is written
 * through an exclusively created, locked descriptor in the work folder and checked against the
 * publisher key through that descriptor. It is then handed on as an UpdateInstaller that owns the
 * descriptor. Starting makes a sealed copy, checks the copy again and runs that copy. g_checking
 * stops a second check from starting while one runs, and the ForTesting setters replace the key,
 * the timeouts and the size limit.
 */
#include "app/update/UpdateCheck.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "app/config/AppGlobals.h"
#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "app/update/UpdateSettings.h"
#include "app/update/UpdateTransfer.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "platform/desktop/CodeSignature.h"
#include "platform/desktop/Elevation.h"

// Each version request sets this to the trimmed reply, whether or not that reply is newer.
std::string ServerVersion;

const char* const UpdateListPath = "/qmxexplorer/UpdateListQmxExplorer.php";
const char* const UpdateInstallerPath = "/qmxexplorer/Veltrocase_Setup.exe";
const char* const InstallerFileName = "Veltrocase_Setup.run";

namespace {

const char* const kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
// Built on first use; each request copies the list as it stands when the request is made.
QList<QSslCertificate>& ExtraCaCertificates() {
    static QList<QSslCertificate> list;
    return list;
}

std::string& PublisherKeyOverride() {
    static std::string pem;
    return pem;
}

// Zero means the built-in timeout and installer limit apply.
int g_timeoutOverride = 0;
qint64 g_installerLimitOverride = 0;
bool g_checking = false;

// Marks a check as running for its lifetime; a second check meanwhile does not nest.
struct CheckRunning {
    CheckRunning() { g_checking = true; }
    ~CheckRunning() { g_checking = false; }
    CheckRunning(const CheckRunning&) = delete;
    CheckRunning& operator=(const CheckRunning&) = delete;
};

int RequestDeadline() { return g_timeoutOverride > 0 ? g_timeoutOverride : UpdateRequestDeadlineMs; }

// A signed decimal 64-bit number, or 0 when the text is not one.
int64_t PartValue(const std::string& s) {
    size_t i = 0;
    bool negative = false;
    // Examples: "42" gives 42 and "-7" gives -7; "", "+", "4a" and anything beyond the 64-bit
    // range give 0. A negative value may reach INT64_MAX + 1, so INT64_MIN parses.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    uint64_t v = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        const uint64_t digit = uint64_t(s[i] - '0');
        // Checked before multiplying, so v * 10 + digit never exceeds limit.
        if (v > (limit - digit) / 10) return 0;
        v = v * 10 + digit;
    }
    return negative ? int64_t(0 - v) : int64_t(v);
}

// a * 10^9 + b * 10^6 + c * 10^3 + d; sums wrap like 64-bit machine arithmetic.
int64_t VersionValue(const std::string& text) {
    uint64_t v = 0;
    int64_t w = 1000000000;
    std::string rest = text;
    for (size_t dot; (dot = rest.find('.')) != std::string::npos;) {
        // The sum is kept unsigned so that overflow wraps instead of being undefined.
        v += uint64_t(PartValue(rest.substr(0, dot))) * uint64_t(w);
        rest.erase(0, dot + 1);
        w /= 1000;
    }
    v += uint64_t(PartValue(rest)) * uint64_t(w);
    return int64_t(v);
}

UpdateRequest MakeRequest(const QUrl& url, qint64 limit) {
    UpdateRequest request;
    request.url = url;
    request.headers = {{"Accept", kAccept}, {"User-Agent", kUserAgent}};
    request.bodyLimit = limit;
    request.deadlineMs = RequestDeadline();
    request.extraCaCertificates = ExtraCaCertificates();
    return request;
}

std::string NotAHostName(const std::string& host) {
    return LangText(160).arg(QString::fromStdString(host)).toStdString();
}

// Refusing spaces, control characters, DEL, '/', '\\', '?', '#' and '@' keeps the setting from
// adding a path, query, fragment or user part. StrictMode parsing and the empty-host test catch
// the rest, and both raise text 160 naming the host.
QUrl ServiceUrl(const std::string& host, const char* path) {
    // The host setting names a host (and port), nothing more.
    for (const char c : host)
        if (c <= ' ' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == 127)
            throw std::runtime_error(NotAHostName(host));
    const QUrl url(QStringLiteral("https://") + QString::fromStdString(host) +
                       QString::fromLatin1(path),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw std::runtime_error(NotAHostName(host));
    return url;
}

// A small reply into memory.
QByteArray FetchSmall(const UpdateRequest& request) {
    QByteArray body;
    // The sink appends each chunk and returns empty text, which Download's sink also returns when
    // a write succeeds.
    RunUpdateRequest(request, [&](const char* data, size_t size) -> std::string {
        body.append(data, qsizetype(size));
        return {};
    });
    return body;
}

// The multipart/form-data body with the one field "sign" = key, and its content type.
QByteArray SignForm(const QByteArray& key, QByteArray& contentType) {
    // The boundary ends in two random 64-bit numbers in hexadecimal, making it unlikely to occur
    // inside the key.
    const QByteArray boundary =
        "boundary_.oOo._" + QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
        QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    contentType = "multipart/form-data; boundary=\"" + boundary + "\"";
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"sign\"\r\n\r\n" + key +
           "\r\n--" + boundary + "--\r\n";
}

void Cleanse(QByteArray& bytes) {
    // OPENSSL_cleanse overwrites the bytes in a way the compiler does not optimise away.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

int WriteAll(int fd, const char* data, size_t size) {
    // Loops over partial writes and retries after EINTR; it returns 0, or the errno of the write
    // that failed.
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// Removes path while it still names the file open as fd.
int UnlinkWhileItNames(int fd, const std::string& path) {
    struct stat held {}, now {};
    if (fstat(fd, &held) != 0) return errno;
    // Compares device and inode of the open file with what the name now leads to, without
    // following a link. A missing name or a different file is left alone and counts as success.
    if (lstat(path.c_str(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) return 0;
    return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes the entry under path unless it is a regular file that a running check holds
// locked: a link or anything else goes by its name, a regular file only while the name still
// leads to the file that was found unlocked.
int RemoveUnheldInstaller(const std::string& path) {
    // With O_NOFOLLOW a link fails to open and falls to the plain unlink below, so the link itself
    // goes, never its target. O_NONBLOCK keeps the open from waiting on a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    struct stat held {};
    int rc = 0;
    if (fstat(fd, &held) != 0)
        rc = errno;
    else if (S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0)
        rc = EBUSY;  // a running check's installer
    else
        rc = UnlinkWhileItNames(fd, path);
    // Closing also drops any lock this call took.
    close(fd);
    return rc;
}

// Creates path anew: an old entry of that name goes first, and the new file is made
// exclusively, never through a link, and held locked for as long as it is open.
int CreateDownloadFile(const std::string& path, int& fd) {
    // EBUSY is let through: the held file stays, and the O_EXCL create below then fails with
    // EEXIST.
    if (const int rc = RemoveUnheldInstaller(path); rc != 0 && rc != EBUSY) return rc;
    // O_EXCL with O_NOFOLLOW refuses any entry already under the name, a link included; mode 0600
    // leaves the file to its owner.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    // The lock marks the file as held for RemoveUnheldInstaller in another check; its result is
    // not checked.
    flock(fd, LOCK_EX | LOCK_NB);
    return 0;
}

// Language text entry (162 create, 163 write, 164 copy) with the path and the system's text.
std::runtime_error FileError(int entry, const std::string& path, int code) {
    return std::runtime_error(LangText(entry).arg(QString::fromStdString(path), SystemErrorText(code)).toStdString());
}

// The installer streamed into path; returns the open descriptor it was written through. On any
// failure the partial file is removed and the failure thrown.
int Download(const QUrl& url, const std::string& path) {
    int fd = -1;
    if (const int rc = CreateDownloadFile(path, fd)) throw FileError(162, path, rc);
    try {
        UpdateRequest request = MakeRequest(
            url, g_installerLimitOverride > 0 ? g_installerLimitOverride : UpdateInstallerLimit);
        request.tooLarge = LangText(159).toUtf8();
        // The whole-request deadline is set to 0, and idle, minimum-rate and rate-window settings
        // are given instead. A test timeout replaces both the idle time and the window.
        request.deadlineMs = 0;
        request.idleMs = g_timeoutOverride > 0 ? g_timeoutOverride : UpdateIdleTimeoutMs;
        request.minRate = UpdateMinDownloadRate;
        request.rateWindowMs = g_timeoutOverride > 0 ? g_timeoutOverride : UpdateRateWindowMs;
        RunUpdateRequest(request, [&](const char* data, size_t size) -> std::string {
            // A failed write is handed back to RunUpdateRequest as the text of entry 163.
            if (const int rc = WriteAll(fd, data, size)) return FileError(163, path, rc).what();
            return {};
        });
        // fsync pushes the data to disk before the signature is checked; its failure counts as a
        // write error.
        if (fsync(fd) != 0) throw FileError(163, path, errno);
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    // The descriptor stays open and locked, and the caller now owns it.
    return fd;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int IsOlderVersion(const std::string& Own, const std::string& Other) {
    return VersionValue(Own) < VersionValue(Other) ? 1 : 0;
}

// Every byte up to space, control characters included, is stripped from both ends; an all-blank
// reply gives an empty string.
std::string TrimReply(const QByteArray& reply) {
    qsizetype begin = 0, end = reply.size();
    while (begin < end && static_cast<unsigned char>(reply[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(reply[end - 1]) <= ' ') --end;
    return std::string(reply.constData() + begin, size_t(end - begin));
}

std::string PublisherPublicKey() {
    // A key set for testing replaces the built-in one; a resource that cannot be opened gives an
    // empty key.
    if (!PublisherKeyOverride().empty()) return PublisherKeyOverride();
    // Registers the resource bundle so its file can be opened by path.
    Q_INIT_RESOURCE(updatekey);
    QFile file(QStringLiteral(":/update/publisher.pem"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

void SetUpdateExtraCaCertificates(const QList<QSslCertificate>& certificates) {
    ExtraCaCertificates() = certificates;
}

void SetPublisherKeyForTesting(const std::string& pem) { PublisherKeyOverride() = pem; }

void SetUpdateTimeoutForTesting(int ms) { g_timeoutOverride = ms; }

void SetUpdateInstallerLimitForTesting(qint64 bytes) { g_installerLimitOverride = bytes; }

std::string ShownVersion(const std::string& text) {
    std::string out, rest = text;
    for (int part = 0; part < 4; ++part) {
        const size_t dot = rest.find('.');
        out += (part ? "." : "") + std::to_string(PartValue(rest.substr(0, dot)));
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
    return out;
}

UpdateInstaller::UpdateInstaller(std::string path, int fd, std::string signature)
    : path_(std::move(path)), fd_(fd), signature_(std::move(signature)) {}

UpdateInstaller::~UpdateInstaller() {
    if (fd_ >= 0) close(fd_);
}

UpdateInstaller::UpdateInstaller(UpdateInstaller&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)),
      signature_(std::move(other.signature_)) {}

// Closes its own descriptor before taking the other's; the moved-from side keeps -1, so only one
// object ever closes it.
UpdateInstaller& UpdateInstaller::operator=(UpdateInstaller&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        signature_ = std::move(other.signature_);
    }
    return *this;
}

bool RequestUpdateVersion() {
    // A running check or an unset host gives false without any request. A malformed host throws
    // here, before the running mark is set.
    if (g_checking) return false;
    const UpdateSettings settings = ReadUpdateSettings();
    if (settings.UpdateServiceHost.empty()) return false;
    const QUrl listUrl = ServiceUrl(settings.UpdateServiceHost, UpdateListPath);
    const CheckRunning running;

    // The update list, one form field "sign" carrying the key.
    QByteArray key(settings.UpdateSignKey.data(), qsizetype(settings.UpdateSignKey.size()));
    UpdateRequest request = MakeRequest(listUrl, UpdateVersionReplyLimit);
    request.method = "POST";
    QByteArray contentType;
    request.body = SignForm(key, contentType);
    Cleanse(key);
    request.headers.append({"Content-Type", contentType});
    QByteArray reply;
    try {
        reply = FetchSmall(request);
    } catch (...) {
        Cleanse(request.body);
        throw;
    }
    Cleanse(request.body);
    ServerVersion = TrimReply(reply);
    // True only when the value of the own version is below the server's.
    return IsOlderVersion(AppVersion, ServerVersion) == 1;
}

UpdateInstaller DownloadUpdateInstaller() {
    // A running check or an unset host gives an empty installer.
    if (g_checking) return {};
    const UpdateSettings settings = ReadUpdateSettings();
    if (settings.UpdateServiceHost.empty()) return {};
    const QUrl installerUrl = ServiceUrl(settings.UpdateServiceHost, UpdateInstallerPath);
    const CheckRunning running;

    // The installer into the private work folder, then its detached signature.
    if (WorkFolder.empty()) throw std::runtime_error(LangTextUtf8(161));
    const std::string path = AddBackslash(WorkFolder) + InstallerFileName;
    const int fd = Download(installerUrl, path);
    QByteArray signature;
    try {
        QUrl sigUrl = installerUrl;
        // The signature is fetched from the installer's URL path with ".sig" appended.
        sigUrl.setPath(installerUrl.path() + QStringLiteral(".sig"));
        signature = FetchSmall(MakeRequest(sigUrl, UpdateSignatureLimit));
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    // Checked through the descriptor it was written through, whatever the name holds now.
    if (VerifyDetachedSignature(fd, signature.toStdString(), PublisherPublicKey()) != 0) {
        close(fd);
        unlink(path.c_str());
        throw std::runtime_error(LangTextUtf8(139));
    }
    return UpdateInstaller(path, fd, signature.toStdString());
}

std::string CheckForUpdate() {
    if (!RequestUpdateVersion()) return {};
    // The UpdateInstaller here is a temporary, so its descriptor is closed and its lock released
    // when this statement ends. Only the path survives, and it is empty when there is no newer
    // version.
    return DownloadUpdateInstaller().Path();
}

int StartUpdateInstaller(const UpdateInstaller& installer, const std::function<void()>& idle) {
    // An installer without a file throws text 165.
    if (!installer) throw std::runtime_error(LangTextUtf8(165));
    int sealed = -1;
    if (const int rc = SealedCopy(installer.Descriptor(), "Veltrocase_Setup", sealed))
        throw FileError(164, installer.Path(), rc);
    // The sealed copy is checked again against the stored signature, so the bytes that run are the
    // bytes that were checked; a mismatch throws text 166.
    if (VerifyDetachedSignature(sealed, installer.Signature(), PublisherPublicKey()) != 0) {
        close(sealed);
        throw std::runtime_error(LangText(166).arg(QString::fromStdString(installer.Path())).toStdString());
    }
    // The child inherits the sealed copy under the same number, so the path names it there
    // too; the kernel opens it when the launcher replaces itself with the installer.
    const std::string program = "/proc/self/fd/" + std::to_string(sealed);
    // The working folder passed on is the installer's folder with its trailing slash, or empty
    // when the path has no slash.
    const size_t slash = installer.Path().rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : installer.Path().substr(0, slash + 1);
    const int rc = StartElevated(program, folder, idle, ElevationPromptTimeoutMs, sealed);
    // The sealed descriptor is closed here whatever StartElevated returned.
    close(sealed);
    return rc;
}

bool IsRegularUpdateFile(const std::string& path) { return IsRegularFile(path); }

std::string UpdateStartFailureText(int code) {
    switch (code) {
    case ElevationDismissedCode: return LangTextUtf8(167);
    case ElevationNotRunCode: return LangTextUtf8(168);
    case ETIMEDOUT: return LangTextUtf8(169);
    default: return LangText(170).arg(SystemErrorText(code)).toStdString();
    }
}

void RemoveUpdateInstaller(const UpdateInstaller& installer) {
    // The file is removed only while the path still names the installer's open file.
    if (installer) UnlinkWhileItNames(installer.Descriptor(), installer.Path());
}

void RemoveLeftoverUpdateInstaller() {
    if (WorkFolder.empty()) return;
    // A file that a running check holds locked is kept.
    RemoveUnheldInstaller(AddBackslash(WorkFolder) + InstallerFileName);
}

// Interrupting and cancelling differ only in the language text handed to the transfer.
void InterruptUpdateCheck() { InterruptUpdateTransfer(LangTextUtf8(147)); }

void CancelUpdateCheck() { InterruptUpdateTransfer(LangTextUtf8(148)); }

void ClearUpdateInterrupt() { ClearUpdateTransferInterrupt(); }
