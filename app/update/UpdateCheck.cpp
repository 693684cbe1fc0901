#include "app/update/UpdateCheck.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QHttpMultiPart>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "app/config/AppGlobals.h"
#include "app/batch/ErrorReporter.h"
#include "app/config/LangTable.h"
#include "app/update/UpdateSettings.h"
#include "engine/FileHelpers.h"
#include "engine/Hooks.h"
#include "platform/desktop/CodeSignature.h"
#include "platform/desktop/Elevation.h"

std::string ServerVersion;

const char* const UpdateListPath = "/qmxexplorer/UpdateListQmxExplorer.php";
const char* const UpdateInstallerPath = "/qmxexplorer/Veltrocase_Setup.exe";
const char* const InstallerFileName = "Veltrocase_Setup.run";

namespace {

const char* const kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char* const kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
// Replies read into memory (the version text, the signature) are small.
constexpr qint64 kSmallReplyLimit = 64 * 1024;
// The installer is written to disk; anything larger than this is not an installer of ours.
constexpr qint64 kInstallerLimit = qint64(2) * 1024 * 1024 * 1024;

QList<QSslCertificate>& ExtraCaCertificates() {
    static QList<QSslCertificate> list;
    return list;
}

std::string& PublisherKeyOverride() {
    static std::string pem;
    return pem;
}

int g_timeoutOverride = 0;
bool g_checking = false;
// The window closed while a request ran: the running request is cut short.
bool g_interrupted = false;
QPointer<QNetworkReply> g_runningReply;

// A signed decimal 64-bit number, or 0 when the text is not one.
int64_t PartValue(const std::string& s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    uint64_t v = 0;
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        const uint64_t digit = uint64_t(s[i] - '0');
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
        v += uint64_t(PartValue(rest.substr(0, dot))) * uint64_t(w);
        rest.erase(0, dot + 1);
        w /= 1000;
    }
    v += uint64_t(PartValue(rest)) * uint64_t(w);
    return int64_t(v);
}

QNetworkRequest MakeRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setRawHeader("Accept", kAccept);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kUserAgent));
    // A redirect is an answer of its own, never followed to another place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(g_timeoutOverride > 0 ? g_timeoutOverride : UpdateTransferTimeoutMs);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);  // the chain and the host name
    if (!ExtraCaCertificates().isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + ExtraCaCertificates());
    request.setSslConfiguration(ssl);
    return request;
}

