/*
 * Rebuilds the protected-file format from its parts. Digest runs the two compression functions
 * over the padded stream from FinalStepStream, and the key functions turn a password into the
 * three key texts. Cipher encodes each byte from the key, a seed, the header's start value and the
 * bytes before it, and the header functions build the 256-byte block with its key check.
 * WrittenFile chains these in the writer's order: it builds the block first, so the start value
 * drawn there starts the cipher over the plain bytes, which follow Signature and the block. The
 * only state is held in Cipher and ByteStream objects that the caller owns.
 */
#pragma once
// An independent, deliberately plain second implementation of the protected-file format: the
// SHA-2 unit with its own final step, the key texts, the per-byte cipher and the header block.
// The engine is compared against it byte for byte (tests/engine/test_format_reference.cpp) and
// the fuzz targets use it as their oracle.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ref {

// Begins every file made here, placed before the 256-byte block; Md5Key also appends it to keys
// shorter than itself.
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

// One constant per round of Compress512, indexed by round number 0..79.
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

// The starting state for Digest kind 0; Iv256 is the starting state for kind 1.
const uint32_t Iv224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                           0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t Iv256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
// Starting states of the 64-bit path: kinds 2, 3, 4 and 5 take Iv384, Iv512, Iv512_224 and
// Iv512_256, in that order.
const uint64_t Iv384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
                           0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
const uint64_t Iv512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                           0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
const uint64_t Iv512_224[8] = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82, 0x679dd514582f9fcf,
                               0x0f6d2b697bd44da8, 0x77e36f7304c48942, 0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
const uint64_t Iv512_256[8] = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151, 0x963877195940eabd,
                               0x96283ee2a88effe3, 0xbe5e1e2553863992, 0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};

