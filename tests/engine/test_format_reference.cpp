// Byte-for-byte comparisons of the engine against the reference implementation of the
// protected-file format (tests/engine/FormatReference.h). Files written by earlier versions of
// the program must keep decoding, so every byte of the format counts.
#include <gtest/gtest.h>
#include <openssl/evp.h>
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
#include "tests/engine/FormatReference.h"

namespace {

// ============================================================ helpers

std::string Plain(size_t n, uint32_t seed) { return enginetest::Bytes(n, seed); }

// Index of the first differing byte, or -1 when equal (for readable failures).
long FirstDifference(const std::string& a, const std::string& b) {
    // Only the common prefix is compared; when it matches but the lengths differ, the shorter
    // length is returned, so "ab" against "abc" gives 2.
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return long(i);
    return a.size() == b.size() ? -1 : long(n);
}

// Only the sizes and the first differing offset are reported, because printing buffers of tens of
// kilobytes would bury the failure; do/while(0) lets the macro stand as one statement.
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
    // kind indexes both ref::Digest and the matching OpenSSL digest; block is that digest's block
    // size in bytes, 64 for the SHA-256 family and 128 for the SHA-512 family.
    struct Case {
        int kind;
        const EVP_MD* (*md)();
        size_t block;
    } cases[] = {{0, EVP_sha224, 64},   {1, EVP_sha256, 64},       {2, EVP_sha384, 128},
                 {3, EVP_sha512, 128},  {4, EVP_sha512_224, 128},  {5, EVP_sha512_256, 128}};
    for (const Case& c : cases) {
        // Empty and whole-block lengths are where the reference and the standard padding coincide;
        // the seed n + kind gives each case its own message.
        for (size_t n : {size_t(0), c.block, 2 * c.block, 5 * c.block}) {
            const std::string msg = Plain(n, unsigned(n + c.kind));
            std::array<uint8_t, 64> d = ref::Digest(msg, c.kind);
            EXPECT_EQ(ref::Hex(d.data(), ref::DigestLength(c.kind), false), ref::StandardHex(c.md(), msg))
                << "kind " << c.kind << " length " << n;
        }
        // One byte past a block the padding differs, so the digests must differ; a reference that
        // quietly used standard padding would fail here.
        const std::string odd = Plain(c.block + 1, 9);
        std::array<uint8_t, 64> d = ref::Digest(odd, c.kind);
        EXPECT_NE(ref::Hex(d.data(), ref::DigestLength(c.kind), false), ref::StandardHex(c.md(), odd));
    }
    std::u16string md5 = ref::Md5Key(u"abc");
    EXPECT_EQ(md5.substr(0, 32), u"900150983cd24fb0d6963f7d28e17f72");
}

// Known digest values and padding layouts, computed by the reference.
TEST(FormatReference, ReferenceMeetsWorkedValues) {
    // In the table above kind 3 is SHA-512 and kind 1 is SHA-256, so these are 64- and 32-byte
    // digests, printed in uppercase by Hex with false.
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
    // The signature's 90 bytes are the offset at which the header block, and with it the stamp
    // digits, begin in the written files below.
    EXPECT_EQ(ref::Signature.size(), 90u);
}

// ============================================================ SHA-2 unit

