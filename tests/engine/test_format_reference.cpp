// An independent, deliberately plain second implementation of the protected-file format
// (SHA-2 unit with its own final step, key texts, per-byte cipher, header block) and
// byte-for-byte comparisons of the engine against it. Files written by earlier versions of
// the program must keep decoding, so every byte of the format counts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdlib.h>
#include <time.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Cipher.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "engine/Random.h"
#include "engine/Sha2.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"
#include "tests/engine/EngineFixture.h"

namespace {

// ============================================================ the reference

namespace ref {

const std::string Signature =
    "Zandrovik qelvorbanuzxm -Every record beyond here stays sealed from strange readers, okay-";

// ------------------------------------------------------------ SHA-2 compressions

const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint64_t K512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc, 0x3956c25bf348b538,
    0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242, 0x12835b0145706fbe,
    0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2, 0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5, 0x983e5152ee66dfab,
    0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed,
    0x53380d139d95b3df, 0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8, 0x19a4c116b8d2d0c8, 0x1e376c085141ab53,
    0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373,
    0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b, 0xca273eceea26619c,
    0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba, 0x0a637dc5a2c898a6,
    0x113f9804bef90dae, 0x1b710b35131c471b, 0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

const uint32_t Iv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t Iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t Iv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                           0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
const uint64_t Iv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                           0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
const uint64_t Iv512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
                               0x0f6d2b697bd44da8, 0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
const uint64_t Iv512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151, 0x963877195940eabd,
                               0x96283ee2a88effe3, 0xbe5e1e2553863992, 0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

void Compress256(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
               uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = k + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + ((e & f) ^ (~e & g)) + K256[t] + w[t];
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

void Compress512(uint64_t h[8], const uint8_t* block) {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = 0;
        for (int i = 0; i < 8; ++i) w[t] = w[t] << 8 | block[8 * t + i];
    }
    for (int t = 16; t < 80; ++t) {
        uint64_t s0 = Rotr64(w[t - 15], 1) ^ Rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = Rotr64(w[t - 2], 19) ^ Rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 80; ++t) {
        uint64_t t1 = k + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) + ((e & f) ^ (~e & g)) + K512[t] + w[t];
        uint64_t t2 = (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// The whole byte stream that the unit's final step compresses for a message of n bytes:
// the message, P pad bytes (0x80 then zeros, P may be 0), on the 64-bit path 8 zero bytes,
// then L = 8 x (n + n mod B) as 8 big-endian bytes.
std::vector<uint8_t> FinalStepStream(const std::string& msg, bool wide) {
    std::vector<uint8_t> s(msg.begin(), msg.end());
    const uint64_t n = msg.size();
    const uint64_t blockSize = wide ? 128 : 64;
    const uint64_t used = n % blockSize;
    const uint64_t lengthBits = (n + used) * 8;
    const uint64_t limit = wide ? 112 : 56;
    const uint64_t pad = used > limit ? (limit + blockSize) - used : limit - used;
    for (uint64_t i = 0; i < pad; ++i) s.push_back(i == 0 ? 0x80 : 0x00);
    if (wide)
        for (int i = 0; i < 8; ++i) s.push_back(0);
    AppendBigEndian(s, lengthBits);
    return s;
}

// The 64 digest bytes of the engine's unit: the 32-bit path fills 32, the 64-bit path 64.
std::array<uint8_t, 64> Digest(const std::string& msg, int kind) {
    std::array<uint8_t, 64> out{};
    if (kind == 0 || kind == 1) {
        uint32_t h[8];
        std::memcpy(h, kind == 0 ? Iv224 : Iv256, sizeof h);
        std::vector<uint8_t> s = FinalStepStream(msg, false);
        for (size_t off = 0; off < s.size(); off += 64) Compress256(h, s.data() + off);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h[i] >> (24 - 8 * j));
    } else if (kind >= 2 && kind <= 5) {
        const uint64_t* iv = kind == 2 ? Iv384 : kind == 3 ? Iv512 : kind == 4 ? Iv512_224 : Iv512_256;
        uint64_t h[8];
        std::memcpy(h, iv, sizeof h);
        std::vector<uint8_t> s = FinalStepStream(msg, true);
        for (size_t off = 0; off < s.size(); off += 128) Compress512(h, s.data() + off);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) out[8 * i + j] = uint8_t(h[i] >> (56 - 8 * j));
    }
    return out;
}

int DigestLength(int kind) {
    static const int lengths[6] = {28, 32, 48, 64, 28, 32};
    return kind >= 0 && kind <= 5 ? lengths[kind] : 0;
}

std::string Hex(const uint8_t* bytes, int n, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string StandardHex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return Hex(out, int(n), false);
}

// ------------------------------------------------------------ key texts

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::u16string Md5Key(const std::u16string& password) {
    const std::string bytes = Utf8(password);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    std::u16string key = Widen(Hex(d, 16, true));
    if (key.size() < Signature.size()) key += Widen(Signature);
    return key;
}

std::u16string Sha2Key(const std::u16string& password) {
    std::array<uint8_t, 64> d = Digest(Utf8(password), 3);
    return Widen(Hex(d.data(), 64, false));
}

std::u16string Sha4Key(const std::u16string& password) { return password + Sha2Key(password); }

// ------------------------------------------------------------ byte cipher

const int16_t Modulus = 256;

uint8_t Mod256(int32_t x) {
    if (x < 0) {
        while (x < 0) x += Modulus;
    } else {
        while (x >= Modulus) x -= Modulus;
    }
    return uint8_t(x);
}

int32_t Add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

struct Cipher {
    std::u16string key;
    size_t pos = 1;  // 1-based
    int32_t first = 0, chain = 0, prev = 0;

