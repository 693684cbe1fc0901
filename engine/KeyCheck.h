#pragma once
// The key check that this program writes into the last bytes of the header's random fill.
// No other byte of the format changes, so every reader of the format reads these files as
// before; files without a check (from other writers, or older ones) read exactly as before.
//
// Block offsets 247..255 (file offsets 337..345), nine bytes that are random in other files:
//   247..254  presence tag: the first 8 bytes of SHA-256(PresenceDomain || block[0..71) ||
//             check byte). It needs no key, so anyone can tell whether a check is there; a
//             random fill matches it with probability 2^-64.
//   255       check byte: the first byte of HMAC-SHA-256 keyed with the file's key (its
//             UTF-16 units as little-endian bytes) over KeyedDomain || block[0..71), that
//             is the stamp with its fill, the start value digits and the marker.
// The domain texts are "Veltrocase key check present 1" and "Veltrocase key check 1".
// The check byte carries 8 bits, no more than one decoded byte of known plain text tells
// about the password; in exchange a wrong key passes it with probability 1/256.
#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/ProtectedFile.h"

constexpr int KeyCheckTagLength = 8;
constexpr int KeyCheckLength = KeyCheckTagLength + 1;
constexpr int KeyCheckOffset = HeaderBlockLength - KeyCheckLength;      // block offset 247
constexpr int KeyCheckByteOffset = KeyCheckOffset + KeyCheckTagLength;  // block offset 255
// The bytes the check is computed over, block[0..71): stamp and fill, start value, marker.
constexpr int KeyCheckCoveredLength = HeaderMarkerOffset + 4;

// The code of a run that a key check refused: the key is not the file's key.
constexpr int WrongKeyCode = EKEYREJECTED;

enum class KeyCheckResult {
    Absent,    // the block carries no check: the key cannot be told right or wrong
    Fits,      // the check confirms the key
    WrongKey,  // the check refuses the key
};

// Writes the check for key into block (bytes 247..255); the other bytes stay as they are.
// False, and the block unchanged, when the digest could not be formed.
bool WriteKeyCheck(uint8_t block[HeaderBlockLength], const std::u16string& key);
// Whether the block carries a check, told without any key.
bool HasKeyCheck(const uint8_t block[HeaderBlockLength]);
// Tests key against the block's check.
KeyCheckResult TestKeyCheck(const uint8_t block[HeaderBlockLength], const std::u16string& key);

// The key set's current key and seed of a file kind.
void CurrentKeyOfKind(TKeyKind kind, const std::u16string*& key, int& seed);

// Tests the key set's current key of the file's kind against the file's check, before any
// output exists: 0 when it fits or the file carries no check, WrongKeyCode when it is
// refused, else the errno of the open or read that failed (ENODATA for a file shorter than
// the header).
int CheckFileKey(const std::string& FileName);
