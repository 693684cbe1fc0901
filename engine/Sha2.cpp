/*
 * Computes SHA-2 digests of six kinds through two compression paths: 32-bit words and 64-byte
 * blocks for kinds 0 and 1, and 64-bit words and 128-byte blocks for kinds 2 to 5. Both paths live
 * in one union, so a context holds only the path its kind selects. Calls go Sha2Init, then the
 * Update matching the kind's path any number of times, then Sha2Final, which pads, writes the
 * state words big-endian into the digest and zeroes the context. The Update functions buffer
 * partial blocks and call their path's Transform on each full block, while Sha2Buffer and
 * Sha2String run the whole sequence for one buffer.
 */
#include "engine/Sha2.h"

#include <cstring>

namespace {

// Round t of Sha256Transform adds K256[t], so the array holds exactly one entry per round, 64 in
// all.
const uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Sha512Transform runs 80 rounds and reads K512[t] in round t.
const uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// Sha2Init copies these starting states into State: the two 32-bit tables fill S256.State and the
// four 64-bit tables fill S512.State, eight words each.
const uint32_t Init224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                             0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t Init256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint64_t Init384[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                             0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                             0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
const uint64_t Init512[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                             0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                             0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
const uint64_t Init512_224[8] = {0x8c3d37c819544da2ULL, 0x73e1996689dcd4d6ULL, 0x1dfab7ae32ff9c82ULL,
                                 0x679dd514582f9fcfULL, 0x0f6d2b697bd44da8ULL, 0x77e36f7304c48942ULL,
                                 0x3f9d85a86a1d36c8ULL, 0x1112e6ad91d692a1ULL};
const uint64_t Init512_256[8] = {0x22312194fc2bf72cULL, 0x9f555fa3c84c64c2ULL, 0x2393b86b6f53b151ULL,
                                 0x963877195940eabdULL, 0x96283ee2a88effe3ULL, 0xbe5e1e2553863992ULL,
                                 0x2b0199fc2c85b8aaULL, 0x0eb72ddc81c52ca2ULL};

// One 0x80 byte followed by zeros. Sha2Final feeds at most 63 bytes of it on the 32-bit path and
// at most 127 on the 64-bit path, so 128 bytes always suffice.
const uint8_t PadBlock[128] = {0x80};
// Indexed by the kind's enum value 0..5; Sha2DigestLength guards the index.
const int DigestLengths[6] = {28, 32, 48, 64, 28, 32};
// Indexed by a nibble 0..15, so the closing null at index 16 is never read.
const char HexLower[] = "0123456789abcdef";
const char HexUpper[] = "0123456789ABCDEF";

// The shift by 32 - n is defined only for n from 1 to 31, and every call here stays within 2 to
// 25; Ror64 likewise needs n from 1 to 63.
inline uint32_t Ror32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t Ror64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

// A kind beyond 5 takes neither path, so Sha2Buffer feeds no data and Sha2Final leaves the digest
// bytes all zero.
bool Is32BitPath(TSha2Kind kind) { return kind == skSha224 || kind == skSha256; }
bool Is64BitPath(TSha2Kind kind) { return kind >= skSha384 && kind <= skSha512_256; }

}  // namespace

int Sha2DigestLength(TSha2Kind kind) {
    // TSha2Kind is unsigned, so only the upper bound needs checking; skSha384 (2), for example,
    // gives 48.
    return kind <= skSha512_256 ? DigestLengths[kind] : 0;
}

void Sha2Init(TSha2Context& context, TSha2Kind kind) {
    // Zeroing first leaves State zero for a kind the switch does not list, and starts BlockUsed
    // and TotalBytes at 0.
    std::memset(&context, 0, sizeof(context));
    context.Kind = kind;
    const uint32_t* init32 = nullptr;
    const uint64_t* init64 = nullptr;
    switch (kind) {
        case skSha224: init32 = Init224; break;
        case skSha256: init32 = Init256; break;
        case skSha384: init64 = Init384; break;
        case skSha512: init64 = Init512; break;
        case skSha512_224: init64 = Init512_224; break;
        case skSha512_256: init64 = Init512_256; break;
    }
    // Only the matching member is filled, since both members share the union's storage.
    if (init32) std::memcpy(context.S256.State, init32, sizeof(context.S256.State));
    if (init64) std::memcpy(context.S512.State, init64, sizeof(context.S512.State));
}

// Compresses S256.Block into S256.State; it leaves BlockUsed and TotalBytes to UpdatePath.
void Sha256Transform(TSha2Context& context) {
    uint32_t w[64];
    const uint8_t* b = context.S256.Block;
    // Reads the block as 16 big-endian words: bytes 01 02 03 04 become 0x01020304.
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(b[4 * t]) << 24 | uint32_t(b[4 * t + 1]) << 16 | uint32_t(b[4 * t + 2]) << 8 |
               uint32_t(b[4 * t + 3]);
    // Each new word depends on four earlier ones, so w[t-16] through w[t-2] must already be set.
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = Ror32(w[t - 15], 7) ^ Ror32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = Ror32(w[t - 2], 17) ^ Ror32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t* h = context.S256.State;
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t t1 = hh + (Ror32(e, 6) ^ Ror32(e, 11) ^ Ror32(e, 25)) + ((e & f) ^ (~e & g)) + K256[t] + w[t];
        uint32_t t2 = (Ror32(a, 2) ^ Ror32(a, 13) ^ Ror32(a, 22)) + ((a & bb) ^ (a & c) ^ (bb & c));
        hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    // Adding to the state, rather than replacing it, chains this block onto all earlier ones.
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

void Sha512Transform(TSha2Context& context) {
    uint64_t w[80];
    const uint8_t* b = context.S512.Block;
    for (int t = 0; t < 16; ++t) {
        uint64_t v = 0;
        // Each word is assembled big-endian, so the first of its eight bytes ends up in the top
        // eight bits.
        for (int i = 0; i < 8; ++i) v = v << 8 | b[8 * t + i];
        w[t] = v;
    }
    for (int t = 16; t < 80; ++t) {
        uint64_t s0 = Ror64(w[t - 15], 1) ^ Ror64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = Ror64(w[t - 2], 19) ^ Ror64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t* h = context.S512.State;
    uint64_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 80; ++t) {
        uint64_t t1 = hh + (Ror64(e, 14) ^ Ror64(e, 18) ^ Ror64(e, 41)) + ((e & f) ^ (~e & g)) + K512[t] + w[t];
        uint64_t t2 = (Ror64(a, 28) ^ Ror64(a, 34) ^ Ror64(a, 39)) + ((a & bb) ^ (a & c) ^ (bb & c));
        hh = g; g = f; f = e; e = d + t1; d = c; c = bb; bb = a; a = t1 + t2;
    }
    h[0] += a; h[1] += bb; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}

namespace {

// The shared update of both paths; B is the block size.
template <typename Path, void (*Transform)(TSha2Context&)>
void UpdatePath(TSha2Context& context, Path& path, const void* data, uint64_t count) {
    // With B = 64, BlockUsed 60 and count 100: 4 bytes finish the waiting block, which is
    // compressed. The next 64 bytes form one whole block, which is also compressed. The last 32
    // bytes wait, leaving BlockUsed at 32.
    constexpr uint64_t B = sizeof(path.Block);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // TotalBytes counts every byte passed in, including those still waiting in Block.
    path.TotalBytes += count;
    if (path.BlockUsed > 0) {
        uint64_t take = B - path.BlockUsed;
        if (take > count) take = count;
        std::memcpy(path.Block + path.BlockUsed, p, take);
        path.BlockUsed += take;
        p += take;
        count -= take;
        if (path.BlockUsed == B) {
            Transform(context);
            path.BlockUsed = 0;
        }
    }
    // Whole blocks are copied into Block because Transform reads its input only from there,
    // through the context.
    while (count >= B) {
        std::memcpy(path.Block, p, B);
        Transform(context);
        p += B;
        count -= B;
    }
    // BlockUsed is 0 whenever this runs: either it started at 0 or the partial block above was
    // completed. The rest of the data therefore starts at Block[0].
    if (count > 0) {
        std::memcpy(path.Block, p, count);
        path.BlockUsed = count;
    }
}

// Writes value big-endian: 0x0102 gives six zero bytes, then 0x01 and 0x02.
void PutLength(uint8_t out[8], uint64_t value) {
    for (int i = 7; i >= 0; --i) {
        out[i] = uint8_t(value);
        value >>= 8;
    }
}

}  // namespace

void Sha256Update(TSha2Context& context, const void* data, uint64_t count) {
    // The template pairs each union member with the Transform that reads that same member's Block
    // and State.
    UpdatePath<decltype(context.S256), Sha256Transform>(context, context.S256, data, count);
}

void Sha512Update(TSha2Context& context, const void* data, uint64_t count) {
    UpdatePath<decltype(context.S512), Sha512Transform>(context, context.S512, data, count);
}

void Sha2Final(TSha2Context& context, TSha2Digest& digest) {
    // Bytes past what a path writes stay zero; the 32-bit path writes 32 of the 64.
    std::memset(digest.Bytes, 0, sizeof(digest.Bytes));
    digest.Kind = context.Kind;
    uint8_t length[8];
    if (Is32BitPath(context.Kind)) {
        auto& s = context.S256;
        // The length counts the waiting bytes twice: TotalBytes already holds them.
        PutLength(length, (s.TotalBytes + s.BlockUsed) * 8);
        // The pad brings the block to 56 bytes before the length. With 10 bytes waiting it feeds
        // 46 bytes. With 60 waiting it feeds 60, which complete one block and leave 56 in the
        // next.
        uint64_t pad = s.BlockUsed > 56 ? 120 - s.BlockUsed : 56 - s.BlockUsed;
        // The length is taken before these calls because they raise TotalBytes too. The length's
        // eighth byte fills the last block and triggers its compression.
        Sha256Update(context, PadBlock, pad);
        Sha256Update(context, length, 8);
        // SHA-224 writes all eight words, but Sha2DigestToHex prints only its first 28 bytes.
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 4; ++j) digest.Bytes[4 * i + j] = uint8_t(s.State[i] >> (24 - 8 * j));
    } else if (Is64BitPath(context.Kind)) {
        auto& s = context.S512;
        PutLength(length, (s.TotalBytes + s.BlockUsed) * 8);
        // With 120 bytes waiting, 120 bytes of PadBlock finish the block and leave 112 in the
        // next.
        uint64_t pad = s.BlockUsed > 112 ? 240 - s.BlockUsed : 112 - s.BlockUsed;
        Sha512Update(context, PadBlock, pad);
        // The upper eight bytes of the 16-byte length field are zeroed and skipped. The eight
        // length bytes then fill the block to 128 and trigger the final compression.
        std::memset(s.Block + 112, 0, 8);
        s.BlockUsed = 120;
        Sha512Update(context, length, 8);
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) digest.Bytes[8 * i + j] = uint8_t(s.State[i] >> (56 - 8 * j));
    }
    // A context must go through Sha2Init again before another Update.
    std::memset(&context, 0, sizeof(context));
}

TSha2Digest Sha2Buffer(const void* data, uint64_t count, TSha2Kind kind) {
    TSha2Context context;
    TSha2Digest digest;
    // Sha2Init clears the whole context and Sha2Final sets every field of digest, so neither needs
    // initialising where it is declared.
    Sha2Init(context, kind);
    // The path is chosen from the kind, so a kind cannot be paired with the wrong Update here.
    if (Is32BitPath(kind))
        Sha256Update(context, data, count);
    else if (Is64BitPath(kind))
        Sha512Update(context, data, count);
    Sha2Final(context, digest);
    return digest;
}

TSha2Digest Sha2String(const std::string& text, TSha2Kind kind) {
    return Sha2Buffer(text.data(), text.size(), kind);
}

std::string Sha2DigestToHex(const TSha2Digest& digest, bool lowerCase) {
    const char* alphabet = lowerCase ? HexLower : HexUpper;
    // An unknown kind gives n = 0 and so an empty string.
    int n = Sha2DigestLength(digest.Kind);
    std::string text(size_t(2 * n), '\0');
    for (int i = 0; i < n; ++i) {
        // High nibble first: byte 0xA7 becomes "a7", or "A7" when lowerCase is false.
        text[2 * i] = alphabet[digest.Bytes[i] >> 4];
        text[2 * i + 1] = alphabet[digest.Bytes[i] & 15];
    }
    return text;
}

std::string Sha2Print(const TSha2Digest& digest, bool lowerCase) {
    return Sha2DigestToHex(digest, lowerCase);
}
