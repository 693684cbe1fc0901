// The header layout, the three recognisers and the time stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/ProtectedFile.h"
#include "engine/Random.h"
#include "platform/file/FileLayer.h"
#include "tests/common/TestDir.h"

namespace {

using vctest::TestDir;

// The signature followed by a header block of filler 'r', with the hex start value "7F" and the
// four marker bytes set; its 346 bytes are the shortest length the recognisers accept.
std::string Header(const char* marker) {
    std::string block(HeaderBlockLength, 'r');
    block.replace(HeaderHexOffset, 2, "7F");
    block.replace(HeaderMarkerOffset, 4, marker, 4);
    return std::string(FileSignature) + block;
}

TEST(ProtectedFile, RecognisersByContentAndLength) {
    TestDir dir;
    // With one bit flipped inside the signature, IsSha4File still answers true from the marker,
    // while IsProtectedFile refuses the file.
    std::string almost = std::string(FileSignature);
    almost[40] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        bool isProtected, isSha2, isSha4;
    };
    // The marker is compared case-sensitively, and IsProtectedFile does not look at it, as the
    // "sha4" and "SHA5" cases show.
    const Case cases[] = {
        {"exactly 346 bytes", Header("SHA4"), true, false, true},
        {"345 bytes", Header("SHA4").substr(0, 345), false, false, false},
        {"100 bytes", Header("SHA4").substr(0, 100), false, false, false},
        {"longer, SHA2", Header("SHA2") + "cipher", true, true, false},
        {"lower-case marker", Header("sha4"), true, false, false},
        {"SHA followed by 5", Header("SHA5"), true, false, false},
        {"one signature byte off", almost + Header("SHA4").substr(90) + "xyz", false, false, true},
        {"signature alone", std::string(FileSignature), false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("f");
        vctest::writeFile(path, c.bytes);
        EXPECT_EQ(IsProtectedFile(path), c.isProtected);
        EXPECT_EQ(IsSha2File(path), c.isSha2);
        EXPECT_EQ(IsSha4File(path), c.isSha4);
    }
    // A folder, a missing name and a held file answer false.
    EXPECT_FALSE(IsProtectedFile(dir.path()));
    EXPECT_FALSE(IsSha4File(dir.path()));
    EXPECT_FALSE(IsProtectedFile(dir.file("missing")));
    std::string held = dir.file("held");
    vctest::writeFile(held, Header("SHA4"));
    // While a read handle holds the file, the recognisers answer false; once it is closed, the
    // same file is recognised again.
    fl::FileHandle holder;
    ASSERT_EQ(fl::OpenRead(held, holder.ref()), 0);
    EXPECT_FALSE(IsProtectedFile(held));
    EXPECT_FALSE(IsSha4File(held));
    holder.close(false);
    EXPECT_TRUE(IsProtectedFile(held));
}

TEST(ProtectedFile, HeaderBlockFieldsAndStartValue) {
    uint8_t counter = 0;
    // The byte source yields 0, 1, 2 and on, so each random byte written can be traced.
    SetRandomByteSource([&] { return counter++; });
    uint8_t out[ProtectedHeaderLength];
    int m = BuildProtectedHeader(out, 0);
    SetRandomByteSource({});
    const uint8_t* block = out + FileSignatureLength;
    EXPECT_EQ(std::memcmp(out, FileSignature, 90), 0);
    EXPECT_EQ(block[0], '0');
    for (int i = 1; i < HeaderHexOffset; ++i) EXPECT_EQ(block[i], i - 1);  // 64 random bytes
    EXPECT_EQ(m, 64);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block) + 65, 6), "40SHA4");
    // Bytes 0 to 63 fill block[1..64]; 64 is drawn next as the start value, written "40" at
    // HeaderHexOffset and returned, so the filler after the marker resumes at 65 and reaches 65 +
    // 184 at the last byte, 255.
    EXPECT_EQ(block[71], 65);
    EXPECT_EQ(block[255], uint8_t(65 + 184));
    EXPECT_EQ(KindOfHeaderBlock(block), kkSha4);
    EXPECT_EQ(StartValueOfHeaderBlock(block), 64);

    BuildProtectedHeader(out, 1705320000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 10), "1705320000");

    // Upper- or lower-case hex digits parse; any other character in the pair gives 0.
    const std::pair<const char*, int> hex[] = {{"FF", 255}, {"ff", 255}, {"a0", 160}, {"0g", 0}, {"G1", 0}, {" 1", 0}};
    for (auto [digits, value] : hex) {
        uint8_t b[HeaderBlockLength] = {};
        std::memcpy(b + HeaderHexOffset, digits, 2);
        EXPECT_EQ(StartValueOfHeaderBlock(b), value) << digits;
    }
}

TEST(ProtectedFile, TimestampHumanToUnix) {
    const double jan15 = 45306.0;  // 2024-01-15
    const uint32_t noon = 1705320000u;
    // Day 25569 is the Unix epoch; a time before it gives 0.
    EXPECT_EQ(TimestampHumanToUnix(25569.0, false, 0, 0), 0u);
    EXPECT_EQ(TimestampHumanToUnix(25568.5, false, 0, 0), 0u);
    EXPECT_EQ(TimestampHumanToUnix(jan15 + 0.5, false, 0, 0), noon);
    // Daylight bias counts whatever the season.
    EXPECT_EQ(TimestampHumanToUnix(jan15 + 0.5, true, -60, -60), noon - 7200);
    EXPECT_EQ(TimestampHumanToUnix(jan15 + 0.5, false, -60, -60), noon);
    // 12:00:00.999 counts as 12:00:00.
    EXPECT_EQ(TimestampHumanToUnix(jan15 + 0.5 + 0.999 / 86400, false, 0, 0), noon);
    // 2038-01-19 03:14:07 is the last count; one second later gives 0.
    const double y2038 = 25569.0 + 24855.0;
    // 24855 days plus 3:14:07 is 2147472000 + 11647 = 2147483647 seconds, the largest signed
    // 32-bit count.
    EXPECT_EQ(TimestampHumanToUnix(y2038 + (3 * 3600 + 14 * 60 + 7) / 86400.0, false, 0, 0), 2147483647u);
    EXPECT_EQ(TimestampHumanToUnix(y2038 + (3 * 3600 + 14 * 60 + 8) / 86400.0, false, 0, 0), 0u);
    // The local form takes the zone from the file layer.
    fl::SetTimeZoneOverride({-60, -60});
    EXPECT_EQ(TimestampHumanToUnix(jan15 + 0.5, true), noon - 7200);
    fl::ClearTimeZoneOverride();
}

}  // namespace