    Cipher(const std::u16string& k, int32_t seed, int32_t start) : key(k) {
        int32_t sum = 0;
        for (char16_t u : key) sum = Add32(sum, int32_t(uint16_t(u)));
        first = Mod256(Add32(Add32(sum, seed), start));
        chain = first;
        prev = 0;
        pos = 1;
    }
    void Advance() {
        ++pos;
        if (pos > key.size()) pos = 1;
    }
    uint8_t Encode(uint8_t p) {
        uint8_t x = Mod256(int32_t(uint16_t(key[pos - 1])) + p + chain + prev);
        prev = p;
        chain = Mod256(x - first);
        Advance();
        return x;
    }
    uint8_t Decode(uint8_t x) {
        uint8_t p = Mod256(x - int32_t(uint16_t(key[pos - 1])) - chain - prev);
        chain = Mod256(x - first);
        prev = p;
        Advance();
        return p;
    }
};

std::string EncodeBytes(const std::string& plain, const std::u16string& key, int32_t seed, int32_t start) {
    Cipher c(key, seed, start);
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) out[i] = char(c.Encode(uint8_t(plain[i])));
    return out;
}

std::string DecodeBytes(const std::string& cipher, const std::u16string& key, int32_t seed, int32_t start) {
    Cipher c(key, seed, start);
    std::string out(cipher.size(), '\0');
    for (size_t i = 0; i < cipher.size(); ++i) out[i] = char(c.Decode(uint8_t(cipher[i])));
    return out;
}

// ------------------------------------------------------------ header

// A deterministic byte stream standing in for the random generator.
struct ByteStream {
    uint32_t x;
    explicit ByteStream(uint32_t seed) : x(seed) {}
    uint8_t Next() {
        x = x * 1664525u + 1013904223u;
        return uint8_t(x >> 24);
    }
};

int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The start value a reader takes from the two digit bytes: both must be hexadecimal digits.
int StartValue(uint8_t hi, uint8_t lo) {
    int h = HexDigitValue(hi), l = HexDigitValue(lo);
    return h < 0 || l < 0 ? 0 : h * 16 + l;
}

// The 256-byte block as the writer assembles it: stamp digits, random bytes up to 65,
// the start value (drawn next) as two upper-case digits, "SHA4", random bytes up to 256.
std::string WrittenBlock(uint32_t stamp, ByteStream& random, int& start) {
    std::string b = std::to_string(stamp);
    while (b.size() < 65) b += char(random.Next());
    start = random.Next();
    const char* digits = "0123456789ABCDEF";
    b += digits[start >> 4];
    b += digits[start & 15];
    b += "SHA4";
    while (b.size() < 256) b += char(random.Next());
    return b;
}

// The key check in the last 9 bytes of the block: at 255 the first byte of HMAC-SHA-256,
// keyed with the key's UTF-16 units as little-endian bytes, of "Veltrocase key check 1" and
// the block's first 71 bytes; at 247..254 the first 8 bytes of SHA-256 of
// "Veltrocase key check present 1", the same 71 bytes and the check byte.
std::string WithKeyCheck(std::string block, const std::u16string& key) {
    std::string keyBytes;
    for (char16_t u : key) {
        keyBytes += char(u & 0xFF);
        keyBytes += char(u >> 8);
    }
    const std::string covered = block.substr(0, 71);
    const std::string keyed = "Veltrocase key check 1" + covered;
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyBytes.data(), keyBytes.size(),
              reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), mac, sizeof mac, &macLength);
    const std::string presence = "Veltrocase key check present 1" + covered + char(mac[0]);
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int tagLength = 0;
    EVP_Digest(presence.data(), presence.size(), tag, &tagLength, EVP_sha256(), nullptr);
    block.replace(247, 8, reinterpret_cast<const char*>(tag), 8);
    block[255] = char(mac[0]);
    return block;
}

