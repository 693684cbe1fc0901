// The engine's SHA-2 unit: known digests, equality with the standard digests for lengths that
// are whole blocks, the deliberate difference for other lengths, and split updates.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "engine/Sha2.h"

namespace {

// Hashes data with OpenSSL's EVP_Digest and writes the first length bytes of the result as
// lowercase hex, high nibble first. The caller passes the engine's digest length, so both sides
// produce text of the same size.
std::string StandardHex(const EVP_MD* md, const std::string& data, int length) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &n, md, nullptr), 1);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < length; ++i) {
        text.push_back(hex[out[i] >> 4]);
        text.push_back(hex[out[i] & 15]);
    }
    return text;
}

// Builds a repeatable test message in which byte i is (i * 131 + 7) & 0xFF. For example, bytes 0,
// 1 and 2 are 7, 138 and 13.
std::string Message(size_t n) {
    std::string m(n, '\0');
    for (size_t i = 0; i < n; ++i) m[i] = char((i * 131 + 7) & 0xFF);
    return m;
}

// Pairs an engine kind with the matching OpenSSL digest. block is the compression block size in
// bytes: 64 for the SHA-256 family and 128 for the SHA-512 family.
struct KindCase {
    TSha2Kind kind;
    const EVP_MD* (*md)();
    int block;
};

const KindCase kKinds[] = {
    {skSha224, EVP_sha224, 64},          {skSha256, EVP_sha256, 64},
    {skSha384, EVP_sha384, 128},         {skSha512, EVP_sha512, 128},
    {skSha512_224, EVP_sha512_224, 128}, {skSha512_256, EVP_sha512_256, 128},
};

TEST(Sha2, KnownDigestsOfAbc) {
    EXPECT_EQ(Sha2Print(Sha2String("abc", skSha512), false),
              "37F923BA96BDA04746DE86E58C6DE32A5CEBAE5D91B2A26A862AD5FECB30BBAB"
              "12B541CCCEDB3E84A59A179C1D92E813462C870DB44CDF15E9B65874E14750F1");
    EXPECT_EQ(Sha2Print(Sha2String("abc", skSha512), true),
              "37f923ba96bda04746de86e58c6de32a5cebae5d91b2a26a862ad5fecb30bbab"
              "12b541cccedb3e84a59a179c1d92e813462c870db44cdf15e9b65874e14750f1");
    EXPECT_EQ(Sha2Print(Sha2String("abc", skSha256), false),
              "0C388E5D8F00B9D77E8BD2A7AACA18F68063F6E5F7C9C4A9CACAA7D21F8DC165");
    EXPECT_EQ(Sha2DigestToHex(Sha2String("abc", skSha512), false).size(), 128u);
    EXPECT_EQ(Sha2DigestToHex(Sha2String("abc", skSha224), false).size(), 56u);
    // A digest built with kind 9 is expected to print as an empty string, not as hex.
    TSha2Digest odd = Sha2String("abc", TSha2Kind(9));
    EXPECT_EQ(Sha2Print(odd, false), "");
}

TEST(Sha2, WholeBlocksEqualTheStandardDigest) {
    for (const KindCase& c : kKinds) {
        int length = Sha2DigestLength(c.kind);
        // Zero blocks covers the empty message. Five blocks of the SHA-512 family is 640 bytes.
        for (int blocks : {0, 1, 2, 5}) {
            std::string m = Message(size_t(blocks * c.block));
            EXPECT_EQ(Sha2Print(Sha2String(m, c.kind), true), StandardHex(c.md(), m, length))
                << "kind " << int(c.kind) << ", " << blocks << " blocks";
        }
    }
}

TEST(Sha2, OtherLengthsDifferFromTheStandard) {
    // These lengths sit around 112, the longest SHA-512 tail that still fits the 16-byte length
    // field in the same block. The second set does the same around 56 for SHA-256.
    for (size_t n : {1u, 3u, 111u, 112u, 113u, 127u, 129u}) {
        std::string m = Message(n);
        EXPECT_NE(Sha2Print(Sha2String(m, skSha512), true), StandardHex(EVP_sha512(), m, 64)) << n;
    }
    for (size_t n : {3u, 55u, 56u, 57u, 63u}) {
        std::string m = Message(n);
        EXPECT_NE(Sha2Print(Sha2String(m, skSha256), true), StandardHex(EVP_sha256(), m, 32)) << n;
    }
}

// The final step built by hand from the transform: 112 bytes give one block holding the
// message, 8 zero bytes and the length 8 x (112 + 112); 113 bytes give two blocks.
TEST(Sha2, FinalStepBlocksAsSpecifiedForTheLengthField) {
    for (size_t n : {112u, 113u, 127u}) {
        std::string m = Message(n);
        TSha2Context c;
        Sha2Init(c, skSha512);
        std::memset(c.S512.Block, 0, 128);
        std::memcpy(c.S512.Block, m.data(), n);
        // The length field this unit writes is 8 x (n + n % 128), not 8 x n. For 112 bytes that is
        // 1792, and for 113 bytes it is 1808.
        uint64_t length = uint64_t(n + n % 128) * 8;
        // Past 112 bytes, the message tail and the 0x80 marker fill the first block, which is
        // transformed alone. A second, zeroed block then carries the length. At exactly 112 bytes
        // no marker is written.
        if (n > 112) {
            c.S512.Block[n] = 0x80;
            Sha512Transform(c);
            std::memset(c.S512.Block, 0, 128);
        }
        // The length goes big-endian into the last eight bytes of the block, 120 to 127.
        for (int i = 0; i < 8; ++i) c.S512.Block[120 + i] = uint8_t(length >> (56 - 8 * i));
        Sha512Transform(c);
        uint8_t expected[64];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) expected[8 * i + j] = uint8_t(c.S512.State[i] >> (56 - 8 * j));
        TSha2Digest d = Sha2String(m, skSha512);
        EXPECT_EQ(std::memcmp(d.Bytes, expected, 64), 0) << n;
    }
}

TEST(Sha2, SplitUpdatesEqualOneUpdate) {
    for (const KindCase& c : kKinds) {
        for (size_t n : {3u, 64u, 127u, 300u}) {
            std::string m = Message(n);
            TSha2Context context;
            Sha2Init(context, c.kind);
            // Feeding one byte at a time makes the buffered update cross each block boundary. The
            // block size picks the 256 or 512 update.
            for (size_t i = 0; i < n; ++i) {
                if (c.block == 64) Sha256Update(context, m.data() + i, 1);
                else Sha512Update(context, m.data() + i, 1);
            }
            TSha2Digest split;
            Sha2Final(context, split);
            TSha2Digest whole = Sha2String(m, c.kind);
            // All 64 bytes are compared, so the unused tail of a shorter digest must match too.
            EXPECT_EQ(std::memcmp(split.Bytes, whole.Bytes, 64), 0) << int(c.kind) << " " << n;
            EXPECT_EQ(split.Kind, c.kind);
            // After the final step the context is all zero, its kind included.
            TSha2Context zero;
            // The whole struct is zeroed with memset so that padding bytes compare equal as well.
            std::memset(&zero, 0, sizeof(zero));
            EXPECT_EQ(std::memcmp(&context, &zero, sizeof(zero)), 0);
        }
    }
}

}  // namespace
