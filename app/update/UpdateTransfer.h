#pragma once
// One HTTPS request of the update check, bounded in memory and in time whatever the server
// sends. HTTP/1.1 over a TLS socket, one request per connection ("Connection: close"), no
// redirects followed, no compression asked for. The reply is read by UpdateReplyReader: its
// head within UpdateReplyHeadLimit bytes, a chunked body's trailer within
// UpdateReplyTrailerLimit, its body within the request's bodyLimit (a Content-Length above
// that is refused before the body is read). The socket's read buffer is small, so a server
// faster than the reader waits instead of filling memory.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <functional>
#include <string>
#include <utility>

// The socket's read buffer.
constexpr qint64 UpdateReadBufferSize = 16 * 1024;

struct UpdateRequest {
    QUrl url;  // https://host[:port]/path
    QByteArray method = "GET";
    QList<std::pair<QByteArray, QByteArray>> headers;  // besides Host, Content-Length, Connection
    QByteArray body;                                   // sent with its Content-Length when not empty
    qint64 bodyLimit = 0;                              // largest reply body accepted
    QByteArray tooLarge;  // the error for a larger one; empty: "The update service's reply is too long"
    int deadlineMs = 0;     // the whole request, from its start; 0: none
    int idleMs = 0;         // longest time without a byte from the server; 0: none
    qint64 minRate = 0;     // least bytes per second over the last rateWindowMs, 0: none,
    int rateWindowMs = 0;   // checked from rateWindowMs after the start on
    QList<QSslCertificate> extraCaCertificates;  // trusted besides the system's roots
};

// Runs request with events processed meanwhile; each block of the reply's body goes to sink,
// which returns an error text to stop the transfer. Throws std::runtime_error with the failure:
// the connection, name lookup, TLS or certificate failure, an HTTP status other than 2xx (as
// its status line), a reply that breaks the limits, a connection closed before the reply was
// complete, the deadline, a transfer below its minimum rate, a sink error, or an interruption
// by InterruptUpdateTransfer.
void RunUpdateRequest(const UpdateRequest& request,
                      const std::function<std::string(const char*, size_t)>& sink);

// Ends the running request at once as interrupted with message, and every request started
// until ClearUpdateTransferInterrupt.
void InterruptUpdateTransfer(const std::string& message);
void ClearUpdateTransferInterrupt();