// A whole protected file as the writer makes it.
std::string WrittenFile(const std::string& plain, const std::u16string& key, int32_t seed, uint32_t stamp,
                        uint32_t randomSeed) {
    ByteStream random(randomSeed);
    int start = 0;
    std::string block = WithKeyCheck(WrittenBlock(stamp, random, start), key);
    return Signature + block + EncodeBytes(plain, key, seed, start);
}

// A protected file with a chosen start-value pair and marker (any kind, any digit case).
std::string FileWithHeader(const std::string& plain, const std::u16string& key, int32_t seed,
                           const std::string& hexPair, const std::string& marker, uint32_t randomSeed) {
    ByteStream random(randomSeed);
    std::string block = "1700000000";
    while (block.size() < 65) block += char(random.Next());
    block += hexPair;
    block += marker;
    while (block.size() < 256) block += char(random.Next());
    const int start = StartValue(uint8_t(hexPair[0]), uint8_t(hexPair[1]));
    return Signature + block + EncodeBytes(plain, key, seed, start);
}

// The time stamp: seconds since 1970 of the local date and time, with Bias and
// DaylightBias (minutes) added when correct is asked for; negative counts give 0.
uint32_t Stamp(int64_t days, int hour, int minute, int second, bool correct, int bias, int daylightBias) {
    uint32_t t = uint32_t(uint64_t(days * 86400));
    t += uint32_t(hour * 3600);
    t += uint32_t((minute + (correct ? bias + daylightBias : 0)) * 60);
    t += uint32_t(second);
    return int32_t(t) < 0 ? 0 : t;
}

}  // namespace ref

// ============================================================ helpers

std::string Plain(size_t n, uint32_t seed) { return enginetest::Bytes(n, seed); }

