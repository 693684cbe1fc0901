#include "app/update/UpdateTransfer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include <openssl/crypto.h>

namespace {

// A chunk-size line with its extensions.
constexpr qint64 kChunkLineLimit = 1024;
// How often the deadline, the idle time and the rate are looked at.
constexpr int kTickMs = 100;

std::string g_interruptMessage;
std::function<void(const std::string&)>* g_runningAbort = nullptr;

// The server's own words as they may be shown: printable ASCII without markup, cut short.
std::string ShownText(const QByteArray& text) {
    std::string out;
    for (const char c : text.left(80))
        if (c >= ' ' && c < 127 && c != '<' && c != '>' && c != '&') out += c;
    return out;
}

// Reads an HTTP/1.1 reply as it arrives: the head line by line within its limit, then the
// body by Content-Length, by chunks, or up to the end of the connection, within its limit.
class ReplyReader {
public:
    ReplyReader(qint64 bodyLimit, std::string tooLarge,
                const std::function<std::string(const char*, size_t)>& sink)
        : bodyLimit_(bodyLimit), tooLarge_(std::move(tooLarge)), sink_(sink) {}

    bool Done() const { return state_ == State::Done; }

    // The next bytes of the reply; returns an error text when the reply must be refused.
    std::string Feed(const char* p, size_t n) {
        const char* end = p + n;
        while (p < end && state_ != State::Done) {
            std::string error;
            switch (state_) {
            case State::StatusLine:
            case State::Header:
            case State::Trailer:
                if (!TakeLine(p, end, UpdateReplyHeadLimit - headBytes_, error)) break;
                error = state_ == State::Trailer ? TrailerLine() : HeadLine();
                break;
            case State::ChunkSize:
                if (!TakeLine(p, end, kChunkLineLimit, error)) break;
                error = ChunkSizeLine();
                break;
            case State::ChunkEnd:
                if (!TakeLine(p, end, kChunkLineLimit, error)) break;
                if (!line_.isEmpty()) error = "The update service's reply is malformed";
                line_.clear();
                state_ = State::ChunkSize;
                break;
            case State::Length:
            case State::ChunkData:
            case State::UntilClose: {
                size_t take = size_t(end - p);
                if (state_ != State::UntilClose && qint64(take) > remaining_) take = size_t(remaining_);
                error = Body(p, take);
                p += take;
                if (state_ != State::UntilClose && (remaining_ -= qint64(take)) == 0)
                    state_ = state_ == State::Length ? State::Done : State::ChunkEnd;
                break;
            }
            case State::Done:
                break;
            }
            if (!error.empty()) return error;
        }
        return {};
    }

    // The server closed the connection: an error text unless the reply is complete.
    std::string AtClose() {
        if (state_ == State::UntilClose) state_ = State::Done;
        if (state_ == State::Done) return {};
        if (state_ == State::StatusLine && headBytes_ == 0 && line_.isEmpty())
            return "No HTTP answer from the update service";
        return "The connection to the update service closed before the reply was complete";
    }

private:
    enum class State { StatusLine, Header, Length, ChunkSize, ChunkData, ChunkEnd, Trailer,
                       UntilClose, Done };

    // Collects one line (without its CR LF) into line_; true when it is complete. A line
    // longer than room is an error.
    bool TakeLine(const char*& p, const char* end, qint64 room, std::string& error) {
        const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
        const char* stop = nl ? nl : end;
        if (line_.size() + (stop - p) > room) {
            error = state_ == State::ChunkSize || state_ == State::ChunkEnd
                        ? "The update service's reply is malformed"
                        : "The update service's reply header is too long";
            return false;
        }
        line_.append(p, stop - p);
        p = nl ? nl + 1 : end;
        if (!nl) return false;
        if (state_ != State::ChunkSize && state_ != State::ChunkEnd)
            headBytes_ += line_.size() + 1;
        if (line_.endsWith('\r')) line_.chop(1);
        return true;
    }