// n must stay within 1..31 (1..63 for Rotr64), because a shift by the full width is undefined;
// every call here passes a fixed amount within that range.
inline uint32_t Rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// Folds one 64-byte block into the eight-word state h. The block's sixteen big-endian words are
// stretched to 64 schedule words, then 64 rounds mix them with K256 into working copies, which are
// then added back into h.
inline void Compress256(uint32_t h[8], const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 | uint32_t(block[4 * t + 2]) << 8 |
               uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    // k plays the part of the eighth working word, because h is already the name of the state
    // array.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = k + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) + ((e & f) ^ (~e & g)) + K256[t] + w[t];
        uint32_t t2 = (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    // Adding the round result to the incoming state, instead of replacing it, is what chains one
    // block to the next.
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

// Same scheme as Compress256, but on 128-byte blocks with 64-bit words and 80 rounds.
inline void Compress512(uint64_t h[8], const uint8_t* block) {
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

// Most significant byte first, e.g. 48 gives seven zero bytes followed by 0x30.
inline void AppendBigEndian(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// The whole byte stream that the unit's final step compresses for a message of n bytes:
// the message, P pad bytes (0x80 then zeros, P may be 0), on the 64-bit path 8 zero bytes,
// then L = 8 x (n + n mod B) as 8 big-endian bytes.
inline std::vector<uint8_t> FinalStepStream(const std::string& msg, bool wide) {
    std::vector<uint8_t> s(msg.begin(), msg.end());
    const uint64_t n = msg.size();
    const uint64_t blockSize = wide ? 128 : 64;
    const uint64_t used = n % blockSize;
    // The length field counts n plus the bytes in the last partial block, e.g. n = 3 on the 32-bit
    // path gives (3 + 3) x 8 = 48.
    const uint64_t lengthBits = (n + used) * 8;
    const uint64_t limit = wide ? 112 : 56;
    // The pad makes the stream end on a block boundary once the length (and, on the wide path, 8
    // extra zeros) follow. n = 3 gives 53 pad bytes and one 64-byte block, n = 60 gives 60 pad
    // bytes and two blocks, and n = 56 gives none, so no 0x80 byte is written.
    const uint64_t pad = used > limit ? (limit + blockSize) - used : limit - used;
    for (uint64_t i = 0; i < pad; ++i) s.push_back(i == 0 ? 0x80 : 0x00);
    // These zeros fill the upper half of the 16-byte length slot, so the wide stream also ends on
    // a 128-byte boundary: n = 3 gives 3 + 109 + 8 + 8 = 128.
    if (wide)
        for (int i = 0; i < 8; ++i) s.push_back(0);
    AppendBigEndian(s, lengthBits);
    return s;
}

// The 64 digest bytes of the engine's unit: the 32-bit path fills 32, the 64-bit path 64.
inline std::array<uint8_t, 64> Digest(const std::string& msg, int kind) {
    // Zero-filled, so kinds 0 and 1 leave bytes 32..63 at zero, and any kind outside 0..5 returns
    // all zeros.
    std::array<uint8_t, 64> out{};
    if (kind == 0 || kind == 1) {
        uint32_t h[8];
        std::memcpy(h, kind == 0 ? Iv224 : Iv256, sizeof h);
        std::vector<uint8_t> s = FinalStepStream(msg, false);
        for (size_t off = 0; off < s.size(); off += 64) Compress256(h, s.data() + off);
        // Each state word is written big-endian; kind 0 still writes all eight words, so its bytes
        // fill 32 places although DigestLength gives 28.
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

// The number of Digest's bytes that count for each kind, and 0 for any other kind.
inline int DigestLength(int kind) {
    static const int lengths[6] = {28, 32, 48, 64, 28, 32};
    return kind >= 0 && kind <= 5 ? lengths[kind] : 0;
}

// Two digits per byte, high nibble first: 0x3C gives "3C", or "3c" when lower is set.
inline std::string Hex(const uint8_t* bytes, int n, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Upper-case hex of a library digest of data, in the same form as Hex(..., false), so it can be
// compared with Digest's bytes in that form.
inline std::string StandardHex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return Hex(out, int(n), false);
}

// ------------------------------------------------------------ key texts

inline std::string Utf8(const std::u16string& s) {
    // Converts UTF-16 to UTF-8. A high surrogate followed by a low one is joined into one code
    // point, e.g. D83D DE00 becomes 0x1F600 and is written as four bytes; a lone surrogate is
    // written as a three-byte sequence of its own value.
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

// Copies each byte into one UTF-16 unit, which matches the text only for ASCII input such as hex
// digits.
inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// MD5 of the password's UTF-8 bytes as 32 lower-case hex digits. These are always shorter than
// Signature, so Signature is always appended.
inline std::u16string Md5Key(const std::u16string& password) {
    const std::string bytes = Utf8(password);
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_md5(), nullptr);
    std::u16string key = Widen(Hex(d, 16, true));
    if (key.size() < Signature.size()) key += Widen(Signature);
    return key;
}

// Kind 3 of Digest, all 64 bytes in upper-case hex, which gives 128 units.
inline std::u16string Sha2Key(const std::u16string& password) {
    std::array<uint8_t, 64> d = Digest(Utf8(password), 3);
    return Widen(Hex(d.data(), 64, false));
}

// The password's own units followed by the 128 units of Sha2Key.
inline std::u16string Sha4Key(const std::u16string& password) { return password + Sha2Key(password); }

// ------------------------------------------------------------ byte cipher

const int16_t Modulus = 256;

// Brings any value into 0..255 by repeated steps of 256, e.g. -1 gives 255 and 300 gives 44;
// negative inputs end up non-negative, unlike the result of C's %.
inline uint8_t Mod256(int32_t x) {
    if (x < 0) {
        while (x < 0) x += Modulus;
    } else {
        while (x >= Modulus) x -= Modulus;
    }
    return uint8_t(x);
}

// Adds with wrap-around through unsigned arithmetic, so key sums that pass the int32 range stay
// defined.
inline int32_t Add32(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Each output byte depends on the current key unit, the plain byte, the previous plain byte and
// the previous cipher byte. Encode and Decode must therefore see the same bytes in the same order,
// each from a fresh object.
struct Cipher {
    std::u16string key;
    size_t pos = 1;  // 1-based
    int32_t first = 0, chain = 0, prev = 0;

    // first is the sum of the key's units plus seed plus start, reduced mod 256; e.g. key u"A"
    // (65) with seed 0 and start 0 gives first = chain = 65.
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
    // With that key, plain byte 1 gives 65 + 1 + 65 + 0 = 131, then chain = 131 - 65 = 66 and prev
    // = 1, so a second plain 1 gives 65 + 1 + 66 + 1 = 133.
    uint8_t Encode(uint8_t p) {
        uint8_t x = Mod256(int32_t(uint16_t(key[pos - 1])) + p + chain + prev);
        prev = p;
        chain = Mod256(x - first);
        Advance();
        return x;
    }
    // Subtracts the same terms that Encode adds, so 131 fed to the fresh object above gives 131 -
    // 65 - 65 - 0 = 1. chain is taken from the cipher byte in both directions, which keeps the two
    // states in step.
    uint8_t Decode(uint8_t x) {
        uint8_t p = Mod256(x - int32_t(uint16_t(key[pos - 1])) - chain - prev);
        chain = Mod256(x - first);
        prev = p;
        Advance();
        return p;
    }
};

// The output has the input's length; each call starts a fresh Cipher at key position 1.
inline std::string EncodeBytes(const std::string& plain, const std::u16string& key, int32_t seed, int32_t start) {
    Cipher c(key, seed, start);
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) out[i] = char(c.Encode(uint8_t(plain[i])));
    return out;
}

inline std::string DecodeBytes(const std::string& cipher, const std::u16string& key, int32_t seed, int32_t start) {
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
    // Linear congruential step that returns the top byte of the new state, e.g. seed 0 gives state
    // 1013904223 and byte 60.
    uint8_t Next() {
        x = x * 1664525u + 1013904223u;
        return uint8_t(x >> 24);
    }
};

// The value of one hex digit of either case, or -1 for anything else.
inline int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The start value a reader takes from the two digit bytes: both must be hexadecimal digits.
inline int StartValue(uint8_t hi, uint8_t lo) {
    // If either digit is invalid the result is 0, e.g. "1f" gives 31 and "1g" gives 0.
    int h = HexDigitValue(hi), l = HexDigitValue(lo);
    return h < 0 || l < 0 ? 0 : h * 16 + l;
}

// The 256-byte block as the writer assembles it: stamp digits, random bytes up to 65,
// the start value (drawn next) as two upper-case digits, "SHA4", random bytes up to 256.
inline std::string WrittenBlock(uint32_t stamp, ByteStream& random, int& start) {
    // A uint32_t stamp has at most 10 digits, so random bytes always pad up to position 65. The
    // start digits then land at 65..66 and the marker at 67..70; together these are the 71 bytes
    // the key check covers.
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

// The key checks in the last bytes of the block. Version 2, which the writer makes: at
// 248..255 the first 8 bytes of HMAC-SHA-256, keyed with the key's UTF-16 units as
// little-endian bytes, of "Veltrocase key check 2" and the block's first 71 bytes; at
// 240..247 the first 8 bytes of SHA-256 of "Veltrocase key check present 2", the same 71
// bytes and the 8 keyed bytes. Version 1, which earlier writers made: the same with the
// texts ending in "1", one keyed byte at 255 and the tag at 247..254.
inline std::string WithKeyCheckOfVersion(std::string block, const std::u16string& key, int version) {
    // Version 2 reserves 8 keyed bytes, which puts the tag at 240; any other version gets 1 keyed
    // byte and the tag at 247.
    const size_t keyedLength = version == 2 ? 8 : 1;
    const size_t tagAt = 256 - 8 - keyedLength;
    const std::string digit = std::to_string(version);
    std::string keyBytes;
    for (char16_t u : key) {
        // Each UTF-16 unit becomes its low byte then its high byte, e.g. u"A" gives 0x41 0x00.
        keyBytes += char(u & 0xFF);
        keyBytes += char(u >> 8);
    }
    const std::string covered = block.substr(0, 71);
    const std::string keyed = "Veltrocase key check " + digit + covered;
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLength = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, keyBytes.data(), keyBytes.size(),
              reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), mac, sizeof mac, &macLength);
    // Only the first keyedLength bytes of the HMAC are kept, and those same bytes are fed into the
    // presence tag.
    const std::string macBytes(reinterpret_cast<const char*>(mac), keyedLength);
    const std::string presence = "Veltrocase key check present " + digit + covered + macBytes;
    unsigned char tag[EVP_MAX_MD_SIZE];
    unsigned int tagLength = 0;
    EVP_Digest(presence.data(), presence.size(), tag, &tagLength, EVP_sha256(), nullptr);
    // The tag and then the keyed bytes overwrite the block's trailing random bytes. The first 71
    // bytes are left as they were, so the check can be recomputed from the block itself.
    block.replace(tagAt, 8, reinterpret_cast<const char*>(tag), 8);
    block.replace(tagAt + 8, keyedLength, macBytes);
    return block;
}

inline std::string WithKeyCheck(std::string block, const std::u16string& key) {
    return WithKeyCheckOfVersion(std::move(block), key, 2);
}

// A whole protected file as the writer makes it.
inline std::string WrittenFile(const std::string& plain, const std::u16string& key, int32_t seed, uint32_t stamp,
                        uint32_t randomSeed) {
    // Building the block draws the start value, and that same value then starts the cipher over
    // plain.
    ByteStream random(randomSeed);
    int start = 0;
    std::string block = WithKeyCheck(WrittenBlock(stamp, random, start), key);
    return Signature + block + EncodeBytes(plain, key, seed, start);
}

// A protected file with a chosen start-value pair and marker (any kind, any digit case).
inline std::string FileWithHeader(const std::string& plain, const std::u16string& key, int32_t seed,
                           const std::string& hexPair, const std::string& marker, uint32_t randomSeed) {
    ByteStream random(randomSeed);
    // A fixed 10-digit stamp text. Unlike WrittenFile, this writes no key check, so the block's
    // last bytes stay random.
    std::string block = "1700000000";
    while (block.size() < 65) block += char(random.Next());
    block += hexPair;
    block += marker;
    while (block.size() < 256) block += char(random.Next());
    // A pair that isn't two hex digits starts the cipher at 0, the same way StartValue reads it.
    const int start = StartValue(uint8_t(hexPair[0]), uint8_t(hexPair[1]));
    return Signature + block + EncodeBytes(plain, key, seed, start);
}

// The time stamp: seconds since 1970 of the local date and time, with Bias and
// DaylightBias (minutes) added when correct is asked for; negative counts give 0.
inline uint32_t Stamp(int64_t days, int hour, int minute, int second, bool correct, int bias, int daylightBias) {
    // Each part wraps in 32 bits, and the total read as signed decides the clamp. Day 1 at
    // 00:00:00 gives 86400; with correct set and bias -60 it gives 82800; day 0 with bias -60
    // wraps below zero and returns 0.
    uint32_t t = uint32_t(uint64_t(days * 86400));
    t += uint32_t(hour * 3600);
    t += uint32_t((minute + (correct ? bias + daylightBias : 0)) * 60);
    t += uint32_t(second);
    return int32_t(t) < 0 ? 0 : t;
}

}  // namespace ref