// Index of the first differing byte, or -1 when equal (for readable failures).
long FirstDifference(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

#define EXPECT_SAME_BYTES(actual, expected)                                                          \
    do {                                                                                             \
        const std::string& a_ = (actual);                                                            \
        const std::string& e_ = (expected);                                                          \
        EXPECT_EQ(a_.size(), e_.size());                                                             \
        EXPECT_EQ(FirstDifference(a_, e_), -1) << "first differing byte offset";                     \
    } while (0)

// ============================================================ the reference itself

// The reference compressions agree with the standard digests wherever the unit's final step
// coincides with the standard padding (lengths that are multiples of the block size), and
// differ elsewhere; MD5 is the standard one.
TEST(FormatReference, ReferenceDigestsAgreeWithStandardOnWholeBlocks) {
    struct Case {
        int kind;
        const EVP_MD* (*md)();
        size_t block;
    } cases[] = {{0, EVP_sha224, 64},   {1, EVP_sha256, 64},       {2, EVP_sha384, 128},
                 {3, EVP_sha512, 128},  {4, EVP_sha512_224, 128},  {5, EVP_sha512_256, 128}};
    for (const Case& c : cases) {
        for (size_t n : {size_t(0), c.block, 2 * c.block, 5 * c.block}) {
            const std::string msg = Plain(n, unsigned(n + c.kind));
            std::array<uint8_t, 64> d = ref::Digest(msg, c.kind);
            EXPECT_EQ(ref::Hex(d.data(), ref::DigestLength(c.kind), false), ref::StandardHex(c.md(), msg))
                << "kind " << c.kind << " length " << n;
        }
        const std::string odd = Plain(c.block + 1, 9);
        std::array<uint8_t, 64> d = ref::Digest(odd, c.kind);
        EXPECT_NE(ref::Hex(d.data(), ref::DigestLength(c.kind), false), ref::StandardHex(c.md(), odd));
    }
    std::u16string md5 = ref::Md5Key(u"abc");
    EXPECT_EQ(md5.substr(0, 32), u"900150983cd24fb0d6963f7d28e17f72");
}

// Known digest values and padding layouts, computed by the reference.
TEST(FormatReference, ReferenceMeetsWorkedValues) {
    EXPECT_EQ(ref::Hex(ref::Digest("abc", 3).data(), 64, false),
              "37F923BA96BDA04746DE86E58C6DE32A5CEBAE5D91B2A26A862AD5FECB30BBAB"
              "12B541CCCEDB3E84A59A179C1D92E813462C870DB44CDF15E9B65874E14750F1");
    EXPECT_EQ(ref::Hex(ref::Digest("abc", 1).data(), 32, false),
              "0C388E5D8F00B9D77E8BD2A7AACA18F68063F6E5F7C9C4A9CACAA7D21F8DC165");
    // 112 bytes: one block, no 0x80 byte, L = 1792.
    std::vector<uint8_t> s = ref::FinalStepStream(std::string(112, 'x'), true);
    ASSERT_EQ(s.size(), 128u);
    EXPECT_EQ(s[112], 0);
    EXPECT_EQ(s[126], 0x07);
    EXPECT_EQ(s[127], 0x00);
    // 113 bytes: two blocks, the 0x80 right after the message.
    s = ref::FinalStepStream(std::string(113, 'x'), true);
    ASSERT_EQ(s.size(), 256u);
    EXPECT_EQ(s[113], 0x80);
    EXPECT_EQ(ref::Signature.size(), 90u);
}

// ============================================================ SHA-2 unit

TEST(FormatReference, Sha2UnitMatchesReferenceForEveryKindLengthAndSplit) {
    const TSha2Kind kinds[] = {skSha224, skSha256, skSha384, skSha512, skSha512_224, skSha512_256};
    const std::string data = Plain(400, 77);
    for (TSha2Kind kind : kinds) {
        const bool wide = kind >= skSha384;
        for (size_t n = 0; n <= 300; ++n) {
            const std::string msg = data.substr(0, n);
            std::array<uint8_t, 64> expected = ref::Digest(msg, kind);

            TSha2Digest whole = Sha2String(msg, kind);
            ASSERT_EQ(whole.Kind, kind);
            ASSERT_EQ(std::memcmp(whole.Bytes, expected.data(), 64), 0) << "kind " << int(kind) << " length " << n;
            ASSERT_EQ(Sha2Print(whole, false), ref::Hex(expected.data(), ref::DigestLength(kind), false));
            ASSERT_EQ(Sha2DigestToHex(whole, true), ref::Hex(expected.data(), ref::DigestLength(kind), true));

            // Fed in uneven pieces: the same digest.
            TSha2Context ctx;
            Sha2Init(ctx, kind);
            for (size_t off = 0, piece = 1; off < n; off += piece, piece = piece % 61 + 7) {
                size_t len = std::min(piece, n - off);
                if (wide)
                    Sha512Update(ctx, msg.data() + off, len);
                else
                    Sha256Update(ctx, msg.data() + off, len);
            }
            TSha2Digest pieces;
            Sha2Final(ctx, pieces);
            ASSERT_EQ(std::memcmp(pieces.Bytes, expected.data(), 64), 0) << "split, kind " << int(kind) << " n " << n;
        }
    }
}

// ============================================================ key texts

TEST(FormatReference, KeyTextsMatchReference) {
    const std::u16string passwords[] = {
        u"abc",
        u"",
        u"secret",
        u"p\u00e4ssw\u00f6rd",                    // two-byte characters
        u"\u20ac\U0001F600x",                     // three- and four-byte characters
        std::u16string(111, u'a'),
        std::u16string(112, u'b'),
        std::u16string(113, u'c'),
        std::u16string(127, u'd'),
        std::u16string(128, u'e'),
        std::u16string(129, u'f'),
        std::u16string(56, u'\u00e4'),            // 112 UTF-8 bytes from 56 units
        std::u16string(64, u'\u00e4'),            // 128 UTF-8 bytes
    };
    for (const std::u16string& p : passwords) {
        SCOPED_TRACE(ref::Utf8(p));
        EXPECT_EQ(MakeMd5Key(p), ref::Md5Key(p));
        EXPECT_EQ(MakeSha2Key(p), ref::Sha2Key(p));
        EXPECT_EQ(MakeSha4Key(p), ref::Sha4Key(p));
    }
}

TEST(FormatReference, KeyTextsWorkedValues) {
    const std::u16string sha =
        u"37F923BA96BDA04746DE86E58C6DE32A5CEBAE5D91B2A26A862AD5FECB30BBAB"
        u"12B541CCCEDB3E84A59A179C1D92E813462C870DB44CDF15E9B65874E14750F1";
    EXPECT_EQ(MakeSha2Key(u"abc"), sha);
    EXPECT_EQ(MakeSha4Key(u"abc"), u"abc" + sha);
    EXPECT_EQ(MakeSha4Key(u"abc").size(), 131u);
    EXPECT_EQ(MakeMd5Key(u"abc"), u"900150983cd24fb0d6963f7d28e17f72" + ref::Widen(ref::Signature));
    EXPECT_EQ(MakeMd5Key(u"abc").size(), 122u);
    // The empty text: the standard SHA-512 of the empty message.
    EXPECT_EQ(MakeSha4Key(u""),
              u"CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
              u"47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E");
    // A character above U+FFFF: two units in the key.
    EXPECT_EQ(MakeSha4Key(u"\U0001F600").size(), 130u);
    EXPECT_EQ(std::string(FileSignature, FileSignatureLength), ref::Signature);
}

// ============================================================ byte cipher

// The reference's own remainder, on the worked values.
TEST(FormatReference, ReferenceMod256WorkedValues) {
    const std::pair<int32_t, int> cases[] = {{-1, 255}, {-256, 0}, {-257, 255}, {255, 255},
                                             {256, 0},  {300, 44}, {66300, 252}, {0, 0}};
    for (auto [x, expected] : cases) {
        EXPECT_EQ(int(ref::Mod256(x)), expected) << x;
    }
}

TEST(FormatReference, CipherWorkedValues) {
    // Key {1, 2}, seed 2, start 0x10: F = 1 + 2 + 2 + 16 = 21.
    //   p = 0,0,0:    x1 = 1+0+21 = 22; chain 1;   x2 = 2+0+1+0 = 3; chain 238; x3 = 1+0+238+0 = 239
    //   p = 10,20,30: x1 = 1+10+21 = 32; chain 11; x2 = 2+20+11+10 = 43; chain 22; x3 = 1+30+22+20 = 73
    const std::u16string key = {1, 2};
    struct Case {
        std::vector<uint8_t> plain, cipher;
    } cases[] = {{{0, 0, 0}, {22, 3, 239}}, {{10, 20, 30}, {32, 43, 73}}};
    for (const Case& c : cases) {
        TCipherState enc;
        ASSERT_TRUE(enc.SetUp(key, 2, 0x10));
        EXPECT_EQ(int(enc.FirstChain()), 21);
        std::vector<uint8_t> out;
        for (uint8_t p : c.plain) out.push_back(enc.EncodeStep(p));
        EXPECT_EQ(out, c.cipher);
        std::string refOut = ref::EncodeBytes(std::string(c.plain.begin(), c.plain.end()), key, 2, 0x10);
        EXPECT_EQ(std::vector<uint8_t>(refOut.begin(), refOut.end()), c.cipher);
        TCipherState dec;
        ASSERT_TRUE(dec.SetUp(key, 2, 0x10));
        std::vector<uint8_t> back;
        for (uint8_t x : c.cipher) back.push_back(dec.DecodeStep(x));
        EXPECT_EQ(back, c.plain);
    }
    // Start value m and m + d: first bytes differ by d, second equal, third by -d, fourth by -2d.
    const std::string plain = Plain(4, 5);
    const std::u16string k = ref::Sha4Key(u"abc");
    for (int d : {1, 7, 200}) {
        std::string a = ref::EncodeBytes(plain, k, 131, 40), b = ref::EncodeBytes(plain, k, 131, 40 + d);
        std::string ea(4, 0), eb(4, 0);
        TCipherState sa, sb;
        sa.SetUp(k, 131, 40);
        sb.SetUp(k, 131, (40 + d) % 256);
        for (int i = 0; i < 4; ++i) {
            ea[i] = char(sa.EncodeStep(uint8_t(plain[i])));
            eb[i] = char(sb.EncodeStep(uint8_t(plain[i])));
        }
        EXPECT_EQ(ea, a);
        EXPECT_EQ(eb, b);
        EXPECT_EQ(uint8_t(eb[0] - ea[0]), uint8_t(d));
        EXPECT_EQ(uint8_t(eb[1] - ea[1]), 0);
        EXPECT_EQ(uint8_t(eb[2] - ea[2]), uint8_t(-d));
        EXPECT_EQ(uint8_t(eb[3] - ea[3]), uint8_t(-2 * d));
    }
}

TEST(FormatReference, CipherFormsMatchReference) {
    struct Case {
        std::u16string key;
        int32_t seed;
        int start;
    } cases[] = {
        {u"\u0041", 1, 0},                                   // one unit
        {ref::Sha4Key(u"secret"), 134, 255},
        {ref::Md5Key(u"secret"), 122, 0x7F},
        {ref::Sha2Key(u"secret"), 128, 1},
        {std::u16string{0xFFFF, 0x0100, 0x00FF, 0x8001, 0xD83D, 0xDE00}, -5, 0x80},  // high units, a negative seed
        {std::u16string(1000, u'\uFFFF'), 2147483647, 200},    // sum and seed wrap in 32 bits
    };
    const std::string plain = Plain(3 * 32768 + 77, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.size());
        const std::string expected = ref::EncodeBytes(plain, c.key, c.seed, c.start);
        EXPECT_EQ(ref::DecodeBytes(expected, c.key, c.seed, c.start), plain);

        using Form = void (TCipherState::*)(uint8_t*, size_t);
        const std::pair<Form, Form> forms[] = {
            {&TCipherState::EncodeBlockPerByte, &TCipherState::DecodeBlockPerByte},
            {&TCipherState::EncodeBlock, &TCipherState::DecodeBlock},
            {&TCipherState::EncodeBlockSse2, &TCipherState::DecodeBlockSse2},
            {&TCipherState::EncodeBlockAvx2, &TCipherState::DecodeBlockAvx2},
        };
        for (size_t f = 0; f < std::size(forms); ++f) {
            SCOPED_TRACE(f);
            // Uneven blocks, as a file read in pieces: the state runs across them.
            std::string buf = plain;
            TCipherState enc;
            ASSERT_TRUE(enc.SetUp(c.key, c.seed, c.start));
            for (size_t off = 0, len = 1; off < buf.size(); off += len, len = len * 3 + 5)
                (enc.*forms[f].first)(reinterpret_cast<uint8_t*>(&buf[off]), std::min(len, buf.size() - off));
            EXPECT_SAME_BYTES(buf, expected);
            TCipherState dec;
            ASSERT_TRUE(dec.SetUp(c.key, c.seed, c.start));
            for (size_t off = 0, len = 32768; off < buf.size(); off += len)
                (dec.*forms[f].second)(reinterpret_cast<uint8_t*>(&buf[off]), std::min(len, buf.size() - off));
            EXPECT_SAME_BYTES(buf, plain);
        }
    }
}

