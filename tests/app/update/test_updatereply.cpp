// The reply reader's bounds are exact: a head of exactly its limit is read and one byte more
// is refused, counting every line end and the heads of interim answers; a chunked reply's
// trailer section has a bound of its own and does not count towards the head. Every reply
// reads alike whole and byte by byte.
#include "app/update/UpdateReply.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A head of exactly size bytes: the status line, fields, a filler field, the empty line.
std::string HeadOf(size_t size, const std::string& status = "HTTP/1.1 200 OK",
                   const std::string& fields = {}, const std::string& eol = "\r\n") {
    const std::string fixed = status + eol + fields + "X-Filler: " + eol + eol;
    return status + eol + fields + "X-Filler: " + std::string(size - fixed.size(), 'a') + eol + eol;
}

// A trailer section of exactly size bytes (its fields and the empty line).
std::string TrailerOf(size_t size) {
    const std::string fixed = "X-Trailer: \r\n\r\n";
    return "X-Trailer: " + std::string(size - fixed.size(), 't') + "\r\n\r\n";
}

struct Outcome {
    std::string error;  // of Feed, else of AtClose
    std::string body;
    bool done = false;
};

Outcome Read(const std::string& reply, bool byteByByte) {
    Outcome out;
    UpdateReplyReader reader(1024, "too long", [&](const char* p, size_t n) {
        out.body.append(p, n);
        return std::string();
    });
    if (byteByByte) {
        for (size_t i = 0; i < reply.size() && out.error.empty(); ++i) out.error = reader.Feed(&reply[i], 1);
    } else {
        out.error = reader.Feed(reply.data(), reply.size());
    }
    out.done = reader.Done();
    if (out.error.empty()) out.error = reader.AtClose();
    return out;
}

}  // namespace

TEST(UpdateReply, HeadAndTrailerLimitsAreExact) {
    const size_t head = size_t(UpdateReplyHeadLimit);
    const size_t trailer = size_t(UpdateReplyTrailerLimit);
    const std::string length = "Content-Length: 4\r\n";
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const std::string chunks = "4\r\nbody\r\n0\r\n";
    struct Case {
        const char* name;
        std::string reply;
        const char* error;  // empty: read whole, with the body "body"
    };
    const Case cases[] = {
        {"head of the limit", HeadOf(head, "HTTP/1.1 200 OK", length) + "body", ""},
        {"head one byte over", HeadOf(head + 1, "HTTP/1.1 200 OK", length) + "body", "header is too long"},
        {"LF line ends: head of the limit", HeadOf(head, "HTTP/1.1 200 OK", length, "\n") + "body", ""},
        {"LF line ends: one byte over", HeadOf(head + 1, "HTTP/1.1 200 OK", length, "\n") + "body",
         "header is too long"},
        {"interim head counts: together the limit",
         "HTTP/1.1 100 Continue\r\n\r\n" + HeadOf(head - 25, "HTTP/1.1 200 OK", length) + "body", ""},
        {"interim head counts: together one byte over",
         "HTTP/1.1 100 Continue\r\n\r\n" + HeadOf(head - 24, "HTTP/1.1 200 OK", length) + "body",
         "header is too long"},
        {"status line alone over the limit", "HTTP/1.1 200 " + std::string(head, 'a') + "\r\n\r\n",
         "header is too long"},
        {"chunked: head of the limit and a trailer", HeadOf(head, "HTTP/1.1 200 OK", chunked) + chunks +
         TrailerOf(8 * 1024), ""},
        {"chunked: trailer of its limit", HeadOf(200, "HTTP/1.1 200 OK", chunked) + chunks + TrailerOf(trailer),
         ""},
        {"chunked: trailer one byte over", HeadOf(200, "HTTP/1.1 200 OK", chunked) + chunks +
         TrailerOf(trailer + 1), "trailer is too long"},
        {"chunked: no trailer", HeadOf(200, "HTTP/1.1 200 OK", chunked) + chunks + "\r\n", ""},
    };
    for (const Case& c : cases) {
        for (const bool byteByByte : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (byteByByte ? ", byte by byte" : ", whole"));
            const Outcome out = Read(c.reply, byteByByte);
            if (*c.error) {
                EXPECT_NE(out.error.find(c.error), std::string::npos) << out.error;
                EXPECT_FALSE(out.done);
            } else {
                EXPECT_EQ(out.error, "");
                EXPECT_TRUE(out.done);
                EXPECT_EQ(out.body, "body");
            }
        }
    }
}
