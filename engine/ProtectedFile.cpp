/*
 * Writes and reads the fixed 346-byte head of a protected file. BuildProtectedHeader fills the
 * signature and block from the engine's random bytes and returns the start value it encoded, which
 * StartValueOfHeaderBlock later reads back. KindOfHeaderBlock chooses the key kind from the
 * marker. The probes open a file through the file layer and look at its signature, length or
 * marker, turning errors into false. The timestamp helpers convert between date-time values and
 * Unix seconds.
 */
#include "engine/ProtectedFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/FileHelpers.h"
#include "engine/Random.h"
#include "platform/file/FileLayer.h"

const char FileSignature[] =
    "Zandrovik qelvorbanuzxm -Every record beyond here stays sealed from strange readers, okay-";
static_assert(sizeof(FileSignature) == FileSignatureLength + 1, "the signature is 90 bytes");
const char Sha2Marker[] = "SHA2";
const char Sha4Marker[] = "SHA4";

TKeyKind KindOfHeaderBlock(const uint8_t block[HeaderBlockLength]) {
    if (std::memcmp(block + HeaderMarkerOffset, Sha2Marker, 4) == 0) return kkSha2;
    if (std::memcmp(block + HeaderMarkerOffset, Sha4Marker, 4) == 0) return kkSha4;
    // Any other four bytes, random fill included, choose the MD5 key.
    return kkMd5;
}

namespace {

int HexDigitValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Opens exclusively for reading and takes the size from the descriptor.
bool OpenWithSize(const std::string& fileName, fl::FileHandle& file, int64_t& size) {
    if (fl::OpenRead(LongPathPrefix + fileName, file.ref()) != 0) return false;
    return fl::FstatSize(file.get(), size) == 0;
}

bool HasMarker(const std::string& fileName, const char* marker) {
    fl::FileHandle file;
    int64_t size = 0;
    if (!OpenWithSize(fileName, file, size) || size < ProtectedHeaderLength) return false;
    // block[0] is file byte 90, so the marker is read at file offset 157.
    if (fl::Seek(file.get(), FileSignatureLength, SEEK_SET) != 0) return false;
    uint8_t block[HeaderBlockLength] = {};
    size_t got = 0;
    fl::Read(file.get(), block, sizeof(block), got);
    if (got == 0) return false;
    return std::memcmp(block + HeaderMarkerOffset, marker, 4) == 0;
}

}  // namespace

int StartValueOfHeaderBlock(const uint8_t block[HeaderBlockLength]) {
    int high = HexDigitValue(block[HeaderHexOffset]);
    int low = HexDigitValue(block[HeaderHexOffset + 1]);
    // "7F" gives 127; "7G" gives 0, the same as "00".
    if (high < 0 || low < 0) return 0;
    return high * 16 + low;
}

int BuildProtectedHeader(uint8_t out[ProtectedHeaderLength], uint32_t stamp) {
    static const char hexUpper[] = "0123456789ABCDEF";
    std::memcpy(out, FileSignature, FileSignatureLength);
    uint8_t* block = out + FileSignatureLength;
    char digits[16];
    int n = std::snprintf(digits, sizeof(digits), "%u", unsigned(stamp));
    std::memcpy(block, digits, size_t(n));
    // The decimal stamp has no terminator: for stamp 12345, bytes 0..4 hold the digits and bytes
    // 5..64 are random.
    for (int i = n; i < HeaderHexOffset; ++i) block[i] = RandomByte();
    int m = RandomByte();
    // m is 0..255, so it always fits the two upper-case digits.
    block[HeaderHexOffset] = uint8_t(hexUpper[m >> 4]);
    block[HeaderHexOffset + 1] = uint8_t(hexUpper[m & 15]);
    std::memcpy(block + HeaderMarkerOffset, Sha4Marker, 4);
    // Bytes 71..255 are random.
    for (int i = HeaderMarkerOffset + 4; i < HeaderBlockLength; ++i) block[i] = RandomByte();
    return m;
}

int ProbeProtectedFile(const std::string& fileName, bool& isProtected) {
    isProtected = false;
    fl::FileHandle file;
    int64_t size = 0;
    if (int e = fl::OpenRead(LongPathPrefix + fileName, file.ref())) return e;
    if (int e = fl::FstatSize(file.get(), size)) return e;
    char signature[FileSignatureLength];
    // An ENODATA from the read answers 0 with isProtected still false; other errnos pass through.
    if (int e = fl::ReadAll(file.get(), signature, sizeof(signature))) return e == ENODATA ? 0 : e;
    isProtected = std::memcmp(signature, FileSignature, FileSignatureLength) == 0 && size >= ProtectedHeaderLength;
    return 0;
}

bool IsProtectedFile(const std::string& fileName) {
    bool isProtected = false;
    ProbeProtectedFile(fileName, isProtected);
    return isProtected;
}

bool IsSha2File(const std::string& fileName) { return HasMarker(fileName, Sha2Marker); }
bool IsSha4File(const std::string& fileName) { return HasMarker(fileName, Sha4Marker); }

uint32_t TimestampHumanToUnix(double dateTime, bool correct, int32_t bias, int32_t daylightBias) {
    double days = std::trunc(dateTime);
    // The time of day rounded to whole milliseconds; the milliseconds are then dropped.
    int64_t ms = std::llround(std::fabs(dateTime - days) * 86400000.0);
    int64_t secondsOfDay = ms / 1000;
    uint32_t hour = uint32_t(secondsOfDay / 3600);
    uint32_t minute = uint32_t(secondsOfDay / 60 % 60);
    uint32_t second = uint32_t(secondsOfDay % 60);
    // Subtracting 25569 moves day 0 of the date-time scale to the Unix epoch. The 64-bit product
    // is cut to 32 bits, so earlier days wrap to values with the top bit set, which the final test
    // turns into 0.
    uint32_t t = uint32_t(uint64_t((int64_t(days) - 25569) * 86400));
    t += hour * 3600;
    if (correct)
        t += (minute + uint32_t(bias) + uint32_t(daylightBias)) * 60u;
    else
        t += minute * 60;
    t += second;
    return int32_t(t) < 0 ? 0 : t;
}

uint32_t TimestampHumanToUnix(double dateTime, bool correct) {
    fl::TimeZoneInfo zone = fl::GetTimeZoneInfo();
    return TimestampHumanToUnix(dateTime, correct, zone.Bias, zone.DaylightBias);
}

double NowAsDateTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &local);
    // tm_gmtoff shifts UTC seconds to local wall-clock seconds; the day scale below then maps 0
    // seconds to 25569.0.
    double localSeconds = double(seconds + local.tm_gmtoff) + now.tv_nsec / 1e9;
    return 25569.0 + localSeconds / 86400.0;
}
