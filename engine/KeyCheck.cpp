/*
 * Forms, writes and tests the key check kept in a protected file's header block. Each layout names
 * where the tag and the keyed bytes lie: version 2 is written and tested, version 1 is only
 * tested. KeyedCheck forms an HMAC over a domain text and the covered bytes. PresenceTag hashes
 * the same bytes together with that keyed check, so Carries can tell whether a check is present
 * without any key. gKeyCheckWanted is switched off for as long as a KeyCheckWithheld lives. The
 * file-level functions read the block that follows the signature.
 */
#include "engine/KeyCheck.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "engine/FileHelpers.h"
#include "engine/Keys.h"
#include "platform/file/FileLayer.h"

namespace {

// Where a version of the check lies and which domain texts it is formed under.
struct CheckLayout {
    const char* keyedDomain;
    const char* presenceDomain;
    // Block offset of the 8-byte presence tag.
    int tagOffset;
    int keyedOffset;
    // How many leading HMAC bytes are kept: 8 in version 2 and 1 in version 1.
    int keyedLength;
};

// The tag lies at 240..247 and the keyed check at 248..255.
const CheckLayout Version2{"Veltrocase key check 2", "Veltrocase key check present 2", KeyCheckOffset,
                           KeyCheckKeyedOffset, KeyCheckKeyedLength};
// The tag lies at 247..254, and the keyed byte at 247 + 8 = 255.
const CheckLayout Version1{"Veltrocase key check 1", "Veltrocase key check present 1", KeyCheckV1Offset,
                           KeyCheckV1Offset + KeyCheckTagLength, 1};

// The domain text followed by the covered bytes of the block.
std::vector<uint8_t> Message(const char* domain, const uint8_t* block, size_t extra) {
    const size_t n = std::strlen(domain);
    // The extra bytes are left zero for the caller to fill. PresenceTag puts the keyed check
    // there.
    std::vector<uint8_t> message(n + KeyCheckCoveredLength + extra);
    std::memcpy(message.data(), domain, n);
    std::memcpy(message.data() + n, block, KeyCheckCoveredLength);
    return message;
}

// The keyed check of the covered bytes (its first layout.keyedLength bytes into out). The
// key must not be empty.
bool KeyedCheck(const CheckLayout& layout, const uint8_t* block, const std::u16string& key, uint8_t* out) {
    // Each UTF-16 unit becomes two bytes, low byte first: u"A" (0x0041) gives 41 00.
    std::vector<uint8_t> keyBytes(key.size() * 2);
    for (size_t i = 0; i < key.size(); ++i) {
        keyBytes[2 * i] = uint8_t(key[i] & 0xFF);
        keyBytes[2 * i + 1] = uint8_t(key[i] >> 8);
    }
    const std::vector<uint8_t> message = Message(layout.keyedDomain, block, 0);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // HMAC returns null on failure, and the digest must be at least as long as the bytes that are
    // kept.
    const bool ok = HMAC(EVP_sha256(), keyBytes.data(), int(keyBytes.size()), message.data(), message.size(),
                         digest, &length) != nullptr &&
                    length >= unsigned(layout.keyedLength);
    if (ok) std::memcpy(out, digest, size_t(layout.keyedLength));
    // The key bytes and the whole digest are zeroed whether or not the HMAC succeeded.
    SecureZero(keyBytes.data(), keyBytes.size());
    SecureZero(digest, sizeof(digest));
    return ok;
}

// The presence tag for the covered bytes and a keyed check.
bool PresenceTag(const CheckLayout& layout, const uint8_t* block, const uint8_t* keyed,
                 uint8_t out[KeyCheckTagLength]) {
    std::vector<uint8_t> message = Message(layout.presenceDomain, block, size_t(layout.keyedLength));
    std::memcpy(message.data() + message.size() - size_t(layout.keyedLength), keyed, size_t(layout.keyedLength));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < unsigned(KeyCheckTagLength))
        return false;
    std::memcpy(out, digest, KeyCheckTagLength);
    return true;
}

bool Carries(const CheckLayout& layout, const uint8_t* block) {
    uint8_t tag[KeyCheckTagLength];
    // The tag is formed from the keyed bytes already in the block, so no key is needed to test for
    // its presence.
    return PresenceTag(layout, block, block + layout.keyedOffset, tag) &&
           std::memcmp(tag, block + layout.tagOffset, KeyCheckTagLength) == 0;
}

// True unless a KeyCheckWithheld is alive.
bool gKeyCheckWanted = true;

