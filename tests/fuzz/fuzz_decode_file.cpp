// DecodeFile on arbitrary files, and the encode of arbitrary plain bytes. The first byte
// chooses: bit 0 puts the signature in front of the rest (so most inputs reach the cipher),
// bit 1 decodes in place, bit 2 also encodes the rest as a plain file and decodes that.
// Oracles: the reference reader decides what the file is and what its plain bytes are; a run
// that fails leaves the source whole and nothing else; an encoded file reads back, by the
// engine and by the reference, as its plain bytes.
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/Decode.h"
#include "engine/Encode.h"
#include "engine/Hooks.h"
#include "engine/Keys.h"
#include "engine/ProtectedFile.h"
#include "tests/common/PasswordKeys.h"
#include "tests/common/TestDir.h"
#include "tests/engine/FormatReference.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const vctest::TestDir& Work() {
    static const std::unique_ptr<vctest::TestDir> dir(fuzz::MakeFolder());
    return *dir;
}

const std::string& Folder() {
    static const std::string f = [] {
        const std::string p = fuzz::Scratch().file("files");
        mkdir(p.c_str(), 0700);
        return p;
    }();
    return f;
}

// The reference's plain bytes of a protected file, with the engine's key of its kind.
std::string ReferencePlain(const std::string& file) {
    const std::string block = file.substr(FileSignatureLength, HeaderBlockLength);
    const std::string marker = block.substr(HeaderMarkerOffset, 4);
    const std::u16string& key = marker == "SHA2" ? Sha2Key : marker == "SHA4" ? Sha4Key : Md5Key;
    const int seed = marker == "SHA2" ? Sha2Seed : marker == "SHA4" ? Sha4Seed : Md5Seed;
    const int start = ref::StartValue(uint8_t(block[HeaderHexOffset]), uint8_t(block[HeaderHexOffset + 1]));
    return ref::DecodeBytes(file.substr(ProtectedHeaderLength), key, seed, start);
}

// Decodes source and checks the outcome against the reference.
void CheckDecode(const std::string& source, const std::string& bytes, bool inPlace) {
    const bool isProtected = bytes.size() >= size_t(ProtectedHeaderLength) &&
                             bytes.compare(0, ref::Signature.size(), ref::Signature) == 0;
    std::string result;
    const int code = DecodeFile(result, source, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
    const std::string listing = vctest::listing(Folder());
    if (!isProtected) {
        FUZZ_CHECK(code == 0 && result.empty(), "not a protected file, yet a result or an error");
        FUZZ_CHECK(listing == "source" && vctest::readFile(source) == bytes, "not a protected file, yet changed");
        return;
    }
    if (code != 0 || result.empty()) {
        FUZZ_CHECK(result.empty(), "a failed run names a result");
        FUZZ_CHECK(listing == "source" && vctest::readFile(source) == bytes, "a failed run changed the folder");
        return;
    }
    FUZZ_CHECK(vctest::readFile(result) == ReferencePlain(bytes), "the plain bytes differ from the reference");
    if (inPlace) {
        FUZZ_CHECK(result == source && listing == "source", "in place: not the source's name alone: " + listing);
    } else {
        FUZZ_CHECK(vctest::readFile(source) == bytes, "the source changed");
        FUZZ_CHECK(listing == "source source(1)", "beside: " + listing);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vctest::UsePassword(u"fuzz");
    WorkFolder = Work().path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string rest = fuzz::Text(data + 1, size - 1);
    const bool inPlace = data[0] & 2;
    fuzz::ClearFolder(Folder());
    fuzz::ClearFolder(Work().path());
    const std::string source = Folder() + "/source";

    const std::string bytes = (data[0] & 1) ? ref::Signature + rest : rest;
    vctest::writeFile(source, bytes);
    CheckDecode(source, bytes, inPlace);

    if (data[0] & 4) {
        fuzz::ClearFolder(Folder());
        vctest::writeFile(source, rest);
        std::string encoded;
        const int code = EncodeFile(encoded, source, nullptr, nullptr, nullptr, nullptr, nullptr, inPlace);
        FUZZ_CHECK(code == 0 && !encoded.empty(), "the encode of a plain file failed: " + std::to_string(code));
        const std::string file = vctest::readFile(encoded);
        FUZZ_CHECK(file.compare(0, ref::Signature.size(), ref::Signature) == 0 && file.size() == rest.size() + 346 &&
                       file.substr(FileSignatureLength + HeaderMarkerOffset, 4) == "SHA4",
                   "not a SHA4 protected file");
        FUZZ_CHECK(ReferencePlain(file) == rest, "the reference reads other plain bytes");
        if (!inPlace) fuzz::ClearFolder(Folder());
        vctest::writeFile(source, file);
        CheckDecode(source, file, inPlace);
        FUZZ_CHECK(vctest::readFile(inPlace ? source : source + "(1)") == rest, "the round trip lost bytes");
    }
    return 0;
}
