// The update service's reply: the version text is the reply without blanks and control
// characters at its ends, and versions compare by a * 10^9 + b * 10^6 + c * 10^3 + d of
// their parts. The input's first line is our own version, the rest is the reply.
#include <QByteArray>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/update/UpdateCheck.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::Text(data, size);
    const size_t nl = text.find('\n');
    const std::string own = text.substr(0, nl);
    const QByteArray reply = nl == std::string::npos ? QByteArray() : QByteArray::fromStdString(text.substr(nl + 1));

    const std::string version = TrimReply(reply);
    FUZZ_CHECK(version.empty() || (uint8_t(version.front()) > ' ' && uint8_t(version.back()) > ' '),
               "blanks left at an end: " + version);
    FUZZ_CHECK(reply.toStdString().find(version) != std::string::npos, "not a part of the reply");
    FUZZ_CHECK(TrimReply(QByteArray::fromStdString(version)) == version, "trimmed twice differs");

    const int older = IsOlderVersion(own, version);
    FUZZ_CHECK(older == (Value(own) < Value(version) ? 1 : 0), own + " / " + version);
    FUZZ_CHECK(!(older && IsOlderVersion(version, own)), "older both ways: " + own + " / " + version);
    FUZZ_CHECK(IsOlderVersion(version, version) == 0, "older than itself: " + version);
    return 0;
}