// ============================================================ header and stamp

TEST(FormatReference, TimestampWorkedValues) {
    const double jan15noon = 45306.5;  // 2024-01-15 12:00:00
    struct Case {
        double dateTime;
        bool correct;
        int bias, daylightBias;
        uint32_t expected;
    } cases[] = {
        {25569.0, false, 0, 0, 0},                                            // 1970-01-01 00:00:00
        {25568.5, false, 0, 0, 0},                                            // before 1970
        {10000.25, false, 0, 0, 0},
        {jan15noon, false, 0, 0, 1705320000},
        {jan15noon, true, -60, -60, 1705312800},                              // DaylightBias counts in January
        {jan15noon, true, 300, 0, 1705338000},
        {jan15noon + 0.999 / 86400, false, 0, 0, 1705320000},                 // milliseconds dropped
        {jan15noon + 0.9996 / 86400, false, 0, 0, 1705320001},                // rounded to whole ms first
        {50424.0 + 11647.0 / 86400, false, 0, 0, 2147483647},                 // 2038-01-19 03:14:07
        {50424.0 + 11648.0 / 86400, false, 0, 0, 0},                          // 2038-01-19 03:14:08
        {50424.0 + 11647.0 / 86400, true, 0, 1, 0},                           // past the limit by correction
        {25569.0 + 49711, false, 0, 0, 63104},                                // 2106-02-08: the count wraps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimestampHumanToUnix(c.dateTime, c.correct, c.bias, c.daylightBias), c.expected)
            << std::to_string(c.dateTime) << " correct " << c.correct;
    }
    EXPECT_EQ(ref::Stamp(19737, 12, 0, 0, true, -60, -60), 1705312800u);
    EXPECT_EQ(ref::Stamp(49711, 0, 0, 0, false, 0, 0), 63104u);
}