TEST(FormatReference, Sha2UnitMatchesReferenceForEveryKindLengthAndSplit) {
    // wide marks the SHA-512-family kinds, which are fed through Sha512Update; the test relies on
    // skSha384 coming first among them in the enum.
    const TSha2Kind kinds[] = {skSha224, skSha256, skSha384, skSha512, skSha512_224, skSha512_256};
    const std::string data = Plain(400, 77);
    for (TSha2Kind kind : kinds) {
        const bool wide = kind >= skSha384;
        // Every length from 0 to 300 crosses the 64- and 128-byte block edges several times.
        for (size_t n = 0; n <= 300; ++n) {
            const std::string msg = data.substr(0, n);
            std::array<uint8_t, 64> expected = ref::Digest(msg, kind);

            TSha2Digest whole = Sha2String(msg, kind);
            ASSERT_EQ(whole.Kind, kind);
            // All 64 bytes are compared even for shorter kinds, so the unused tail must match the
            // reference's array as well.
            ASSERT_EQ(std::memcmp(whole.Bytes, expected.data(), 64), 0) << "kind " << int(kind) << " length " << n;
            ASSERT_EQ(Sha2Print(whole, false), ref::Hex(expected.data(), ref::DigestLength(kind), false));
            ASSERT_EQ(Sha2DigestToHex(whole, true), ref::Hex(expected.data(), ref::DigestLength(kind), true));

            // Fed in uneven pieces: the same digest.
            TSha2Context ctx;
            Sha2Init(ctx, kind);
            // Piece sizes follow piece % 61 + 7, giving 1, 8, 15, ..., 57, 64, 10, 17, ..., so
            // pieces end at many offsets relative to a block edge; the last piece is cut to what
            // is left.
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
    // Lengths 111 to 113 and 127 to 129 straddle the 112-byte one-block limit and the 128-byte
    // block; the last two reach those byte counts through two-byte characters, so the key makers
    // must count UTF-8 bytes, not UTF-16 units.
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
    // This is the same hex as the kind-3 digest of "abc" above, so the SHA2 key text is the
    // 128-digit uppercase hex of that digest.
    const std::u16string sha =
        u"37F923BA96BDA04746DE86E58C6DE32A5CEBAE5D91B2A26A862AD5FECB30BBAB"
        u"12B541CCCEDB3E84A59A179C1D92E813462C870DB44CDF15E9B65874E14750F1";
    EXPECT_EQ(MakeSha2Key(u"abc"), sha);
    // The SHA4 key is the password followed by that hex: 3 + 128 = 131 units.
    EXPECT_EQ(MakeSha4Key(u"abc"), u"abc" + sha);
    EXPECT_EQ(MakeSha4Key(u"abc").size(), 131u);
    // The MD5 key is 32 lowercase hex digits followed by the 90-byte signature widened to UTF-16:
    // 32 + 90 = 122.
    EXPECT_EQ(MakeMd5Key(u"abc"), u"900150983cd24fb0d6963f7d28e17f72" + ref::Widen(ref::Signature));
    EXPECT_EQ(MakeMd5Key(u"abc").size(), 122u);
    // The empty text: the standard SHA-512 of the empty message.
    EXPECT_EQ(MakeSha4Key(u""),
              u"CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
              u"47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E");
    // A character above U+FFFF: two units in the key.
    EXPECT_EQ(MakeSha4Key(u"\U0001F600").size(), 130u);
    // The engine's signature constants must equal the reference's bytes.
    EXPECT_EQ(std::string(FileSignature, FileSignatureLength), ref::Signature);
}

// ============================================================ byte cipher

// The reference's own remainder, on the worked values.
TEST(FormatReference, ReferenceMod256WorkedValues) {
    // Results always fall in 0..255, unlike C++'s truncating remainder: -1 and -257 give 255, and
    // 66300 = 258 × 256 + 252 gives 252.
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
        // FirstChain is the F of the worked comment above.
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
        // The differences are taken as uint8_t, so -d and -2d are compared modulo 256: for d =
        // 200, -2d = -400 wraps to 112.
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
    // Three 32768-byte blocks and 77 more bytes, so the 32768-byte decode pieces below end on a
    // short piece.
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
            // Encode pieces grow as len * 3 + 5 (1, 8, 29, 92, 281, ...), so each call starts at
            // an uneven offset and the cipher state must carry across calls; the last piece is cut
            // at the buffer's end.
            for (size_t off = 0, len = 1; off < buf.size(); off += len, len = len * 3 + 5)
                (enc.*forms[f].first)(reinterpret_cast<uint8_t*>(&buf[off]), std::min(len, buf.size() - off));
            EXPECT_SAME_BYTES(buf, expected);
            TCipherState dec;
            ASSERT_TRUE(dec.SetUp(c.key, c.seed, c.start));
            // Decoding splits the data differently from encoding, so a match shows that the split
            // does not change the bytes.
            for (size_t off = 0, len = 32768; off < buf.size(); off += len)
                (dec.*forms[f].second)(reinterpret_cast<uint8_t*>(&buf[off]), std::min(len, buf.size() - off));
            EXPECT_SAME_BYTES(buf, plain);
        }
    }
}