QUrl ServiceUrl(const std::string& host, const char* path) {
    // The host setting names a host (and port), nothing more.
    for (const char c : host)
        if (c <= ' ' || c == '/' || c == '\\' || c == '?' || c == '#' || c == '@' || c == 127)
            throw std::runtime_error("The update service host is not a host name: " + host);
    const QUrl url(QStringLiteral("https://") + QString::fromStdString(host) +
                       QString::fromLatin1(path),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw std::runtime_error("The update service host is not a host name: " + host);
    return url;
}

// The server's own words as they may be shown: printable ASCII without markup, cut short.
std::string ShownText(const QByteArray& text) {
    std::string out;
    for (const char c : text.left(80))
        if (c >= ' ' && c < 127 && c != '<' && c != '>' && c != '&') out += c;
    return out;
}

// Runs reply to its end with events processed meanwhile; each arriving block goes to sink,
// which returns an error text to stop the transfer. Throws the failure of the request.
void RunReply(QNetworkReply* reply, const std::function<std::string(const QByteArray&)>& sink) {
    std::string sinkError;
    g_runningReply = reply;
    if (g_interrupted) reply->abort();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        if (!sinkError.empty()) return;
        const QByteArray block = reply->readAll();
        sinkError = sink(block);
        if (!sinkError.empty()) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    // The loop also ends when the program is asked to quit meanwhile.
    if (!reply->isFinished()) reply->abort();
    g_runningReply = nullptr;
    if (g_interrupted) sinkError = "The update check was interrupted";
    if (sinkError.empty() && reply->bytesAvailable() > 0) sinkError = sink(reply->readAll());
    if (!sinkError.empty()) throw std::runtime_error(sinkError);
    // An HTTP error status is reported as the status line.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && (status < 200 || status > 299)) {
        throw std::runtime_error("HTTP/1.1 " + std::to_string(status) + " " +
                                 ShownText(reply->attribute(
                                     QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
    }
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw std::runtime_error(reply->url().toString().toStdString() +
                                 ": no answer from the update service in time");
    if (reply->error() != QNetworkReply::NoError)
        throw std::runtime_error(reply->errorString().toStdString());
    if (status == 0) throw std::runtime_error("No HTTP answer from the update service");
}

// A small reply into memory.
QByteArray FetchSmall(QNetworkReply* reply) {
    std::unique_ptr<QNetworkReply> owner(reply);
    QByteArray body;
    RunReply(reply, [&](const QByteArray& block) -> std::string {
        if (body.size() + block.size() > kSmallReplyLimit)
            return "The update service's reply is too long";
        body += block;
        return {};
    });
    return body;
}

int WriteAll(int fd, const char* data, size_t size) {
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

// Creates path anew: an old entry of that name goes first, and the new file is made
// exclusively, never through a link.
int CreateDownloadFile(const std::string& path, int& fd) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd < 0 ? errno : 0;
}

std::runtime_error FileError(const std::string& what, const std::string& path, int code) {
    return std::runtime_error(what + " " + path + ": " + SystemErrorText(code).toStdString());
}

// The installer streamed into path; on any failure the partial file is removed and the
// failure thrown.
void Download(QNetworkAccessManager& nam, const QUrl& url, const std::string& path) {
    int fd = -1;
    if (const int rc = CreateDownloadFile(path, fd)) throw FileError("Cannot create", path, rc);
    qint64 written = 0;
    try {
        std::unique_ptr<QNetworkReply> reply(nam.get(MakeRequest(url)));
        RunReply(reply.get(), [&](const QByteArray& block) -> std::string {
            if (written + block.size() > kInstallerLimit) return "The installer is too large";
            if (const int rc = WriteAll(fd, block.constData(), size_t(block.size())))
                return FileError("Cannot write", path, rc).what();
            written += block.size();
            return {};
        });
        if (fsync(fd) != 0) throw FileError("Cannot write", path, errno);
        const int rc = close(fd) == 0 ? 0 : errno;
        fd = -1;
        if (rc != 0) throw FileError("Cannot write", path, rc);
    } catch (...) {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
        throw;
    }
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

int IsOlderVersion(const std::string& Own, const std::string& Other) {
    return VersionValue(Own) < VersionValue(Other) ? 1 : 0;
}

std::string TrimReply(const QByteArray& reply) {
    qsizetype begin = 0, end = reply.size();
    while (begin < end && static_cast<unsigned char>(reply[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(reply[end - 1]) <= ' ') --end;
    return std::string(reply.constData() + begin, size_t(end - begin));
}

std::string PublisherPublicKey() {
    if (!PublisherKeyOverride().empty()) return PublisherKeyOverride();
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

std::string CheckForUpdate() {
    // Events are processed while a request runs; a second showing meanwhile does not nest.
    if (g_checking) return {};
    const UpdateSettings settings = ReadUpdateSettings();
    if (settings.UpdateServiceHost.empty()) return {};
    const QUrl listUrl = ServiceUrl(settings.UpdateServiceHost, UpdateListPath);
    const QUrl installerUrl = ServiceUrl(settings.UpdateServiceHost, UpdateInstallerPath);
    g_checking = true;
    struct Done {
        ~Done() { g_checking = false; }
    } done;

    QNetworkAccessManager nam;
    nam.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    // Step 1: the update list, one form field "sign" carrying the key.
    QByteArray key(settings.UpdateSignKey.data(), qsizetype(settings.UpdateSignKey.size()));
    QByteArray reply;
    try {
        auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart field;
        field.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QByteArray("form-data; name=\"sign\""));
        field.setBody(key);
        body->append(field);
        field = QHttpPart();
        QNetworkReply* post = nam.post(MakeRequest(listUrl), body);
        body->setParent(post);  // released with the reply
        reply = FetchSmall(post);
    } catch (...) {
        if (!key.isEmpty()) OPENSSL_cleanse(key.data(), size_t(key.size()));
        throw;
    }
    if (!key.isEmpty()) OPENSSL_cleanse(key.data(), size_t(key.size()));
    ServerVersion = TrimReply(reply);
    if (IsOlderVersion(AppVersion, ServerVersion) != 1) return {};

    // Step 2: the installer into the private work folder, then its detached signature.
    if (WorkFolder.empty()) throw std::runtime_error("No work folder for the update download");
    const std::string path = AddBackslash(WorkFolder) + InstallerFileName;
    Download(nam, installerUrl, path);
    QByteArray signature;
    try {
        QUrl sigUrl = installerUrl;
        sigUrl.setPath(installerUrl.path() + QStringLiteral(".sig"));
        signature = FetchSmall(nam.get(MakeRequest(sigUrl)));
    } catch (...) {
        unlink(path.c_str());
        throw;
    }
    if (!IsRegularFile(path) ||
        VerifyDetachedSignature(path, signature.toStdString(), PublisherPublicKey()) != 0) {
        unlink(path.c_str());
        return {};
    }
    return path;
}

bool IsRegularUpdateFile(const std::string& path) { return IsRegularFile(path); }

void InterruptUpdateCheck() {
    g_interrupted = true;
    if (g_runningReply) g_runningReply->abort();
}

void ClearUpdateInterrupt() { g_interrupted = false; }
