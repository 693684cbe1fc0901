/*
 * Implements the reply reader as a state machine. Feed walks the bytes: in the head, trailer and
 * chunk-line states TakeLine gathers one line into line_ before HeadLine, TrailerLine or
 * ChunkSizeLine acts on it, while the body states pass bounded spans to Body and so to the sink.
 * HeadLine leads from the status line through the fields to a body state chosen by
 * Transfer-Encoding and Content-Length, or back to a status line after an interim answer. AtClose
 * judges whether the end of the connection completes the reply. Errors come back as text, and Feed
 * returns at the first one.
 */
#include "app/update/UpdateReply.h"

#include "app/config/LangTable.h"

#include <cctype>
#include <cstring>
#include <utility>

namespace {

// A chunk-size line with its extensions, and the line end after a chunk's data.
constexpr qint64 kChunkLineLimit = 1024;

// The reader's own refusals, in the language of the table.
std::string Malformed() { return LangTextUtf8(151); }
std::string NoHttpAnswer() { return LangTextUtf8(152); }

// The server's own words as they may be shown: printable ASCII without markup, cut short.
std::string ShownText(const QByteArray& text) {
    // Only the first 80 bytes are looked at, and markup characters are dropped, so a reason
    // "<b>Not Found</b>" shows as "bNot Found/b".
    std::string out;
    for (const char c : text.left(80))
        if (c >= ' ' && c < 127 && c != '<' && c != '>' && c != '&') out += c;
    return out;
}

}  // namespace

UpdateReplyReader::UpdateReplyReader(qint64 bodyLimit, std::string tooLarge, Sink sink,
                                     qint64 headLimit, qint64 trailerLimit)
    : bodyLimit_(bodyLimit), tooLarge_(std::move(tooLarge)), sink_(std::move(sink)),
      headLimit_(headLimit), trailerLimit_(trailerLimit) {}