TEST(FormatReference, BuiltHeaderMatchesReference) {
    for (uint32_t stamp : {0u, 7u, 1705312800u, 2147483647u, 4294967295u}) {
        SCOPED_TRACE(stamp);
        ref::ByteStream source(stamp + 3);
        SetRandomByteSource([&source] { return source.Next(); });
        uint8_t out[ProtectedHeaderLength];
        const int start = BuildProtectedHeader(out, stamp);
        SetRandomByteSource({});

        ref::ByteStream mirror(stamp + 3);
        int expectedStart = 0;
        const std::string expected = ref::Signature + ref::WrittenBlock(stamp, mirror, expectedStart);
        EXPECT_EQ(start, expectedStart);
        EXPECT_SAME_BYTES(std::string(reinterpret_cast<char*>(out), sizeof out), expected);
        // The reader's view of the same block.
        EXPECT_EQ(StartValueOfHeaderBlock(out + FileSignatureLength), expectedStart);
        EXPECT_EQ(KindOfHeaderBlock(out + FileSignatureLength), kkSha4);
    }
}

TEST(FormatReference, StartValueAndKindOfBlock) {
    struct Case {
        std::string pair;
        int expected;
    } starts[] = {{"00", 0},  {"0F", 15}, {"ff", 255}, {"FF", 255}, {"Ab", 171}, {"7e", 126},
                  {"G0", 0},  {"0G", 0},  {" 5", 0},   {"5 ", 0},   {"-1", 0},   {"+1", 0},
                  {"x1", 0},  {"$1", 0},  {std::string("5\0", 2), 0}, {std::string("\0\0", 2), 0}};
    for (const Case& c : starts) {
        uint8_t block[HeaderBlockLength] = {};
        std::memcpy(block + 65, c.pair.data(), 2);
        EXPECT_EQ(StartValueOfHeaderBlock(block), c.expected) << c.pair;
        EXPECT_EQ(ref::StartValue(uint8_t(c.pair[0]), uint8_t(c.pair[1])), c.expected) << c.pair;
    }
    struct KindCase {
        std::string marker;
        TKeyKind kind;
    } kinds[] = {{"SHA2", kkSha2}, {"SHA4", kkSha4}, {"sha4", kkMd5}, {"SHA3", kkMd5},
                 {std::string("SHA\0", 4), kkMd5}, {"Sha2", kkMd5}, {"MD5!", kkMd5}};
    for (const KindCase& c : kinds) {
        uint8_t block[HeaderBlockLength] = {};
        std::memcpy(block + 67, c.marker.data(), 4);
        EXPECT_EQ(KindOfHeaderBlock(block), c.kind) << c.marker;
    }
}

