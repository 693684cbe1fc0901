#pragma once
// Reads an HTTP/1.1 reply as it arrives, in pieces of any size: the head line by line within
// its limit, then the body by Content-Length, by chunks, or up to the end of the connection,
// within its limit, each block of the body handed to a sink.
//
// The head is every byte up to and including the LF of the empty line that ends it: the
// status line, the header fields and that empty line, each with its line end. The heads of
// interim answers (1xx) that come before the real one count towards the same limit. The
// trailer section of a chunked body (its fields and the empty line after them) is bounded
// on its own and never counts towards the head.
#include <QByteArray>

#include <functional>
#include <string>

// Largest reply head accepted, interim heads included.
constexpr qint64 UpdateReplyHeadLimit = 16 * 1024;
// Largest trailer section of a chunked reply accepted.
constexpr qint64 UpdateReplyTrailerLimit = 16 * 1024;

class UpdateReplyReader {
public:
    using Sink = std::function<std::string(const char*, size_t)>;

    UpdateReplyReader(qint64 bodyLimit, std::string tooLarge, Sink sink,
                      qint64 headLimit = UpdateReplyHeadLimit,
                      qint64 trailerLimit = UpdateReplyTrailerLimit);

    // The next bytes of the reply; returns an error text when the reply must be refused (the
    // sink's own error text included). Bytes after the end of a complete reply are ignored.
    std::string Feed(const char* p, size_t n);
    // The server closed the connection: an error text unless the reply is complete.
    std::string AtClose();

    bool Done() const { return state_ == State::Done; }
    // True once the head of the real answer has been taken (its status may still be refused).
    bool HeadTaken() const { return headTaken_; }
    // Bytes of the heads taken so far, interim ones included, and of the trailer section.
    qint64 HeadBytes() const { return headBytes_; }
    qint64 TrailerBytes() const { return trailerBytes_; }

private:
    enum class State { StatusLine, Header, Length, ChunkSize, ChunkData, ChunkEnd, Trailer,
                       UntilClose, Done };

    bool TakeLine(const char*& p, const char* end, qint64 room, std::string& error);
    std::string HeadLine();
    std::string ChunkSizeLine();
    std::string TrailerLine();
    std::string Body(const char* p, size_t n);
    // Starts over for the answer after an interim one, keeping the bytes counted.
    void NextAnswer();

    qint64 bodyLimit_;
    std::string tooLarge_;
    Sink sink_;
    qint64 headLimit_;
    qint64 trailerLimit_;
    State state_ = State::StatusLine;
    QByteArray line_;
    qint64 headBytes_ = 0;     // of all heads so far, interim answers included
    qint64 trailerBytes_ = 0;  // of the trailer section
    bool headTaken_ = false;
    int status_ = 0;
    QByteArray reason_, contentLength_, transferEncoding_;
    bool lengthConflict_ = false;
    qint64 remaining_ = 0;  // of the body or of the chunk
    qint64 bodyBytes_ = 0;
};