// Reads the header block of a protected file.
int ReadHeaderBlockOf(int fd, uint8_t block[HeaderBlockLength]) {
    // The header block starts right after the signature. The seek moves the descriptor's shared
    // position.
    if (int e = fl::Seek(fd, FileSignatureLength, SEEK_SET)) return e;
    return fl::ReadAll(fd, block, HeaderBlockLength);
}

int ReadHeaderBlock(const std::string& FileName, uint8_t block[HeaderBlockLength]) {
    fl::FileHandle file;
    if (int e = fl::OpenRead(LongPathPrefix + FileName, file.ref())) return e;
    return ReadHeaderBlockOf(file.get(), block);
}

}  // namespace

bool WriteKeyCheck(uint8_t block[HeaderBlockLength], const std::u16string& key) {
    if (key.empty()) return false;
    uint8_t keyed[KeyCheckKeyedLength];
    uint8_t tag[KeyCheckTagLength];
    // Both digests are formed before any byte is copied, so a failure leaves the block as it was.
    if (!KeyedCheck(Version2, block, key, keyed) || !PresenceTag(Version2, block, keyed, tag)) return false;
    std::memcpy(block + KeyCheckOffset, tag, KeyCheckTagLength);
    std::memcpy(block + KeyCheckKeyedOffset, keyed, KeyCheckKeyedLength);
    return true;
}

int KeyCheckVersion(const uint8_t block[HeaderBlockLength]) {
    // Version 2 is tested first. Its region 240..255 takes in version 1's region 247..255.
    if (Carries(Version2, block)) return 2;
    if (Carries(Version1, block)) return 1;
    return 0;
}

bool HasKeyCheck(const uint8_t block[HeaderBlockLength]) { return KeyCheckVersion(block) != 0; }

KeyCheckResult TestKeyCheck(const uint8_t block[HeaderBlockLength], const std::u16string& key) {
    const int version = KeyCheckVersion(block);
    if (version == 0) return KeyCheckResult::Absent;
    // No file carries the check of an empty key: nothing is encoded under one.
    if (key.empty()) return KeyCheckResult::WrongKey;
    const CheckLayout& layout = version == 2 ? Version2 : Version1;
    uint8_t keyed[KeyCheckKeyedLength];
    // A digest that cannot be formed cannot refuse the key.
    if (!KeyedCheck(layout, block, key, keyed)) return KeyCheckResult::Absent;
    // CRYPTO_memcmp compares without stopping early, over 8 bytes in version 2 and 1 byte in
    // version 1.
    const bool fits = CRYPTO_memcmp(keyed, block + layout.keyedOffset, size_t(layout.keyedLength)) == 0;
    SecureZero(keyed, sizeof(keyed));
    return fits ? KeyCheckResult::Fits : KeyCheckResult::WrongKey;
}

bool KeyCheckWanted() { return gKeyCheckWanted; }

// The previous value is saved and then restored. With two nested KeyCheckWithheld objects, the
// inner one restores false and the outer one restores true.
KeyCheckWithheld::KeyCheckWithheld() : saved_(gKeyCheckWanted) { gKeyCheckWanted = false; }

KeyCheckWithheld::~KeyCheckWithheld() { gKeyCheckWanted = saved_; }

void CurrentKeyOfKind(TKeyKind kind, const std::u16string*& key, int& seed) {
    switch (kind) {
        case kkSha2: key = &Sha2Key; seed = Sha2Seed; break;
        case kkSha4: key = &Sha4Key; seed = Sha4Seed; break;
        // Any kind other than the two named here takes the Md5 key and seed.
        default: key = &Md5Key; seed = Md5Seed; break;
    }
}

int CheckFileKey(const std::string& FileName) {
    uint8_t block[HeaderBlockLength];
    if (int e = ReadHeaderBlock(FileName, block)) return e;
    const std::u16string* key = nullptr;
    int seed = 0;
    CurrentKeyOfKind(KindOfHeaderBlock(block), key, seed);
    // Both Absent and Fits give 0, so only a refusal stops the run.
    return TestKeyCheck(block, *key) == KeyCheckResult::WrongKey ? WrongKeyCode : 0;
}

bool FileHasKeyCheck(const std::string& FileName) {
    uint8_t block[HeaderBlockLength];
    return ReadHeaderBlock(FileName, block) == 0 && HasKeyCheck(block);
}

int OpenFileHasKeyCheck(int fd, bool& has) {
    has = false;
    uint8_t block[HeaderBlockLength];
    int e = ReadHeaderBlockOf(fd, block);
    if (e == 0) has = HasKeyCheck(block);
    // The descriptor is seeked back to 0 even after a failed read. The read's error takes
    // precedence, and a seek error is returned only when the read succeeded.
    if (int s = fl::Seek(fd, 0, SEEK_SET); e == 0) e = s;
    return e;
}
