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
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace vctest
