// Key derivations and the key set's slots.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "engine/Sha2.h"

namespace {

// Widens each byte to one UTF-16 unit, which matches the engine's keys only for ASCII text such as
// hex digits and the file signature.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Hexadecimal MD5 of the UTF-8 bytes from OpenSSL, in lowercase, two digits per byte: 16 bytes
// give 32 characters.
std::string Md5Hex(const std::string& bytes) {
    unsigned char out[16];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : out) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 15]);
    }
    return text;
}

struct PasswordCase {
    const char* name;
    std::u16string password;
    std::string utf8;
};

TEST(Keys, DerivationsForAsciiUmlautAndSupplementaryCharacters) {
    const PasswordCase cases[] = {
        {"ascii", u"abc", "abc"},
        {"a-umlaut", u"k\u00e4se", "k\xc3\xa4se"},
        {"above U+FFFF", u"x\U0001F600y", "x\xf0\x9f\x98\x80y"},
    };
    // Each derivation is checked against a digest of the password's UTF-8 form that is computed
    // here independently.
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.password), c.utf8);
        std::string sha = Sha2Print(Sha2String(c.utf8, skSha512), false);

        std::u16string md5 = MakeMd5Key(c.password);
        EXPECT_EQ(md5, Ascii(Md5Hex(c.utf8) + FileSignature));
        // The 32 hex digits plus the signature make 122 units, so the signature itself is 90 units
        // long.
        EXPECT_EQ(md5.size(), 122u);

        std::u16string sha2 = MakeSha2Key(c.password);
        EXPECT_EQ(sha2, Ascii(sha));
        EXPECT_EQ(sha2.size(), 128u);

        std::u16string sha4 = MakeSha4Key(c.password);
        // The SHA-512 digest is 64 bytes, so it prints as 128 hex digits, placed after the
        // password's own units.
        EXPECT_EQ(sha4, c.password + Ascii(sha));
        EXPECT_EQ(sha4.size(), c.password.size() + 128);
    }
    // Seeds count UTF-16 units: the supplementary character is two of them.
    EXPECT_EQ(MakeSha4Key(u"x\U0001F600y").size(), 132u);
    // "käse" is 4 units, and 4 + 128 gives 132, the same as "x", the two surrogates and "y".
    EXPECT_EQ(MakeSha4Key(u"k\u00e4se").size(), 132u);
    // The engine's digest, not the standard one, for a length that is not a whole block.
    EXPECT_NE(MakeSha2Key(u"abc"),
              Ascii("DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
                    "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"));
}

TEST(Keys, EmptyPasswordGivesTheStandardDigestOfTheEmptyMessage) {
    EXPECT_EQ(MakeSha4Key(u""),
              Ascii("CF83E1357EEFB8BDF1542850D66D8007D620E4050B5715DC83F4A921D36CE9CE"
                    "47D0D13C5D85F2B0FF8318D2877EEC2F63B931BD47417A81A538327AF927DA3E"));
}

TEST(Keys, StoreKeyReplacesAndWipeEmpties) {
    std::u16string slot = u"old key that is long enough to live on the heap, not inline";
    StoreKey(slot, u"new");
    EXPECT_EQ(slot, u"new");
    // The wipe zeroes the whole buffer before it empties the text.
    slot.reserve(64);
    const char16_t* data = slot.data();
    WipeKeyString(slot);
    EXPECT_TRUE(slot.empty());
    // The wipe keeps the same buffer, so the zero check below reads the memory that held the key.
    EXPECT_EQ(slot.data(), data);
    for (size_t i = 0; i < 64; ++i) EXPECT_EQ(data[i], 0) << i;
}

}  // namespace