std::string UpdateReplyReader::Feed(const char* p, size_t n) {
    const char* end = p + n;
    // A line state whose line is still incomplete leaves p at end, which ends the loop; once Done,
    // any bytes left are not read.
    while (p < end && state_ != State::Done) {
        std::string error;
        switch (state_) {
        case State::StatusLine:
        case State::Header:
            // The room is what the limit leaves after all earlier head lines, interim heads
            // included, so the limit bounds every head together, not each line.
            if (!TakeLine(p, end, headLimit_ - headBytes_, error)) break;
            error = HeadLine();
            break;
        case State::Trailer:
            if (!TakeLine(p, end, trailerLimit_ - trailerBytes_, error)) break;
            error = TrailerLine();
            break;
        case State::ChunkSize:
            // Chunk lines are bounded one by one and never count towards the head or the trailer.
            if (!TakeLine(p, end, kChunkLineLimit, error)) break;
            error = ChunkSizeLine();
            break;
        case State::ChunkEnd:
            if (!TakeLine(p, end, kChunkLineLimit, error)) break;
            // The line after a chunk's data must be empty (a bare CRLF or LF); any other content
            // is refused.
            if (!line_.isEmpty()) error = Malformed();
            line_.clear();
            state_ = State::ChunkSize;
            break;
        case State::Length:
        case State::ChunkData:
        case State::UntilClose: {
            // Length and chunk data take at most remaining_ bytes, so the next chunk line or extra
            // bytes never reach the sink: with 5 bytes remaining and 12 arriving, 5 go to Body and
            // the other 7 are read in the next pass.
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

std::string UpdateReplyReader::AtClose() {
    // A body that runs until close is complete when the close comes; any other unfinished state
    // means the reply was cut.
    if (state_ == State::UntilClose) state_ = State::Done;
    if (state_ == State::Done) return {};
    // Nothing at all arrived, not even after an interim answer (that would have counted head
    // bytes), so this is reported as no HTTP answer.
    if (state_ == State::StatusLine && headBytes_ == 0 && line_.isEmpty())
        return NoHttpAnswer();
    return LangTextUtf8(153);
}

// Collects one line into line_ (without its LF; a CR before it is dropped); true when it is
// complete. The line with its LF must fit into room bytes, so a line that cannot end within
// room is refused as soon as that shows.
bool UpdateReplyReader::TakeLine(const char*& p, const char* end, qint64 room, std::string& error) {
    const char* nl = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    const char* stop = nl ? nl : end;
    // The limit is checked before the LF is seen: with room 10, 4 bytes held and 6 more arriving
    // without LF, 4 + 6 + 1 = 11 exceeds 10 and the line is refused at once.
    if (line_.size() + (stop - p) + 1 > room) {
        error = state_ == State::ChunkSize || state_ == State::ChunkEnd ? Malformed()
                : state_ == State::Trailer                                ? LangTextUtf8(155)
                                                                          : LangTextUtf8(154);
        return false;
    }
    line_.append(p, stop - p);
    p = nl ? nl + 1 : end;
    if (!nl) return false;
    // Bytes are counted only for a complete line, CR and LF included, so a partial line is never
    // counted twice.
    if (state_ == State::Trailer)
        trailerBytes_ += line_.size() + 1;
    else if (state_ != State::ChunkSize && state_ != State::ChunkEnd)
        headBytes_ += line_.size() + 1;
    if (line_.endsWith('\r')) line_.chop(1);
    return true;
}

std::string UpdateReplyReader::HeadLine() {
    const QByteArray line = std::exchange(line_, QByteArray());
    if (state_ == State::StatusLine) {
        // "HTTP/1.x NNN reason"
        if (!line.startsWith("HTTP/1.") || line.size() < 12 || line[8] != ' ')
            return NoHttpAnswer();
        bool ok = false;
        status_ = line.mid(9, 3).toInt(&ok);
        if (!ok || status_ < 100 || (line.size() > 12 && line[12] != ' '))
            return NoHttpAnswer();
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
            // Repeats of the same Content-Length value pass; differing values are remembered and
            // refused once the head ends.
            if (!contentLength_.isEmpty() && contentLength_ != value) lengthConflict_ = true;
            contentLength_ = value;
        } else if (name == "transfer-encoding") {
            // All Transfer-Encoding fields are joined lowercased, so "gzip" followed by "chunked"
            // becomes "gzip,chunked" and is refused below; only a lone "chunked" is read.
            transferEncoding_ += (transferEncoding_.isEmpty() ? "" : ",") + value.toLower();
        }
        return {};
    }
    // The end of the head.
    if (status_ < 200 && status_ != 101) {  // an interim answer; the real one follows
        NextAnswer();
        return {};
    }
    headTaken_ = true;
    if (status_ < 200 || status_ > 299)
        return "HTTP/1.1 " + std::to_string(status_) + " " + ShownText(reason_);
    if (!transferEncoding_.isEmpty()) {
        if (transferEncoding_ != "chunked")
            return LangTextUtf8(156);
        state_ = State::ChunkSize;
        return {};
    }
    if (contentLength_.isEmpty()) {
        state_ = State::UntilClose;
        return {};
    }
    // Up to 18 decimal digits, no sign or blank, so the value fits in qint64: "+5" or "1e3" is
    // refused.
    bool ok = !lengthConflict_ && contentLength_.size() <= 18;
    for (const char c : contentLength_) ok = ok && c >= '0' && c <= '9';
    const qint64 length = ok ? contentLength_.toLongLong(&ok) : 0;
    if (!ok) return LangTextUtf8(157);
    if (length > bodyLimit_) return tooLarge_;
    remaining_ = length;
    state_ = length == 0 ? State::Done : State::Length;
    return {};
}

void UpdateReplyReader::NextAnswer() {
    state_ = State::StatusLine;
    status_ = 0;
    reason_.clear();
    contentLength_.clear();
    transferEncoding_.clear();
    lengthConflict_ = false;
}

std::string UpdateReplyReader::ChunkSizeLine() {
    QByteArray size = std::exchange(line_, QByteArray());
    // Chunk extensions after ";" are dropped: "1A;x=y" reads as 26 bytes.
    if (const qsizetype semi = size.indexOf(';'); semi >= 0) size.truncate(semi);
    size = size.trimmed();
    // At most 15 hex digits, so the size fits in 60 bits and the subtraction below cannot
    // overflow.
    bool ok = !size.isEmpty() && size.size() <= 15;
    for (const char c : size) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    const qint64 length = ok ? size.toLongLong(&ok, 16) : 0;
    if (!ok) return Malformed();
    if (length == 0) {
        state_ = State::Trailer;
        return {};
    }
    // The limit counts what earlier chunks delivered: with limit 100 and 80 bytes delivered, a
    // chunk of 0x20 (32) is refused before its data.
    if (length > bodyLimit_ - bodyBytes_) return tooLarge_;
    remaining_ = length;
    state_ = State::ChunkData;
    return {};
}

std::string UpdateReplyReader::TrailerLine() {
    // Trailer fields are ignored; the empty line after them completes the reply.
    if (std::exchange(line_, QByteArray()).isEmpty()) state_ = State::Done;
    return {};
}

std::string UpdateReplyReader::Body(const char* p, size_t n) {
    if (n == 0) return {};
    // This check is the only bound on a body read until close; the sink's own error text is passed
    // back unchanged.
    if (qint64(n) > bodyLimit_ - bodyBytes_) return tooLarge_;
    bodyBytes_ += qint64(n);
    return sink_(p, n);
}
