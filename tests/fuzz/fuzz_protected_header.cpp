// The readers of a protected file's header on arbitrary bytes: the recogniser (signature and
// length), the kind of the marker and the start value, each against the reference reader.
#include <cstdint>
#include <cstring>
#include <string>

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
    return 0;
}