// ============================================================ header and stamp

TEST(FormatReference, TimestampWorkedValues) {
    // On this scale 25569.0 is 1970-01-01, so 45306.5 - 25569 = 19737.5 days, and 19737 × 86400 +
    // 43200 = 1705320000 seconds.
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
    // With correction, bias plus daylightBias in minutes is added: -60 + -60 = -120 gives
    // 1705320000 - 7200 = 1705312800, and 300 + 0 gives +18000 = 1705338000. Times before 1970 and
    // counts above 2^31 - 1 give 0, while 49711 days = 4295030400 s wraps in 32 bits to 63104.
    for (const Case& c : cases) {
        EXPECT_EQ(TimestampHumanToUnix(c.dateTime, c.correct, c.bias, c.daylightBias), c.expected)
            << std::to_string(c.dateTime) << " correct " << c.correct;
    }
    // The reference reaches the same values for the corrected noon case and the wrapped case.
    EXPECT_EQ(ref::Stamp(19737, 12, 0, 0, true, -60, -60), 1705312800u);
    EXPECT_EQ(ref::Stamp(49711, 0, 0, 0, false, 0, 0), 63104u);
}

TEST(FormatReference, BuiltHeaderMatchesReference) {
    for (uint32_t stamp : {0u, 7u, 1705312800u, 2147483647u, 4294967295u}) {
        SCOPED_TRACE(stamp);
        // Seeding with stamp + 3 gives each stamp its own byte stream; for 4294967295 the sum
        // wraps to 2 in uint32_t.
        ref::ByteStream source(stamp + 3);
        // Drawing the engine's random bytes from this stream makes the header reproducible; the
        // source is cleared straight after, so nothing draws from the local stream once it is
        // gone.
        SetRandomByteSource([&source] { return source.Next(); });
        uint8_t out[ProtectedHeaderLength];
        const int start = BuildProtectedHeader(out, stamp);
        SetRandomByteSource({});

        // A second stream with the same seed replays the same bytes for the reference's block.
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
        // Offsets 65 and 66 hold the start value's two hex digits and 67 to 70 the kind marker;
        // the rest of the block stays zero.
        uint8_t block[HeaderBlockLength] = {};
        std::memcpy(block + 65, c.pair.data(), 2);
        // Both characters must be hex digits, in either case, or the whole pair gives 0: "Ab" is
        // 0xAB = 171, while "G0", " 5", "-1" or a NUL give 0.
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
        // Only the exact uppercase markers "SHA2" and "SHA4" select their kinds; every other four
        // bytes, including lowercase or a NUL, fall back to kkMd5.
        EXPECT_EQ(KindOfHeaderBlock(block), c.kind) << c.marker;
    }
}

// ============================================================ whole files

class FormatFiles : public enginetest::EngineRun {
protected:
    void SetUp() override {
        EngineRun::SetUp();
        const char* tz = getenv("TZ");
        // An unset TZ is recorded apart from an empty one, so TearDown can remove it again rather
        // than set it empty.
        savedTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        // Three hours east of UTC, no daylight saving: local time differs from UTC, so the
        // stamp shows whether local time and the zone biases were used.
        setenv("TZ", "XYZ-3", 1);
        // tzset makes the C library reread TZ after setenv.
        tzset();
        // Corrections then use a bias and daylight bias of -60 minutes each rather than the zone's
        // own values.
        fl::SetTimeZoneOverride({-60, -60});
    }
    // The override is cleared and TZ restored or removed before the base fixture tears down.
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
        // The seeds set below are the ones runs use; they are not recomputed from the key lengths.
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

