/*
 * Tells a file again after a remount, working on open descriptors. RenumbersFiles reads the file
 * system kind through fstatfs, unless a test override is set in the function-local value.
 * ContentFingerprint reads with pread, so the file position does not move, and builds a text from
 * the file's size, its modification time and a SHA-256 of its head. FingerprintShape checks that a
 * stored text has that exact shape. HoldsProtectedFile compares the file's first bytes with the
 * signature.
 */
#include "engine/FileIdentity.h"

#include <linux/magic.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/ProtectedFile.h"
#include "platform/file/FileLayer.h"

namespace run {

namespace {

// Not every kernel header names these two.
constexpr unsigned long ExFatKind = 0x2011BAB0UL;
constexpr unsigned long FuseKind = 0x65735546UL;

// A function-local static, so the -1 that means no override is in place before the first call,
// whatever order statics are initialised in.
int& Override() {
    static int answer = -1;
    return answer;
}

constexpr size_t PrintedBytes = 64 * 1024;

}  // namespace

bool RenumbersFiles(int fd) {
    // Any value of 0 or more answers without asking the file system, and only 1 means yes.
    if (Override() >= 0) return Override() == 1;
    struct statfs fs {};
    // A descriptor whose fstatfs fails counts as one on a file system that keeps its numbers.
    if (::fstatfs(fd, &fs) != 0) return false;
    const unsigned long kind = static_cast<unsigned long>(fs.f_type);
    return kind == MSDOS_SUPER_MAGIC || kind == ExFatKind || kind == FuseKind;
}

void SetRenumbersFilesOverride(int answer) { Override() = answer; }

std::string ContentFingerprint(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::vector<unsigned char> head(PrintedBytes);
    size_t got = 0;
    // pread may return fewer bytes than asked for, so it is called again until the buffer is full
    // or it returns 0 at end of file.
    while (got < head.size()) {
        const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, off_t(got));
        if (n < 0) return {};
        if (n == 0) break;
        got += size_t(n);
    }
    // A 10-byte file must give exactly 10 bytes, and a 1 MiB file exactly 65536. Any other count
    // means the size changed between fstat and the reads.
    if (got != std::min(head.size(), size_t(st.st_size))) return {};  // changed while it was read
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), head.data(), got) != 1 || EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 ||
        length != 32)
        return {};
    // The nanoseconds are not zero-padded: size 12, 5 s and 7 ns give "12:5.7:" before the hex
    // digits.
    std::string text = std::to_string(uint64_t(st.st_size)) + ":" + std::to_string(int64_t(st.st_mtim.tv_sec)) + "." +
                       std::to_string(int64_t(st.st_mtim.tv_nsec)) + ":";
    for (unsigned int i = 0; i < length; ++i) {
        char hex[3];
        // Each digest byte becomes two lowercase hex digits, so the 32 bytes give 64.
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        text += hex;
    }
    return text;
}

bool FingerprintShape(const std::string& text) {
    const size_t first = text.find(':'), last = text.rfind(':');
    // The text needs two distinct colons, a size that is not empty, and exactly 64 characters
    // after the last colon.
    if (first == std::string::npos || first == last || first == 0 || text.size() - last - 1 != 64) return false;
    const std::string time = text.substr(first + 1, last - first - 1);
    const size_t dot = time.find('.');
    auto digits = [](const std::string& s, bool sign) {
        // A leading '-' is allowed only in the seconds, and "-" on its own fails because at least
        // one digit must follow it.
        const size_t from = sign && !s.empty() && s[0] == '-' ? 1 : 0;
        return s.size() > from && s.size() <= 20 &&
               std::all_of(s.begin() + long(from), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // "12:5.7:" followed by 64 lowercase hex digits passes. "12:5:…" fails because it has no dot,
    // and uppercase hex fails.
    return digits(text.substr(0, first), false) && dot != std::string::npos && digits(time.substr(0, dot), true) &&
           digits(time.substr(dot + 1), false) &&
           std::all_of(text.begin() + long(last + 1), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool HoldsProtectedFile(int fd) {
    int64_t size = 0;
    char head[FileSignatureLength];
    // The size is checked first, so a file shorter than a header is refused without being read. A
    // short pread also gives false.
    return fl::FstatSize(fd, size) == 0 && size >= ProtectedHeaderLength &&
           ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head) &&
           std::equal(head, head + FileSignatureLength, FileSignature);
}

}  // namespace run