// ============================================================ whole files

class FormatFiles : public enginetest::EngineRun {
protected:
    void SetUp() override {
        EngineRun::SetUp();
        const char* tz = getenv("TZ");
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        // Three hours east of UTC, no daylight saving: local time differs from UTC, so the
        // stamp shows whether local time and the zone biases were used.
        setenv("TZ", "XYZ-3", 1);
        tzset();
        fl::SetTimeZoneOverride({-60, -60});
    }
    void TearDown() override {
        fl::ClearTimeZoneOverride();
        if (hadTz_)
            setenv("TZ", savedTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        EngineRun::TearDown();
    }
    // A key set whose seeds are chosen freely (not the key lengths), so a run that takes
    // anything but the pair of its kind shows.
    void UseReferenceKeys(const std::u16string& password, int md5Seed, int sha2Seed, int sha4Seed) {
        StoreKey(Md5Key, ref::Md5Key(password));
        StoreKey(Sha2Key, ref::Sha2Key(password));
        StoreKey(Sha4Key, ref::Sha4Key(password));
        Md5Seed = md5Seed;
        Sha2Seed = sha2Seed;
        Sha4Seed = sha4Seed;
    }

    std::string savedTz_;
    bool hadTz_ = false;
};

TEST_F(FormatFiles, EncodedFileEqualsReferenceBytes) {
    struct Case {
        size_t size;
        bool inPlace;
        int sha4Seed;
    } cases[] = {{0, false, 134},     {1, false, 134},    {32768 + 3, false, 134},
                 {2 * 32768, true, 134}, {32768 + 3, true, 7}, {5, false, -300}};
    const std::u16string password = u"s\u00e4cret\U0001F600";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.inPlace ? " in place" : " beside") + " seed " +
                     std::to_string(c.sha4Seed));
        UseReferenceKeys(password, 1, 2, c.sha4Seed);
        const std::string plain = Plain(c.size, unsigned(c.size) + 1);
        const std::string source = dir.file("plain" + std::to_string(c.size) + (c.inPlace ? "i" : "b") + ".bin");
        vctest::writeFile(source, plain);

        const uint32_t randomSeed = 0x5EED0000u + unsigned(c.size);
        ref::ByteStream stream(randomSeed);
        SetRandomByteSource([&stream] { return stream.Next(); });
        const uint32_t before = uint32_t(time(nullptr) + 3 * 3600 - 7200);
        std::string result;
        ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, c.inPlace), 0);
        const uint32_t after = uint32_t(time(nullptr) + 3 * 3600 - 7200) + 1;
        SetRandomByteSource({});
        ASSERT_FALSE(result.empty());
        if (c.inPlace) {
            EXPECT_EQ(result, source);
        }
        const std::string written = vctest::readFile(result);
        ASSERT_EQ(written.size(), 346 + c.size);

        // The stamp is the clock's; take the candidate whose digits lead the block.
        bool matched = false;
        for (uint32_t stamp = before; stamp <= after && !matched; ++stamp) {
            const std::string digits = std::to_string(stamp);
            if (written.compare(90, digits.size(), digits) != 0) continue;
            matched = true;
            EXPECT_SAME_BYTES(written, ref::WrittenFile(plain, Sha4Key, c.sha4Seed, stamp, randomSeed));
        }
        EXPECT_TRUE(matched) << "stamp digits " << written.substr(90, 10) << " outside " << before << ".." << after;

        // Whatever the stamp, the rest of the header and the cipher text read back.
        EXPECT_EQ(written.compare(157, 4, "SHA4"), 0);
        const int start = ref::StartValue(uint8_t(written[155]), uint8_t(written[156]));
        EXPECT_EQ(ref::DecodeBytes(written.substr(346), Sha4Key, c.sha4Seed, start), plain);
    }
}

