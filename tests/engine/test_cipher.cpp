// The byte cipher: its residue, its shift property, its key cycling, and the vector forms
// against the per-byte form over random keys, start values and block splits.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/Cipher.h"

namespace {

// Encodes a copy of data with a fresh state, one byte at a time. The vector is taken by value, so
// the caller's bytes stay unchanged. SetUp is expected to accept the key.
std::vector<uint8_t> Encoded(const std::u16string& key, int seed, int m, std::vector<uint8_t> data) {
    TCipherState s;
    EXPECT_TRUE(s.SetUp(key, seed, m));
    s.EncodeBlockPerByte(data.data(), data.size());
    return data;
}

// The residue is always in 0..255, also for negative input. For example, -257 gives 255, 66300
// gives 66300 - 258*256 = 252, and INT32_MIN, a multiple of 256, gives 0.
TEST(Cipher, Mod256) {
    const std::pair<int32_t, int> cases[] = {{-1, 255},  {-256, 0}, {-257, 255}, {255, 255},
                                             {256, 0},   {300, 44}, {66300, 252}, {INT32_MIN, 0},
                                             {INT32_MAX, 255}};
    for (auto [x, expected] : cases) EXPECT_EQ(Mod256(x), expected) << x;
}

// f is the residue of the key's units plus seed plus m: 0x141 + 0x62 + 0x63 + 3 + 0x7F = 648, so f
// = 136. The first byte is then 0x141 + 10 + 136 = 467, so x[0] = 211. Each later byte adds the
// key unit of its position, the previous cipher byte less f, and the previous plain byte.
TEST(Cipher, ClosedFormOfTheFirstBytes) {
    std::u16string key = u"\u0141bc";  // units 0x141, 0x62, 0x63
    int seed = 3, m = 0x7F;
    uint8_t f = Mod256(0x141 + 0x62 + 0x63 + seed + m);
    std::vector<uint8_t> p = {10, 20, 30, 40};
    std::vector<uint8_t> x = Encoded(key, seed, m, p);
    EXPECT_EQ(x[0], Mod256(0x141 + p[0] + f));
    EXPECT_EQ(x[1], Mod256(0x62 + p[1] + x[0] - f + p[0]));
    EXPECT_EQ(x[2], Mod256(0x63 + p[2] + x[1] - f + p[1]));
    // Byte L + 1 uses unit 1 again.
    EXPECT_EQ(x[3], Mod256(0x141 + p[3] + x[2] - f + p[2]));
}

// Raising m by d shifts byte 0 by d, leaves byte 1 unchanged, and shifts bytes 2 and 3 by -d and
// -2d. The last two checks show that only the low 8 bits of each key unit count, and that seed 9
// and seed 265 encode alike.
TEST(Cipher, StartValueShiftAndIgnoredHighBits) {
    std::u16string key = u"Key\u00e4\u20ac";
    std::vector<uint8_t> p = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int m : {0, 17, 200}) {
        for (int d : {1, 5, 255}) {
            std::vector<uint8_t> a = Encoded(key, 9, m, p);
            std::vector<uint8_t> b = Encoded(key, 9, (m + d) % 256, p);
            EXPECT_EQ(uint8_t(b[0] - a[0]), uint8_t(d));
            EXPECT_EQ(b[1], a[1]);
            EXPECT_EQ(uint8_t(b[2] - a[2]), uint8_t(-d));
            EXPECT_EQ(uint8_t(b[3] - a[3]), uint8_t(-2 * d));
        }
    }
    std::u16string low;
    for (char16_t u : key) low.push_back(char16_t(u & 0xFF));
    EXPECT_EQ(Encoded(key, 9, 3, p), Encoded(low, 9, 3, p));
    EXPECT_EQ(Encoded(key, 9, 3, p), Encoded(key, 9 + 256, 3, p));
}

TEST(Cipher, EmptyKeyIsRefused) {
    TCipherState s;
    EXPECT_FALSE(s.SetUp(u"", 0, 0));
}

// Selects which encode/decode method pair RunForm calls on the state.
enum class Form { PerByte, Dispatch, Sse2, Avx2 };

void RunForm(TCipherState& s, Form form, bool encode, uint8_t* data, size_t n) {
    switch (form) {
        case Form::PerByte: encode ? s.EncodeBlockPerByte(data, n) : s.DecodeBlockPerByte(data, n); break;
        case Form::Dispatch: encode ? s.EncodeBlock(data, n) : s.DecodeBlock(data, n); break;
        case Form::Sse2: encode ? s.EncodeBlockSse2(data, n) : s.DecodeBlockSse2(data, n); break;
        case Form::Avx2: encode ? s.EncodeBlockAvx2(data, n) : s.DecodeBlockAvx2(data, n); break;
    }
}

// Every form, over random keys (one unit included), seeds, start values and block splits,
// gives the bytes of one per-byte run over the whole text, and decoding gives the plain text.
TEST(Cipher, VectorFormsMatchThePerByteFormOverAnySplit) {
    // A fixed seed makes every round, key and split the same on each run.
    std::mt19937 rng(12345);
    const Form forms[] = {Form::Dispatch, Form::Sse2, Form::Avx2, Form::PerByte};
    for (int round = 0; round < 60; ++round) {
        // Every seventh round uses a key of one unit. The others use 1 to 300 units.
        size_t keyLength = round % 7 == 0 ? 1 : 1 + rng() % 300;
        std::u16string key;
        for (size_t i = 0; i < keyLength; ++i) key.push_back(char16_t(rng()));
        int seed = int(rng()), m = int(rng() % 256);
        // n can be 0, so an empty text is covered as well.
        size_t n = rng() % 20000;
        std::vector<uint8_t> plain(n);
        for (auto& b : plain) b = uint8_t(rng());

        std::vector<uint8_t> expected = plain;
        TCipherState ref;
        ASSERT_TRUE(ref.SetUp(key, seed, m));
        ref.EncodeBlockPerByte(expected.data(), n);

        for (Form form : forms) {
            // Random cut points, including pieces shorter than a vector and of length 0.
            std::vector<size_t> cuts = {0};
            while (cuts.back() < n) cuts.push_back(std::min(n, cuts.back() + rng() % (round % 2 ? 50 : 9000)));
            std::vector<uint8_t> data = plain;
            TCipherState enc;
            ASSERT_TRUE(enc.SetUp(key, seed, m));
            // The pieces go in turn to one state, which must carry on across calls. For example,
            // cuts {0, 30, 30, 75} give calls of 30, 0 and 45 bytes.
            for (size_t i = 1; i < cuts.size(); ++i)
                RunForm(enc, form, true, data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
            ASSERT_EQ(data, expected) << "round " << round << " form " << int(form);

            TCipherState dec;
            ASSERT_TRUE(dec.SetUp(key, seed, m));
            for (size_t i = 1; i < cuts.size(); ++i)
                RunForm(dec, form, false, data.data() + cuts[i - 1], cuts[i] - cuts[i - 1]);
            ASSERT_EQ(data, plain) << "round " << round << " form " << int(form);
            // After decoding the whole text, the decoder's Chain and KeyPos must equal those the
            // reference reached by encoding it.
            EXPECT_EQ(dec.Chain(), ref.Chain());
            EXPECT_EQ(dec.KeyPos(), ref.KeyPos());
        }
    }
}

}  // namespace