        // Each case's random stream gets its own seed, so ref::WrittenFile can replay the header's
        // random bytes.
        const uint32_t randomSeed = 0x5EED0000u + unsigned(c.size);
        ref::ByteStream stream(randomSeed);
        SetRandomByteSource([&stream] { return stream.Next(); });
        // Under "XYZ-3" local time is UTC + 3 h, and the override's -120 minutes take off 7200 s;
        // after adds one second so that a clock tick during encoding still falls inside the
        // window.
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
        // The header takes 346 bytes and the cipher text has the plain text's length.
        ASSERT_EQ(written.size(), 346 + c.size);

        // The stamp is the clock's; take the candidate whose digits lead the block.
        bool matched = false;
        // The stamp's digits follow the 90-byte signature; only the candidate whose digits appear
        // there is compared against the whole reference file.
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
    // The seeds 61, 300 and -2 are not key lengths, so taking the wrong seed fails to decode.
    UseReferenceKeys(password, 61, 300, -2);
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker + " " + c.hexPair + " " + std::to_string(c.size) + (c.inPlace ? " in place" : ""));
        const std::u16string* key = &Md5Key;
        int seed = Md5Seed;
        // Any marker other than exact "SHA2" or "SHA4" decodes with the MD5 key and seed, matching
        // KindOfHeaderBlock.
        if (c.marker == "SHA2") key = &Sha2Key, seed = Sha2Seed;
        if (c.marker == "SHA4") key = &Sha4Key, seed = Sha4Seed;
        const std::string plain = Plain(c.size, unsigned(index) + 100);
        // The case index seeds the reference's random header bytes, so each file differs.
        const std::string bytes = ref::FileWithHeader(plain, *key, seed, c.hexPair, c.marker, unsigned(index));
        const std::string source = dir.file("f" + std::to_string(index++) + ".vc");
        vctest::writeFile(source, bytes);

        // Every case is a protected file whatever its marker, while IsSha2File and IsSha4File
        // follow the exact marker only.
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
    // The fixture's override is cleared, so each case's correction comes from the TZ set below.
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
    // Bias is in minutes west of UTC: "XYZ-3" at UTC+3 gives -180 and "<-0330>3:30" gives 210. For
    // the January date, EST5EDT still gets -60 daylight bias although January is standard time
    // there, and AEST-10AEDT gets it where January is summer.
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(TimestampHumanToUnix(45306.5, true), ref::Stamp(19737, 12, 0, 0, true, c.bias, c.daylightBias))
            << c.tz;
        // Without correction the zone plays no part, so every case gives 1705320000.
        EXPECT_EQ(TimestampHumanToUnix(45306.5, false), 1705320000u) << c.tz;
    }
}

// The engine's own output, read back by the reference, for several passwords and a seed
// that is not the key length (the seed is taken as stored, never recomputed).
TEST_F(FormatFiles, EngineOutputDecodesWithReference) {
    // Passwords of 1, 112 and 64 units, the last being 128 UTF-8 bytes.
    const std::u16string passwords[] = {u"x", std::u16string(112, u'q'), std::u16string(64, u'\u00e4')};
    int index = 0;
    for (const std::u16string& p : passwords) {
        // The SHA4 key has p.size() + 128 units, so the seeds are 129 for "x" (its key length),
        // 112 + 128 + 256 = 496 and 64 + 128 + 512 = 704.
        UseReferenceKeys(p, 0, 0, int(p.size()) + 128 + 256 * index);
        const std::string plain = Plain(40000, unsigned(index));
        const std::string source = dir.file("e" + std::to_string(index++));
        vctest::writeFile(source, plain);
        std::string result;
        ASSERT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
        const std::string written = vctest::readFile(result);
        ASSERT_EQ(written.size(), 346 + plain.size());
        EXPECT_EQ(written.substr(0, 90), ref::Signature);
        // The start value's hex digits sit at 155 and 156, and the cipher text starts at 346 and
        // decodes with the stored seed.
        const int start = ref::StartValue(uint8_t(written[155]), uint8_t(written[156]));
        EXPECT_SAME_BYTES(ref::DecodeBytes(written.substr(346), ref::Sha4Key(p), Sha4Seed, start), plain);
    }
}

}  // namespace
