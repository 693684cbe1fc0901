#pragma once
// Layout of a protected file: the 90-byte signature, the 256-byte header block (time stamp and
// random fill, the start value as two hex digits, the 4-byte marker, random fill), then the
// enciphered bytes of the plain file. No length or version field; files of this program
// carry a key check in the random fill after the marker (engine/KeyCheck.h).
#include <cstddef>
#include <cstdint>
#include <string>

extern const char FileSignature[];             // 90 printable ASCII characters
constexpr int FileSignatureLength = 90;
constexpr int HeaderBlockLength = 256;
constexpr int ProtectedHeaderLength = FileSignatureLength + HeaderBlockLength;  // 346
constexpr int HeaderHexOffset = 65;             // block offset of the start value digits
constexpr int HeaderMarkerOffset = HeaderHexOffset + 2;
extern const char Sha2Marker[];                 // "SHA2"
extern const char Sha4Marker[];                 // "SHA4"

enum TKeyKind { kkMd5, kkSha2, kkSha4 };

// The kind that the 4 marker bytes of a header block select (byte for byte, case-sensitive).
TKeyKind KindOfHeaderBlock(const uint8_t block[HeaderBlockLength]);
// The start value of a header block: its two digits at HeaderHexOffset read as hexadecimal
// (either case); any other pair gives 0.
int StartValueOfHeaderBlock(const uint8_t block[HeaderBlockLength]);
// Builds the signature and header block (346 bytes) for a time stamp, filling the random
// parts and drawing the start value from the engine's generator. Returns the start value.
int BuildProtectedHeader(uint8_t out[ProtectedHeaderLength], uint32_t stamp);

// True when the file opens exclusively, its first 90 bytes are the signature and it holds at
// least the 346 header bytes. Every failure answers false.
bool IsProtectedFile(const std::string& fileName);
// The same, with the errno of an open or read that failed (0 when the file was read and
// simply is not a protected file).
int ProbeProtectedFile(const std::string& fileName, bool& isProtected);
// True when the file holds at least 346 bytes and its marker is "SHA2" / "SHA4". The signature
// is not tested.
bool IsSha2File(const std::string& fileName);
bool IsSha4File(const std::string& fileName);

// Seconds since 1970-01-01 for a date-time value (days since 1899-12-30, time of day as the
// fraction); with correct, Bias and DaylightBias of the local zone are added in minutes.
// Values beyond the signed 32-bit range and dates before 1970 give 0.
uint32_t TimestampHumanToUnix(double dateTime, bool correct);
// The same with explicit zone biases in minutes (for the local zone the file layer gives them).
uint32_t TimestampHumanToUnix(double dateTime, bool correct, int32_t bias, int32_t daylightBias);
// The current local date and time as a date-time value.
double NowAsDateTime();
