#pragma once
// The engine's own SHA-2 unit: the six FIPS 180-4 kinds with the standard constants and block
// compressions, and a final step of its own. The final step takes the length as
// 8 x (n + n mod blocksize) and feeds no pad byte when the remainder is exactly at the length
// field, so the digest equals the standard one only for messages whose length is a multiple of
// the block size. Stored protected files depend on these digests: never swap in a standard one.
#include <cstdint>
#include <string>

enum TSha2Kind : uint8_t {
    skSha224 = 0,
    skSha256 = 1,
    skSha384 = 2,
    skSha512 = 3,
    skSha512_224 = 4,
    skSha512_256 = 5,
};

struct TSha2Context {
    TSha2Kind Kind;
    union {
        struct {
            uint32_t State[8];
            uint8_t Block[64];
            uint64_t BlockUsed;
            uint64_t TotalBytes;
        } S256;
        struct {
            uint64_t State[8];
            uint8_t Block[128];
            uint64_t BlockUsed;
            uint64_t TotalBytes;
        } S512;
    };
};

struct TSha2Digest {
    TSha2Kind Kind;
    uint8_t Bytes[64];
};

// Digest length in bytes of a kind; 0 for a kind outside 0..5.
int Sha2DigestLength(TSha2Kind kind);

void Sha2Init(TSha2Context& context, TSha2Kind kind);
void Sha256Update(TSha2Context& context, const void* data, uint64_t count);
void Sha512Update(TSha2Context& context, const void* data, uint64_t count);
// Pads, writes the digest and clears the whole context, its kind included.
void Sha2Final(TSha2Context& context, TSha2Digest& digest);
void Sha256Transform(TSha2Context& context);
void Sha512Transform(TSha2Context& context);

TSha2Digest Sha2Buffer(const void* data, uint64_t count, TSha2Kind kind);
TSha2Digest Sha2String(const std::string& text, TSha2Kind kind);
std::string Sha2DigestToHex(const TSha2Digest& digest, bool lowerCase);
std::string Sha2Print(const TSha2Digest& digest, bool lowerCase);
