#pragma once
// Keys, signatures, certificates and a small HTTPS server for the update tests. The server
// listens on 127.0.0.1 only, speaks just enough HTTP/1.1 for one request per connection, and
// records what it was sent.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vctest {

inline std::string BioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

// A key pair: "ED25519", "RSA" or "EC" (P-256).
struct KeyPair {
    EVP_PKEY* key = nullptr;
    explicit KeyPair(const char* type) {
        if (std::string(type) == "RSA")
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
        else if (std::string(type) == "EC")
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        else
            key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
        if (!key) throw std::runtime_error("key generation failed");
    }
    ~KeyPair() { EVP_PKEY_free(key); }
    KeyPair(const KeyPair&) = delete;
    KeyPair& operator=(const KeyPair&) = delete;

    std::string PublicPem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, key);
        return BioText(bio);
    }
    std::string PrivatePem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        return BioText(bio);
    }
    // Detached signature of data: Ed25519 over the bytes, the others over their SHA-256.
    std::string Sign(const std::string& data) const {
        const bool pure = EVP_PKEY_get_base_id(key) == EVP_PKEY_ED25519;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t len = 0;
        std::string sig;
        if (EVP_DigestSignInit(ctx, nullptr, pure ? nullptr : EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size()) == 1) {
            sig.resize(len);
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(data.data()), data.size());
            sig.resize(len);
        }
        EVP_MD_CTX_free(ctx);
        if (sig.empty()) throw std::runtime_error("signing failed");
        return sig;
    }
};

// A certificate (PEM) for subject, signed by issuer (self-signed without one). A CA gets
// basic constraints CA:TRUE; a server certificate gets subjectAltName san (for example
// "IP:127.0.0.1" or "DNS:other.example").
inline std::string MakeCertificate(const KeyPair& subjectKey, const std::string& commonName,
                                   bool ca, const std::string& san, X509* issuer,
                                   const KeyPair* issuerKey, X509** keep = nullptr) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, subjectKey.key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    if (ca) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "CA:FALSE");
        add(NID_ext_key_usage, "serverAuth");
        add(NID_subject_alt_name, san.c_str());
    }
    X509_sign(cert, (issuerKey ? issuerKey : &subjectKey)->key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    if (keep)
        *keep = cert;
    else
        X509_free(cert);
    return BioText(bio);
}

// A test CA and server certificates it issued.
struct TestPki {
    KeyPair caKey{"EC"};
    X509* caCert = nullptr;
    std::string caPem;
    KeyPair serverKey{"EC"};
    TestPki() { caPem = MakeCertificate(caKey, "Veltrocase test CA", true, {}, nullptr, nullptr, &caCert); }
    ~TestPki() { X509_free(caCert); }
    std::string ServerCertificate(const std::string& san) const {
        return MakeCertificate(serverKey, "update test server", false, san, caCert, &caKey);
    }
    QSslCertificate Ca() const { return QSslCertificate(QByteArray::fromStdString(caPem)); }
    QSslKey ServerKey() const {
        return QSslKey(QByteArray::fromStdString(serverKey.PrivatePem()), QSsl::Ec);
    }
};

// One request the server received.
struct Request {
    QByteArray method, path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// What the server answers for a path. With truncate, the reply announces its full length but
// the connection is closed after the first 10 bytes of the body; with silent, nothing is sent.
struct Answer {
    Answer(int status_ = 200, QByteArray body_ = {}, bool truncate_ = false, bool silent_ = false,
           QByteArray reason_ = {})
        : status(status_), body(std::move(body_)), truncate(truncate_), silent(silent_),
          reason(std::move(reason_)) {}
    int status;
    QByteArray body;
    bool truncate;
    bool silent;
    QByteArray reason;  // of the status line; "OK" or "Failed" when empty
};

class HttpsServer : public QTcpServer {
public:
    HttpsServer(const std::string& certificatePem, const QSslKey& key,
                QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater)
        : certificate_(QByteArray::fromStdString(certificatePem)), key_(key), protocol_(protocol) {
        if (!listen(QHostAddress::LocalHost)) throw std::runtime_error("cannot listen");
    }
    ~HttpsServer() override {
        for (QSslSocket* s : sockets_) delete s;
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(serverPort()); }

    QMap<QByteArray, Answer> answers;  // by path
    std::vector<Request> requests;
    int connections = 0;
    int encryptedConnections = 0;
    // Called when a request has arrived, before it is answered.
    std::function<void(const Request&)> onRequest;

protected:
    void incomingConnection(qintptr descriptor) override {
        ++connections;
        auto* socket = new QSslSocket;
        sockets_.push_back(socket);
        socket->setSocketDescriptor(descriptor);
        socket->setLocalCertificate(certificate_);
        socket->setPrivateKey(key_);
        socket->setProtocol(protocol_);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { ++encryptedConnections; });
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            Request r;
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
            }
            const qsizetype length = r.headers.value("content-length", "0").toLongLong();
            if (buffer->size() < end + 4 + length) return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            requests.push_back(r);
            if (onRequest) onRequest(r);
            const Answer a = answers.value(r.path, Answer{404, "not here"});
            if (a.silent) return;
            const QByteArray reason =
                !a.reason.isEmpty() ? a.reason : QByteArray(a.status == 200 ? "OK" : "Failed");
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(a.status) + " " + reason +
                               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               QByteArray::number(a.body.size()) + "\r\nConnection: close\r\n\r\n";
            reply += a.truncate ? a.body.left(10) : a.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate certificate_;
    QSslKey key_;
    QSsl::SslProtocol protocol_;
    std::vector<QSslSocket*> sockets_;
};

