// The update service's reply: the version text is the reply without blanks and control
// characters at its ends, and versions compare by a * 10^9 + b * 10^6 + c * 10^3 + d of
// their parts. The input's first line is our own version, the rest is the reply, read both
// as the version text itself and as the bytes of an HTTP reply whose body is the version
// text. The HTTP reading is the same whole and byte by byte, its body stays within its limit,
// and its limits are exact: with the head limit set to the bytes of the head it took (and the
// trailer limit to those of the trailer) it reads alike, with one byte less it refuses.
#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/update/UpdateCheck.h"
#include "app/update/UpdateReply.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// A part as a signed decimal 64-bit number (the C library reads it), else 0.
int64_t Part(const std::string& s) {
    size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return 0;
    for (size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return 0;
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return errno == 0 ? v : 0;
}

int64_t Value(const std::string& text) {
    static const uint64_t weights[] = {1000000000, 1000000, 1000, 1};
    uint64_t sum = 0;
    size_t index = 0, start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (index < 4) sum += uint64_t(Part(part)) * weights[index];
        ++index;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return int64_t(sum);
}

void CheckVersion(const std::string& own, const QByteArray& reply) {
    const std::string version = TrimReply(reply);
    FUZZ_CHECK(version.empty() || (uint8_t(version.front()) > ' ' && uint8_t(version.back()) > ' '),
               "blanks left at an end: " + version);
    FUZZ_CHECK(reply.toStdString().find(version) != std::string::npos, "not a part of the reply");
    FUZZ_CHECK(TrimReply(QByteArray::fromStdString(version)) == version, "trimmed twice differs");

    const int older = IsOlderVersion(own, version);
    FUZZ_CHECK(older == (Value(own) < Value(version) ? 1 : 0), own + " / " + version);
    FUZZ_CHECK(!(older && IsOlderVersion(version, own)), "older both ways: " + own + " / " + version);
    FUZZ_CHECK(IsOlderVersion(version, version) == 0, "older than itself: " + version);
}

struct Reading {
    std::string error, body;
    bool done = false, headTaken = false;
    qint64 headBytes = 0, trailerBytes = 0;
    // Alike: the same outcome, and the same body when the reply was read (a refused body may
    // have been handed on in part, by as much as had arrived).
    bool operator==(const Reading& o) const {
        return error == o.error && done == o.done && headTaken == o.headTaken &&
               headBytes == o.headBytes && trailerBytes == o.trailerBytes &&
               (!error.empty() || body == o.body);
    }
};

constexpr qint64 kBodyLimit = UpdateVersionReplyLimit;

Reading Read(const std::string& reply, bool byteByByte, qint64 headLimit = UpdateReplyHeadLimit,
             qint64 trailerLimit = UpdateReplyTrailerLimit) {
    Reading r;
    UpdateReplyReader reader(kBodyLimit, "too long", [&](const char* p, size_t n) {
        r.body.append(p, n);
        return std::string();
    }, headLimit, trailerLimit);
    if (byteByByte) {
        for (size_t i = 0; i < reply.size() && r.error.empty(); ++i) r.error = reader.Feed(&reply[i], 1);
    } else {
        r.error = reader.Feed(reply.data(), reply.size());
    }
    if (r.error.empty()) r.error = reader.AtClose();
    r.done = reader.Done();
    r.headTaken = reader.HeadTaken();
    r.headBytes = reader.HeadBytes();
    r.trailerBytes = reader.TrailerBytes();
    return r;
}

void CheckHttp(const std::string& own, const std::string& reply) {
    const Reading whole = Read(reply, false);
    FUZZ_CHECK(Read(reply, true) == whole, "byte by byte differs: " + whole.error);
    FUZZ_CHECK(qint64(whole.body.size()) <= kBodyLimit, "body over its limit");
    FUZZ_CHECK(whole.headBytes <= UpdateReplyHeadLimit, "head over its limit");
    FUZZ_CHECK(whole.trailerBytes <= UpdateReplyTrailerLimit, "trailer over its limit");
    if (whole.done) CheckVersion(own, QByteArray::fromStdString(whole.body));
    if (whole.headTaken) {
        FUZZ_CHECK(Read(reply, false, whole.headBytes) == whole, "head limit of its own size refuses");
        const Reading less = Read(reply, false, whole.headBytes - 1);
        FUZZ_CHECK(!less.headTaken && less.error.find("header is too long") != std::string::npos,
                   "head limit one byte short: " + less.error);
    }
    if (whole.trailerBytes > 0 && whole.done) {
        FUZZ_CHECK(Read(reply, false, UpdateReplyHeadLimit, whole.trailerBytes) == whole,
                   "trailer limit of its own size refuses");
        const Reading less = Read(reply, false, UpdateReplyHeadLimit, whole.trailerBytes - 1);
        FUZZ_CHECK(!less.done && less.error.find("trailer is too long") != std::string::npos,
                   "trailer limit one byte short: " + less.error);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    const size_t nl = text.find('\n');
    const std::string own = text.substr(0, nl);
    const std::string reply = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    CheckVersion(own, QByteArray::fromStdString(reply));
    CheckHttp(own, reply);
    return 0;
}