    std::string HeadLine() {
        const QByteArray line = std::exchange(line_, QByteArray());
        if (state_ == State::StatusLine) {
            // "HTTP/1.x NNN reason"
            if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
                return "No HTTP answer from the update service";
            bool ok = false;
            status_ = line.mid(9, 3).toInt(&ok);
            if (!ok || status_ < 100 || (line.size() > 12 && line[12] != ' '))
                return "No HTTP answer from the update service";
            reason_ = line.mid(13);
            state_ = State::Header;
            return {};
        }
        if (!line.isEmpty()) {
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) return {};  // a folded or broken line carries nothing we use
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length") {
                if (!contentLength_.isEmpty() && contentLength_ != value) lengthConflict_ = true;
                contentLength_ = value;
            } else if (name == "transfer-encoding") {
                transferEncoding_ += (transferEncoding_.isEmpty() ? "" : ",") + value.toLower();
            }
            return {};
        }
        // The end of the head.
        if (status_ < 200 && status_ != 101) {  // an interim answer; the real one follows
            *this = ReplyReader(bodyLimit_, tooLarge_, sink_, headBytes_);
            return {};
        }
        if (status_ < 200 || status_ > 299)
            return "HTTP/1.1 " + std::to_string(status_) + " " + ShownText(reason_);
        if (!transferEncoding_.isEmpty()) {
            if (transferEncoding_ != "chunked")
                return "The update service's reply uses an unknown transfer coding";
            state_ = State::ChunkSize;
            return {};
        }
        if (contentLength_.isEmpty()) {
            state_ = State::UntilClose;
            return {};
        }
        bool ok = !lengthConflict_ && contentLength_.size() <= 18;
        for (const char c : contentLength_) ok = ok && c >= '0' && c <= '9';
        const qint64 length = ok ? contentLength_.toLongLong(&ok) : 0;
        if (!ok) return "The update service's reply has a malformed length";
        if (length > bodyLimit_) return tooLarge_;
        remaining_ = length;
        state_ = length == 0 ? State::Done : State::Length;
        return {};
    }

    std::string ChunkSizeLine() {
        QByteArray size = std::exchange(line_, QByteArray());
        if (const qsizetype semi = size.indexOf(';'); semi >= 0) size.truncate(semi);
        size = size.trimmed();
        bool ok = !size.isEmpty() && size.size() <= 15;
        for (const char c : size) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
        const qint64 length = ok ? size.toLongLong(&ok, 16) : 0;
        if (!ok) return "The update service's reply is malformed";
        if (length == 0) {
            state_ = State::Trailer;
            return {};
        }
        if (length > bodyLimit_ - bodyBytes_) return tooLarge_;
        remaining_ = length;
        state_ = State::ChunkData;
        return {};
    }

    std::string TrailerLine() {
        if (std::exchange(line_, QByteArray()).isEmpty()) state_ = State::Done;
        return {};
    }

    std::string Body(const char* p, size_t n) {
        if (n == 0) return {};
        if (qint64(n) > bodyLimit_ - bodyBytes_) return tooLarge_;
        bodyBytes_ += qint64(n);
        return sink_(p, n);
    }

    ReplyReader(qint64 bodyLimit, std::string tooLarge,
                const std::function<std::string(const char*, size_t)>& sink, qint64 headBytes)
        : ReplyReader(bodyLimit, std::move(tooLarge), sink) {
        headBytes_ = headBytes;
    }

    qint64 bodyLimit_;
    std::string tooLarge_;
    std::function<std::string(const char*, size_t)> sink_;
    State state_ = State::StatusLine;
    QByteArray line_;
    qint64 headBytes_ = 0;  // of all heads so far, interim answers included
    int status_ = 0;
    QByteArray reason_, contentLength_, transferEncoding_;
    bool lengthConflict_ = false;
    qint64 remaining_ = 0;  // of the body or of the chunk
    qint64 bodyBytes_ = 0;
};

QByteArray RequestBytes(const UpdateRequest& rq) {
    QByteArray host = rq.url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = "[" + host + "]";
    const int port = rq.url.port(443);
    if (port != 443) host += ":" + QByteArray::number(port);
    QByteArray target = rq.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty()) target = "/";
    QByteArray out = rq.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : rq.headers) out += name + ": " + value + "\r\n";
    if (!rq.body.isEmpty() || rq.method == "POST")
        out += "Content-Length: " + QByteArray::number(rq.body.size()) + "\r\n";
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
    if (!rq.extraCaCertificates.isEmpty())
        ssl.setCaCertificates(QSslConfiguration::systemCaCertificates() + rq.extraCaCertificates);
    socket.setSslConfiguration(ssl);

    ReplyReader reader(rq.bodyLimit, rq.tooLarge.toStdString(), sink);
    QByteArray request = RequestBytes(rq);
    std::string failure;
    bool finished = false;
    std::function<void(const std::string&)> fail = [&](const std::string& why) {
        if (finished) return;
        finished = true;
        failure = why.empty() ? std::string("The update request failed") : why;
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
    auto drain = [&] {
        char buf[16 * 1024];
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
                         if (error == QAbstractSocket::RemoteHostClosedError && socket.isEncrypted())
                             closed();
                         else
                             fail(socket.errorString().toStdString());
                     });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 elapsed = started.elapsed();
        if ((rq.deadlineMs > 0 && elapsed >= rq.deadlineMs) ||
            (rq.idleMs > 0 && lastByte.elapsed() >= rq.idleMs))
            fail(where.toStdString() + ": no answer from the update service in time");
        else if (rq.minRate > 0 && elapsed >= rq.rateGraceMs && received * 1000 < rq.minRate * elapsed)
            fail(where.toStdString() + ": the transfer was slower than " +
                 std::to_string(rq.minRate / 1024) + " KiB/s");
    });
    tick.start(kTickMs);

    g_runningAbort = &fail;
    socket.connectToHostEncrypted(rq.url.host(), quint16(rq.url.port(443)));
    if (!finished) loop.exec();
    g_runningAbort = nullptr;
    // The loop also ends when the program is asked to quit meanwhile.
    if (!finished) fail("The update check was interrupted");
    tick.stop();
    QObject::disconnect(&socket, nullptr, nullptr, nullptr);
    socket.abort();
    // The version request carries the sign key.
    if (!request.isEmpty()) OPENSSL_cleanse(request.data(), size_t(request.size()));
    if (!failure.empty()) throw std::runtime_error(failure);
}

void InterruptUpdateTransfer(const std::string& message) {
    g_interruptMessage = message.empty() ? std::string("The update check was interrupted") : message;
    if (g_runningAbort) (*g_runningAbort)(g_interruptMessage);
}

void ClearUpdateTransferInterrupt() { g_interruptMessage.clear(); }
