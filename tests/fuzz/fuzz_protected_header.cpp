// The readers of a protected file's header on arbitrary bytes: the recogniser (signature and
// length), the kind of the marker, the start value and the key check, each against the
// reference reader and writer.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/KeyCheck.h"
#include "engine/ProtectedFile.h"
#include "tests/common/TestDir.h"
#include "tests/engine/FormatReference.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte puts the signature in front of the rest, so that most inputs reach the
    // header block; without it the bytes stand as they are.
    std::string bytes = fuzz::Text(data, size);
    if (!bytes.empty()) {
        const bool sign = bytes[0] & 1;
        bytes.erase(0, 1);
        if (sign) bytes = ref::Signature + bytes;
    }
    const std::string path = fuzz::Scratch().file("file");
    vctest::writeFile(path, bytes);

    const bool longEnough = bytes.size() >= size_t(ProtectedHeaderLength);
    const bool isProtected = longEnough && bytes.compare(0, ref::Signature.size(), ref::Signature) == 0;
    bool probed = false;
    FUZZ_CHECK(ProbeProtectedFile(path, probed) == 0, "the probe of a readable file failed");
    FUZZ_CHECK(probed == isProtected, "the probe and the reference disagree");
    FUZZ_CHECK(IsProtectedFile(path) == isProtected, "IsProtectedFile and the reference disagree");

    // The marker selects the kind byte for byte; the signature is not looked at.
    const std::string marker = longEnough ? bytes.substr(FileSignatureLength + HeaderMarkerOffset, 4) : "";
    FUZZ_CHECK(IsSha2File(path) == (marker == "SHA2"), "IsSha2File: " + marker);
    FUZZ_CHECK(IsSha4File(path) == (marker == "SHA4"), "IsSha4File: " + marker);

    // Any 256 bytes as a header block.
    uint8_t block[HeaderBlockLength] = {};
    std::memcpy(block, data, size < sizeof block ? size : sizeof block);
    const std::string blockMarker(reinterpret_cast<const char*>(block) + HeaderMarkerOffset, 4);
    const TKeyKind kind = KindOfHeaderBlock(block);
    FUZZ_CHECK(kind == (blockMarker == "SHA2" ? kkSha2 : blockMarker == "SHA4" ? kkSha4 : kkMd5),
               "kind of marker " + blockMarker);
    const int start = StartValueOfHeaderBlock(block);
    FUZZ_CHECK(start == ref::StartValue(block[HeaderHexOffset], block[HeaderHexOffset + 1]),
               "start value " + std::to_string(start));

    // The key check of that block, with a key of the bytes after it (possibly none). A block
    // that carries no check refuses no key.
    std::u16string key;
    for (size_t i = sizeof block; i + 1 < size; i += 2) key += char16_t(data[i] | data[i + 1] << 8);
    const std::string raw(reinterpret_cast<const char*>(block), sizeof block);
    const int version = KeyCheckVersion(block);
    const KeyCheckResult result = TestKeyCheck(block, key);
    FUZZ_CHECK((result == KeyCheckResult::Absent) == (version == 0), "a check and its absence disagree");
    uint8_t written[HeaderBlockLength];
    std::memcpy(written, block, sizeof written);
    if (key.empty()) {
        FUZZ_CHECK(!WriteKeyCheck(written, key), "a check of an empty key was written");
        FUZZ_CHECK(std::memcmp(written, block, sizeof written) == 0, "a refused write changed the block");
        FUZZ_CHECK(version == 0 || result == KeyCheckResult::WrongKey, "an empty key was taken");
        return 0;
    }
    // The engine writes what the reference writes, and then takes the key.
    FUZZ_CHECK(WriteKeyCheck(written, key), "the check could not be written");
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(written), sizeof written) == ref::WithKeyCheck(raw, key),
               "the written check and the reference disagree");
    FUZZ_CHECK(KeyCheckVersion(written) == 2 && TestKeyCheck(written, key) == KeyCheckResult::Fits,
               "the written check does not take its key");
    // A check of the earlier version is read as that one.
    const std::string older = ref::WithKeyCheckOfVersion(raw, key, 1);
    const auto* olderBlock = reinterpret_cast<const uint8_t*>(older.data());
    FUZZ_CHECK(KeyCheckVersion(olderBlock) != 0 && TestKeyCheck(olderBlock, key) == KeyCheckResult::Fits,
               "a version-1 check does not take its key");
    return 0;
}
