// The key check in the header's fill: who carries one, what it tells with and without the
// key, the check of earlier versions, and what a refused key leaves behind in the decode runs.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "engine/Cipher.h"
#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/KeyCheck.h"
#include "engine/ProtectedFile.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/FormatReference.h"

namespace {

using namespace enginetest;
using vctest::listing;
using vctest::readFile;
using vctest::writeFile;

// Headers as other writers make them: every random byte from a generator of their own.
struct OtherWriter {
    uint64_t x;
    explicit OtherWriter(uint64_t seed) : x(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    uint8_t Next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return uint8_t(x >> 32);
    }
};

uint8_t* Raw(std::string& block) { return reinterpret_cast<uint8_t*>(block.data()); }

// A header block as this program builds it, with the random bytes of another writer.
std::string BlockOfOtherWriter(uint64_t seed) {
    OtherWriter random(seed);
    SetRandomByteSource([&random] { return random.Next(); });
    uint8_t header[ProtectedHeaderLength];
    BuildProtectedHeader(header, 1705320000u);
    SetRandomByteSource({});
    return std::string(reinterpret_cast<char*>(header) + FileSignatureLength, HeaderBlockLength);
}

TEST(KeyCheck, RandomFillCarriesNoCheck) {
    // A random fill matches a presence tag with probability 2^-64, either of the two with
    // 2^-63: none of these does, and no key is ever refused on them.
    const std::u16string key = MakeSha4Key(u"secret");
    for (uint64_t seed = 1; seed <= 200000; ++seed) {
        OtherWriter random(seed);
        SetRandomByteSource([&random] { return random.Next(); });
        uint8_t header[ProtectedHeaderLength];
        BuildProtectedHeader(header, uint32_t(1700000000 + seed));
        const uint8_t* block = header + FileSignatureLength;
        ASSERT_FALSE(HasKeyCheck(block)) << seed;
        if (seed % 1000 == 0) {
            ASSERT_EQ(TestKeyCheck(block, key), KeyCheckResult::Absent);
        }
    }
    SetRandomByteSource({});
    // Fills that are not random at all carry none either.
    for (uint8_t fill : {0x00, 0xFF, 0x20}) {
        std::string block(HeaderBlockLength, char(fill));
        block.replace(HeaderHexOffset, 6, "7FSHA4");
        EXPECT_FALSE(HasKeyCheck(Raw(block))) << int(fill);
        EXPECT_EQ(TestKeyCheck(Raw(block), key), KeyCheckResult::Absent);
    }
}

TEST(KeyCheck, WrittenCheckTellsTheKeyAndCoversStampStartAndMarker) {
    const std::u16string key = MakeSha4Key(u"secret");
    const std::string before = BlockOfOtherWriter(3);
    std::string block = before;
    ASSERT_TRUE(WriteKeyCheck(Raw(block), key));
    // Only the last sixteen bytes change.
    EXPECT_EQ(block.substr(0, KeyCheckOffset), before.substr(0, KeyCheckOffset));
    EXPECT_EQ(KeyCheckOffset, 240);
    EXPECT_EQ(KeyCheckVersion(Raw(block)), 2);
    EXPECT_TRUE(HasKeyCheck(Raw(block)));
    EXPECT_EQ(TestKeyCheck(Raw(block), key), KeyCheckResult::Fits);

    struct Case {
        const char* what;
        std::u16string key;
        KeyCheckResult expected;
    } keys[] = {
        {"other password", MakeSha4Key(u"Secret"), KeyCheckResult::WrongKey},
        {"key of another kind", MakeSha2Key(u"secret"), KeyCheckResult::WrongKey},
        {"key one unit short", key.substr(0, key.size() - 1), KeyCheckResult::WrongKey},
        // Units that differ in their high byte only are another key.
        {"high byte of a unit", std::u16string(1, char16_t(key[0] + 0x100)) + key.substr(1),
         KeyCheckResult::WrongKey},
        // No file is written under an empty key, so none is taken.
        {"empty key", std::u16string(), KeyCheckResult::WrongKey},
    };
    for (const Case& c : keys) EXPECT_EQ(TestKeyCheck(Raw(block), c.key), c.expected) << c.what;

    // A change in the stamp, the start value, the marker or the check itself: the block no
    // longer carries a check, so it reads as any other file (never as a refused key).
    for (int offset : {0, 9, 40, 64, HeaderHexOffset, HeaderHexOffset + 1, HeaderMarkerOffset + 3,
                       KeyCheckOffset, KeyCheckKeyedOffset - 1, KeyCheckKeyedOffset, HeaderBlockLength - 1}) {
        std::string changed = block;
        changed[size_t(offset)] ^= 0x01;
        EXPECT_FALSE(HasKeyCheck(Raw(changed))) << offset;
        EXPECT_EQ(TestKeyCheck(Raw(changed), key), KeyCheckResult::Absent) << offset;
    }
    // The fill between the marker and the check is read by nobody, the check included.
    std::string fill = block;
    for (int i = KeyCheckCoveredLength; i < KeyCheckOffset; ++i) fill[size_t(i)] = char(i);
    EXPECT_EQ(TestKeyCheck(Raw(fill), key), KeyCheckResult::Fits);
}

// Headers written under one key, each tested with another key drawn at random. A wrong key
// passes a check's 64 keyed bits with probability 2^-64, so the chance that any of the
// 100,000 passes is at most 100,000 * 2^-64 < 6 * 10^-15. (With one keyed byte, about 390
// of them would pass.)
TEST(KeyCheck, NoRandomKeyPassesAnyOfManyHeaders) {
    const std::u16string key = MakeSha4Key(u"secret");
    std::mt19937_64 rng(20240115);
    SetRandomByteSource([&rng] { return uint8_t(rng()); });
    int passed = 0;
    for (int i = 0; i < 100000; ++i) {
        uint8_t header[ProtectedHeaderLength];
        BuildProtectedHeader(header, uint32_t(1700000000 + i));
        uint8_t* block = header + FileSignatureLength;
        ASSERT_TRUE(WriteKeyCheck(block, key));
        std::u16string other(1 + rng() % 200, u'\0');
        for (char16_t& u : other) u = char16_t(rng());
        if (other == key) continue;
        if (TestKeyCheck(block, other) != KeyCheckResult::WrongKey) ++passed;
        if (i % 1000 == 0) {
            ASSERT_EQ(TestKeyCheck(block, key), KeyCheckResult::Fits) << i;
        }
    }
    SetRandomByteSource({});
    EXPECT_EQ(passed, 0);
}

// An empty key gets no check: the block is left as it is, and no digest is formed of it.
TEST(KeyCheck, EmptyKeyWritesNoCheck) {
    std::string block = BlockOfOtherWriter(5);
    const std::string before = block;
    EXPECT_FALSE(WriteKeyCheck(Raw(block), std::u16string()));
    EXPECT_TRUE(block == before);
    EXPECT_EQ(TestKeyCheck(Raw(block), std::u16string()), KeyCheckResult::Absent);
}

class KeyCheckRuns : public EngineRun {
protected:
    // A file encoded in place under "secret": it carries a check.
    std::string Encoded(const std::string& name, const std::string& plain) {
        const std::string source = dir.file(name);
        std::string result;
        writeFile(source, plain);
        EXPECT_EQ(EncodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        return result;
    }
};

TEST_F(KeyCheckRuns, WrongKeyLeavesTheFileByteIdentical) {
    const std::string file = Encoded("letter.txt", Bytes(70000, 5));
    const std::string bytes = readFile(file);
    EXPECT_EQ(KeyCheckVersion(reinterpret_cast<const uint8_t*>(bytes.data()) + FileSignatureLength), 2);
    EXPECT_EQ(CheckFileKey(file), 0);
    added.clear();
    removed.clear();
    UsePassword(u"secreT");
    EXPECT_EQ(CheckFileKey(file), WrongKeyCode);
    // A read-only file stays read-only: a refused run touches nothing, its attributes neither.
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "beside");
        RecordingBar fileBar, totalBar;
        RecordingLabel title, action;
        totalBar.pos_ = 0;
        std::string result = "stale";
        EXPECT_EQ(DecodeFile(result, file, &fileBar, &totalBar, &title, &action, nullptr, inPlace), WrongKeyCode);
        EXPECT_EQ(result, "");
        EXPECT_TRUE(readFile(file) == bytes);
        EXPECT_EQ(listing(dir.path()), "letter.txt");
        EXPECT_EQ(listing(Work()), "");
        EXPECT_TRUE(removed.empty());
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(totalBar.pos_, 0);
        EXPECT_EQ(fileBar.pos_, 0);
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
    // The right key still opens it.
    UsePassword(u"secret");
    std::string result;
    ASSERT_EQ(DecodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
    EXPECT_TRUE(readFile(result) == Bytes(70000, 5));
}

TEST_F(KeyCheckRuns, FileWithoutCheckDecodesAsBeforeWithAnyKey) {
    const std::string plain = Bytes(40000, 9);
    const std::string file = Encoded("old.bin", plain);
    // What an older version or another writer leaves there: random bytes.
    std::string bytes = readFile(file);
    OtherWriter random(77);
    for (int i = 0; i < KeyCheckLength; ++i)
        bytes[size_t(FileSignatureLength + KeyCheckOffset + i)] = char(random.Next());
    writeFile(file, bytes);
    ASSERT_FALSE(HasKeyCheck(reinterpret_cast<const uint8_t*>(bytes.data()) + FileSignatureLength));

    const int start = StartValueOfHeaderBlock(reinterpret_cast<const uint8_t*>(bytes.data()) + FileSignatureLength);
    for (const std::u16string password : {u"secret", u"wrong", u"x"}) {
        UsePassword(password);
        EXPECT_EQ(CheckFileKey(file), 0);
        std::string result;
        ASSERT_EQ(DecodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, false), 0);
        std::string expected = bytes.substr(ProtectedHeaderLength);
        TCipherState cipher;
        ASSERT_TRUE(cipher.SetUp(Sha4Key, Sha4Seed, start));
        cipher.DecodeBlockPerByte(reinterpret_cast<uint8_t*>(expected.data()), expected.size());
        EXPECT_TRUE(readFile(result) == expected);
        EXPECT_EQ(readFile(result) == plain, password == u"secret");
        ::unlink(result.c_str());
    }
    EXPECT_TRUE(readFile(file) == bytes);
}

TEST_F(KeyCheckRuns, CheckFileKeyReportsWhatItCannotRead) {
    EXPECT_EQ(CheckFileKey(dir.file("missing")), ENOENT);
    const std::string shortFile = dir.file("short");
    writeFile(shortFile, std::string(FileSignature) + "SHA4");
    EXPECT_EQ(CheckFileKey(shortFile), ENODATA);
    EXPECT_FALSE(FileHasKeyCheck(dir.file("missing")));
    EXPECT_FALSE(FileHasKeyCheck(shortFile));
}

// Files that carry the one-byte check of earlier versions (made here by the format's
// reference writer) are refused and taken as before: the right password decodes them, the
// passwords their check refuses leave them byte-identical.
TEST_F(KeyCheckRuns, VersionOneFilesRefuseAndAcceptAsBefore) {
    const std::string plain = Bytes(50000, 21);
    const std::u16string key = MakeSha4Key(u"secret");
    ref::ByteStream random(42);
    int start = 0;
    const std::string block = ref::WithKeyCheckOfVersion(ref::WrittenBlock(1705320000u, random, start), key, 1);
    const std::string bytes = ref::Signature + block + ref::EncodeBytes(plain, key, int32_t(key.size()), start);
    const std::string file = dir.file("older.doc");
    writeFile(file, bytes);
    const auto* raw = reinterpret_cast<const uint8_t*>(block.data());
    ASSERT_EQ(KeyCheckVersion(raw), 1);
    EXPECT_TRUE(FileHasKeyCheck(file));

    struct Case {
        std::u16string password;
        KeyCheckResult expected;
    } cases[] = {
        {u"secret", KeyCheckResult::Fits},
        {u"Secret", KeyCheckResult::WrongKey},  // this header's byte refuses both of these
        {u"secre", KeyCheckResult::WrongKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ref::Utf8(c.password));
        EXPECT_EQ(TestKeyCheck(raw, MakeSha4Key(c.password)), c.expected);
        UsePassword(c.password);
        for (bool inPlace : {false, true}) {
            std::string result;
            const int code = DecodeFile(result, file, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
            if (c.expected == KeyCheckResult::WrongKey) {
                EXPECT_EQ(code, WrongKeyCode);
                EXPECT_TRUE(readFile(file) == bytes);
                EXPECT_EQ(listing(dir.path()), "older.doc");
            } else {
                ASSERT_EQ(code, 0);
                EXPECT_TRUE(readFile(result) == plain);
                if (inPlace) writeFile(file, bytes);
                else ::unlink(result.c_str());
            }
        }
    }
}

// While a KeyCheckWithheld lives, EncodeFile writes the header without a check: the fill is
// the generator's, as another writer's would be. Afterwards the check is written again.
TEST_F(KeyCheckRuns, WithheldCheckIsNotWritten) {
    const std::string plain = Bytes(3000, 8);
    for (bool withheld : {true, false}) {
        SCOPED_TRACE(withheld);
        ref::ByteStream stream(7);
        SetRandomByteSource([&stream] { return stream.Next(); });
        std::string result;
        {
            std::optional<KeyCheckWithheld> scope;
            if (withheld) scope.emplace();
            EXPECT_EQ(KeyCheckWanted(), !withheld);
            writeFile(dir.file("note.txt"), plain);
            ASSERT_EQ(EncodeFile(result, dir.file("note.txt"), nullptr, nullptr, nullptr, nullptr, nullptr, true), 0);
        }
        SetRandomByteSource({});
        EXPECT_TRUE(KeyCheckWanted());
        const std::string bytes = readFile(result);
        ref::ByteStream replay(7);
        int start = 0;
        const std::string fill = ref::WrittenBlock(1000000000u, replay, start).substr(KeyCheckOffset);
        EXPECT_EQ(FileHasKeyCheck(result), !withheld);
        EXPECT_EQ(bytes.substr(FileSignatureLength + KeyCheckOffset, KeyCheckLength) == fill, withheld);
        UsePassword(u"other");
        EXPECT_EQ(CheckFileKey(result), withheld ? 0 : WrongKeyCode);
        UsePassword(u"secret");
    }
}

}  // namespace
