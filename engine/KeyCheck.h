#pragma once
// The key check that this program writes into the last bytes of the header's random fill.
// No other byte of the format changes, so every reader of the format reads these files as
// before; files without a check (from other writers, or older ones) read exactly as before.
//
// Version 2, written by EncodeFile: block offsets 240..255 (file offsets 330..345), sixteen
// bytes that are random in other files:
//   240..247  presence tag: the first 8 bytes of SHA-256(PresenceDomain || block[0..71) ||
//             keyed check). It needs no key, so anyone can tell whether a check is there; a
//             random fill matches it with probability 2^-64.
//   248..255  keyed check: the first 8 bytes of HMAC-SHA-256 keyed with the file's key (its
//             UTF-16 units as little-endian bytes) over KeyedDomain || block[0..71), that is
//             the stamp with its fill, the start value digits and the marker.
// The domain texts are "Veltrocase key check present 2" and "Veltrocase key check 2". A wrong
// key passes the 64 keyed bits with probability 2^-64: a batch of any size lets none through.
//
// Version 1, still read: block offsets 247..255 (file offsets 337..345), an 8-byte presence
// tag and one check byte, laid out the same way under the domain texts
// "Veltrocase key check present 1" and "Veltrocase key check 1". A wrong key passes it with
// probability 1/256.
//
// Either check tells whoever holds the file whether a guessed password is the right one;
// under this format's unsalted keys the known plain bytes at the start of most files tell
// that as well.
#include <cerrno>
#include <cstdint>
#include <string>

#include "engine/ProtectedFile.h"

constexpr int KeyCheckTagLength = 8;
constexpr int KeyCheckKeyedLength = 8;  // 64 keyed bits
constexpr int KeyCheckLength = KeyCheckTagLength + KeyCheckKeyedLength;
constexpr int KeyCheckOffset = HeaderBlockLength - KeyCheckLength;       // block offset 240
constexpr int KeyCheckKeyedOffset = KeyCheckOffset + KeyCheckTagLength;  // block offset 248
// The version-1 check: its tag at 247..254, its one keyed byte at 255.
constexpr int KeyCheckV1Length = KeyCheckTagLength + 1;
constexpr int KeyCheckV1Offset = HeaderBlockLength - KeyCheckV1Length;  // block offset 247
// The bytes either check is computed over, block[0..71): stamp and fill, start value, marker.
constexpr int KeyCheckCoveredLength = HeaderMarkerOffset + 4;

// The code of a run that a key check refused: the key is not the file's key.
constexpr int WrongKeyCode = EKEYREJECTED;

enum class KeyCheckResult {
    Absent,    // the block carries no check: the key cannot be told right or wrong
    Fits,      // the check confirms the key
    WrongKey,  // the check refuses the key
};

// Writes the check of key into block (bytes 240..255); the other bytes stay as they are.
// False, and the block unchanged, for an empty key or when the digest could not be formed.
bool WriteKeyCheck(uint8_t block[HeaderBlockLength], const std::u16string& key);
// The version of the block's check (2 or 1), told without any key; 0 when it carries none.
int KeyCheckVersion(const uint8_t block[HeaderBlockLength]);
// Whether the block carries a check of either version.
bool HasKeyCheck(const uint8_t block[HeaderBlockLength]);
// Tests key against the block's check. An empty key is refused by any check (before any
// digest is formed): no file is written under one.
KeyCheckResult TestKeyCheck(const uint8_t block[HeaderBlockLength], const std::u16string& key);

// Whether EncodeFile writes a key check: yes, unless a KeyCheckWithheld lives. A file whose
// password was never verified (it carries no check) is written back without one, so that a
// mistyped password cannot lock the right one out.
bool KeyCheckWanted();
class KeyCheckWithheld {
public:
    KeyCheckWithheld();
    ~KeyCheckWithheld();
    KeyCheckWithheld(const KeyCheckWithheld&) = delete;
    KeyCheckWithheld& operator=(const KeyCheckWithheld&) = delete;

private:
    bool saved_;
};

// The key set's current key and seed of a file kind.
void CurrentKeyOfKind(TKeyKind kind, const std::u16string*& key, int& seed);

// Tests the key set's current key of the file's kind against the file's check, before any
// output exists: 0 when it fits or the file carries no check, WrongKeyCode when it is
// refused, else the errno of the open or read that failed (ENODATA for a file shorter than
// the header).
int CheckFileKey(const std::string& FileName);
// Whether the file's header carries a check of either version; false when it cannot be read.
bool FileHasKeyCheck(const std::string& FileName);
// The same for a file this run holds open (and locked) as fd; the offset is left at 0. The
// errno of a seek or read that failed, ENODATA for a file shorter than the header.
int OpenFileHasKeyCheck(int fd, bool& has);