TEST_F(FormatFiles, ReferenceFilesOfEveryKindDecode) {
    struct Case {
        std::string marker;
        std::string hexPair;
        size_t size;
        bool inPlace;
    } cases[] = {
        {"SHA4", "3C", 0, false},     {"SHA4", "e7", 1, false},        {"SHA4", "A0", 32768 + 3, true},
        {"SHA2", "00", 0, false},     {"SHA2", "FF", 1, false},        {"SHA2", "5b", 32768 + 3, false},
        {"SHA2", "9D", 32768 + 3, true},
        {"MD5x", "10", 0, false},     {"sha4", "C4", 1, false},        {"SHA3", "7f", 32768 + 3, false},
        {std::string("\x9a\x00\xff\x01", 4), "2E", 32768 + 3, true},
        {"SHA4", "Z1", 100, false},   {"SHA2", std::string("4\0", 2), 100, false},  // start value 0
    };
    const std::u16string password = u"pa\u00dfwort";
    UseReferenceKeys(password, 61, 300, -2);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker + " " + c.hexPair + " " + std::to_string(c.size) + (c.inPlace ? " in place" : ""));
        const std::u16string* key = &Md5Key;
        int seed = Md5Seed;
        if (c.marker == "SHA2") key = &Sha2Key, seed = Sha2Seed;
        if (c.marker == "SHA4") key = &Sha4Key, seed = Sha4Seed;
        const std::string plain = Plain(c.size, unsigned(index) + 100);
        const std::string bytes = ref::FileWithHeader(plain, *key, seed, c.hexPair, c.marker, unsigned(index));
        const std::string source = dir.file("f" + std::to_string(index++) + ".vc");
        vctest::writeFile(source, bytes);

        EXPECT_TRUE(IsProtectedFile(source));
        EXPECT_EQ(IsSha2File(source), c.marker == "SHA2");
        EXPECT_EQ(IsSha4File(source), c.marker == "SHA4");
        std::string result;
        ASSERT_EQ(DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, c.inPlace), 0);
        ASSERT_FALSE(result.empty());
        if (c.inPlace) {
            EXPECT_EQ(result, source);
        }
        EXPECT_SAME_BYTES(vctest::readFile(result), plain);
    }
}

// Without an override the correction comes from the local zone, with the signs of the
// Windows zone record; DaylightBias counts in every season, also where January is summer.
TEST_F(FormatFiles, StampCorrectionFromLocalZone) {
    fl::ClearTimeZoneOverride();
    struct Case {
        const char* tz;
        int bias, daylightBias;
    } cases[] = {{"UTC0", 0, 0},
                 {"XYZ-3", -180, 0},
                 {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60},
                 {"EST5EDT,M3.2.0,M11.1.0", 300, -60},
                 {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60},
                 {"<-0330>3:30", 210, 0}};
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(TimestampHumanToUnix(45306.5, true), ref::Stamp(19737, 12, 0, 0, true, c.bias, c.daylightBias))
            << c.tz;
        EXPECT_EQ(TimestampHumanToUnix(45306.5, false), 1705320000u) << c.tz;
    }
}

// The engine's own output, read back by the reference, for several passwords and a seed
// that is not the key length (the seed is taken as stored, never recomputed).
TEST_F(FormatFiles, EngineOutputDecodesWithReference) {
    const std::u16string passwords[] = {u"x", std::u16string(112, u'q'), std::u16string(64, u'\u00e4')};
    int index = 0;
    for (const std::u16string& p : passwords) {
        UseReferenceKeys(p, 0, 0, int(p.size()) + 128 + 256 * index);
        const std::string plain = Plain(40000, unsigned(index));
        const std::string source = dir.file("e" + std::to_string(index++));
        vctest::writeFile(source, plain);
        std::string result;
        ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
        const std::string written = vctest::readFile(result);
        ASSERT_EQ(written.size(), 346 + plain.size());
        EXPECT_EQ(written.substr(0, 90), ref::Signature);
        const int start = ref::StartValue(uint8_t(written[155]), uint8_t(written[156]));
        EXPECT_SAME_BYTES(ref::DecodeBytes(written.substr(346), ref::Sha4Key(p), Sha4Seed, start), plain);
    }
}

}  // namespace
