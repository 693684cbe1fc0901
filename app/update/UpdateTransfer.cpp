/*
 * Runs one HTTPS request on a QSslSocket inside a local event loop and blocks until it ends. The
 * request is written once TLS is up, arriving bytes go to an UpdateReplyReader whose sink takes
 * the body, and a timer checks the deadline, the idle time and the rate every 100 ms. Every ending
 * goes through fail or complete, which set finished, so only the first one counts. Two globals
 * serve InterruptUpdateTransfer: the stored message refuses new requests until cleared, and the
 * pointer to the running fail ends the current one.
 */
#include "app/update/UpdateTransfer.h"

#include "app/update/UpdateReply.h"

#include "app/config/LangTable.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <deque>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>

namespace {

// How often the deadline, the idle time and the rate are looked at.
constexpr int kTickMs = 100;

std::string g_interruptMessage;
std::function<void(const std::string&)>* g_runningAbort = nullptr;

QByteArray RequestBytes(const UpdateRequest& rq) {
    QByteArray host = rq.url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal is bracketed and the port added only when not 443: host ::1 on port 8443
    // gives "Host: [::1]:8443".
    if (host.contains(':')) host = "[" + host + "]";
    const int port = rq.url.port(443);
    if (port != 443) host += ":" + QByteArray::number(port);
    QByteArray target = rq.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray out = rq.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : rq.headers) out += name + ": " + value + "\r\n";
    // A POST always carries a length, even "Content-Length: 0", so the server never waits for a
    // body.
    if (!rq.body.isEmpty() || rq.method == "POST")
        out += "Content-Length: " + QByteArray::number(rq.body.size()) + "\r\n";
    // The server closes after one reply, which is what ends a body that has no length.
    out += "Connection: close\r\n\r\n";
    out += rq.body;
    return out;
}

}  // namespace

void RunUpdateRequest(const UpdateRequest& rq,
                      const std::function<std::string(const char*, size_t)>& sink) {
    if (!g_interruptMessage.empty()) throw std::runtime_error(g_interruptMessage);
    const QString where = rq.url.toString();

    QEventLoop loop;
    QSslSocket socket;
    socket.setReadBufferSize(UpdateReadBufferSize);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setProtocol(QSsl::TlsV1_2OrLater);
    ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);  // the chain and the host name
    // The extra certificates are added to the system roots, not put in their place.
    if (!rq.extraCaCertificates.isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + rq.extraCaCertificates);
    socket.setSslConfiguration(ssl);

    UpdateReplyReader reader(rq.bodyLimit, rq.tooLarge.isEmpty() ? LangTextUtf8(158) : rq.tooLarge.toStdString(),
                             sink);
    QByteArray request = RequestBytes(rq);
    std::string failure;
    bool finished = false;
    std::function<void(const std::string&)> fail = [&](const std::string& why) {
        if (finished) return;
        finished = true;
        failure = why.empty() ? LangTextUtf8(146) : why;
        socket.abort();
        loop.quit();
    };
    auto complete = [&] {
        if (finished) return;
        finished = true;
        loop.quit();
    };
    QElapsedTimer started, lastByte;
    started.start();
    lastByte.start();
    qint64 received = 0;
    // What had arrived by each tick, as (ms since the start, bytes): the oldest entry kept is
    // the newest one at least rateWindowMs old, so the bytes of the last window are known.
    std::deque<std::pair<qint64, qint64>> arrived{{0, 0}};
    auto drain = [&] {
        char buf[16 * 1024];
        // Once finished, nothing more is fed, so bytes after a failure or a complete reply reach
        // neither the reader nor the sink.
        while (!finished && socket.bytesAvailable() > 0) {
            const qint64 n = socket.read(buf, sizeof buf);
            if (n <= 0) break;
            received += n;
            lastByte.restart();
            const std::string error = reader.Feed(buf, size_t(n));
            if (!error.empty()) fail(error);
            else if (reader.Done()) complete();
        }
    };
    auto closed = [&] {
        drain();
        if (finished) return;
        const std::string error = reader.AtClose();
        if (error.empty()) complete();
        else fail(error);
    };
    QObject::connect(&socket, &QSslSocket::encrypted, &loop, [&] { socket.write(request); });
    QObject::connect(&socket, &QIODevice::readyRead, &loop, drain);
    QObject::connect(&socket, &QAbstractSocket::disconnected, &loop, closed);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) {
                         // A close by the server after TLS is up ends the reply like a disconnect;
                         // before that it fails the request. The finished flag keeps a second
                         // close from counting.
                         if (error == QAbstractSocket::RemoteHostClosedError && socket.isEncrypted())
                             closed();
                         else
                             fail(socket.errorString().toStdString());
                     });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 elapsed = started.elapsed();
        // A limit of 0 turns that check off.
        if ((rq.deadlineMs > 0 && elapsed >= rq.deadlineMs) ||
            (rq.idleMs > 0 && lastByte.elapsed() >= rq.idleMs))
            fail(LangText(149).arg(where).toStdString());
        if (finished || rq.minRate <= 0) return;
        arrived.emplace_back(elapsed, received);
        while (arrived.size() > 1 && arrived[1].first <= elapsed - rq.rateWindowMs) arrived.pop_front();
        // With a 30000 ms window and 32768 bytes per second, at least 32768 * 30000 / 1000 =
        // 983040 bytes must have arrived since the front entry.
        if (elapsed >= rq.rateWindowMs &&
            (received - arrived.front().second) * 1000 < rq.minRate * qint64(rq.rateWindowMs))
            fail(LangText(150).arg(where, QString::number(rq.minRate / 1024)).toStdString());
    });
    tick.start(kTickMs);

    // The pointer is set only while the loop runs, so an interrupt between requests only stores
    // its message.
    g_runningAbort = &fail;
    socket.connectToHostEncrypted(rq.url.host(), quint16(rq.url.port(443)));
    if (!finished) loop.exec();
    g_runningAbort = nullptr;
    // The loop also ends when the program is asked to quit meanwhile.
    if (!finished) fail(LangTextUtf8(147));
    tick.stop();
    // Cut before abort, so the signals that abort raises reach no handler.
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    socket.abort();
    // The version request carries the sign key.
    if (!request.isEmpty()) OPENSSL_cleanse(request.data(), size_t(request.size()));
    if (!failure.empty()) throw std::runtime_error(failure);
}

void InterruptUpdateTransfer(const std::string& message) {
    // With no request running, the message waits and refuses the next request at its start.
    g_interruptMessage = message.empty() ? LangTextUtf8(147) : message;
    if (g_runningAbort) (*g_runningAbort)(g_interruptMessage);
}

void ClearUpdateTransferInterrupt() { g_interruptMessage.clear(); }
