#pragma once
// The three key derivations of a password and the process-wide key set: a current and an old
// set of three key/seed pairs, one pair per file kind. A seed is the key's length in UTF-16
// units at the moment the key is stored. Keys live in memory only; their buffers are zeroed
// when replaced and at program end.
#include <cstddef>
#include <string>

// Key of files without a known marker: 32 lower-case MD5 hex digits of the password's UTF-8
// bytes, then the file signature (122 units).
std::u16string MakeMd5Key(const std::u16string& password);
// Key of "SHA2" files: the 128 upper-case digits of the engine's SHA-512 of the UTF-8 bytes.
std::u16string MakeSha2Key(const std::u16string& password);
// Key of "SHA4" files: the password's own UTF-16 units followed by the same 128 digits.
std::u16string MakeSha4Key(const std::u16string& password);

// UTF-8 form of a UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const std::u16string& text);

extern std::u16string Md5Key, Sha2Key, Sha4Key, OldMd5Key, OldSha2Key, OldSha4Key;
extern int Md5Seed, Sha2Seed, Sha4Seed, OldMd5Seed, OldSha2Seed, OldSha4Seed;

// Zeroes memory in a way the compiler cannot drop.
void SecureZero(void* data, size_t size);
// Zeroes the whole buffer of a key text (its capacity too) and leaves it empty.
void WipeKeyString(std::u16string& text);
// Zeroes a byte text the same way (hex digests, UTF-8 copies of a password).
void WipeByteString(std::string& text);
// Replaces the content of a key slot; the old content is zeroed first.
void StoreKey(std::u16string& slot, std::u16string value);