// A server on 127.0.0.1 that runs in threads of its own with blocking sockets, for replies
// that push: each request's path picks a script that writes the reply. A write waits until
// the client has read enough, so the server sends as fast as the client takes and its own
// memory stays small however much it sends.
class PushServer {
public:
    // What a script writes to. Send returns false once the client is gone (or the server
    // stops); Pause waits without holding anything up.
    class Connection {
    public:
        Connection(SSL* ssl, const std::atomic<bool>& stop) : ssl_(ssl), stop_(stop) {}
        bool Send(const std::string& bytes) {
            if (bytes.empty()) return !stop_;
            for (;;) {
                if (stop_) return false;
                const int n = SSL_write(ssl_, bytes.data(), int(bytes.size()));
                if (n > 0) return true;
                const int e = SSL_get_error(ssl_, n);
                if (e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_WANT_READ) return false;
            }
        }
        void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
        bool Stopped() const { return stop_; }

    private:
        SSL* ssl_;
        const std::atomic<bool>& stop_;
    };
    using Script = std::function<void(Connection&)>;

    PushServer(const std::string& certificatePem, const std::string& keyPem) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        BIO* cb = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
        X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
        BIO_free(cb);
        BIO* kb = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
        const bool ok = cert && key && SSL_CTX_use_certificate(ctx_, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(ctx_, key) == 1;
        X509_free(cert);
        EVP_PKEY_free(key);
        if (!ok) throw std::runtime_error("server certificate");
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listen_, 16) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { Accept(); });
    }
    ~PushServer() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::thread& t : workers_) t.join();
        close(listen_);
        SSL_CTX_free(ctx_);
    }
    PushServer(const PushServer&) = delete;
    PushServer& operator=(const PushServer&) = delete;

    std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
    // Set before the first request.
    void On(const std::string& path, Script script) { scripts_[path] = std::move(script); }
    // Requests whose head has arrived.
    std::atomic<int> requests{0};

    // A reply head with the given status and header lines.
    static std::string Head(const std::string& fields = {}, int status = 200) {
        return "HTTP/1.1 " + std::to_string(status) + " OK\r\n" + fields + "Connection: close\r\n\r\n";
    }
    // A complete small reply.
    static Script Reply(const std::string& body) {
        return [body](Connection& c) {
            c.Send(Head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
        };
    }
    // head, then unit again and again (in blocks of about 64 KiB) until the client goes.
    static Script Endless(const std::string& head, const std::string& unit) {
        return [head, unit](Connection& c) {
            std::string block;
            while (block.size() < 64 * 1024) block += unit;
            if (!c.Send(head)) return;
            while (c.Send(block)) {
            }
        };
    }
    // head, then one byte every ms milliseconds until the client goes or 20 s have passed
    // (so that a client without a deadline sees the reply end instead of waiting forever).
    static Script Drip(const std::string& head, int ms) {
        return [head, ms](Connection& c) {
            if (!c.Send(head)) return;
            for (int waited = 0; waited < 20000; waited += ms) {
                c.Pause(ms);
                if (!c.Send("x")) return;
            }
        };
    }
    // Takes the request and never answers.
    static Script Silent() {
        return [](Connection& c) {
            while (!c.Stopped()) c.Pause(20);
        };
    }

private:
    void Accept() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.emplace_back([this, fd] { Serve(fd); });
        }
    }
    void Serve(int fd) {
        // Short socket time limits let every blocking call look at stop_ now and then.
        timeval tv{0, 100 * 1000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        int rc;
        while ((rc = SSL_accept(ssl)) != 1 && !stop_) {
            const int e = SSL_get_error(ssl, rc);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) break;
        }
        std::string request;
        size_t headEnd = std::string::npos;
        char buf[4096];
        while (rc == 1 && !stop_) {
            if (headEnd != std::string::npos) {
                const size_t lengthAt = request.find("\r\nContent-Length: ");
                const size_t length =
                    lengthAt == std::string::npos || lengthAt > headEnd ? 0 : std::stoul(request.substr(lengthAt + 18));
                if (request.size() >= headEnd + 4 + length) break;
            }
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n > 0) {
                request.append(buf, size_t(n));
                headEnd = request.find("\r\n\r\n");
                continue;
            }
            const int e = SSL_get_error(ssl, n);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) rc = 0;
        }
        if (rc == 1 && !stop_) {
            ++requests;
            const size_t sp = request.find(' ');
            const std::string path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            Connection c(ssl, stop_);
            const auto it = scripts_.find(path);
            if (it != scripts_.end()) it->second(c);
            else c.Send(Head("Content-Length: 0\r\n", 404));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        close(fd);
    }

    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::map<std::string, Script> scripts_;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// Resident memory of this process from /proc/self/status, in KiB: "VmRSS" now, "VmHWM" the
// peak since the last ResetPeakMemory.
inline long MemoryKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}
inline void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vctest
