#include "engine/KeyCheck.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "engine/FileHelpers.h"
#include "engine/Keys.h"
#include "platform/file/FileLayer.h"

namespace {

const char KeyedDomain[] = "Veltrocase key check 1";
const char PresenceDomain[] = "Veltrocase key check present 1";

// The first byte of the keyed digest of the covered bytes.
bool CheckByte(const uint8_t* block, const std::u16string& key, uint8_t& out) {
    std::vector<uint8_t> keyBytes(key.size() * 2);
    for (size_t i = 0; i < key.size(); ++i) {
        keyBytes[2 * i] = uint8_t(key[i] & 0xFF);
        keyBytes[2 * i + 1] = uint8_t(key[i] >> 8);
    }
    std::vector<uint8_t> message(sizeof(KeyedDomain) - 1 + KeyCheckCoveredLength);
    std::memcpy(message.data(), KeyedDomain, sizeof(KeyedDomain) - 1);
    std::memcpy(message.data() + sizeof(KeyedDomain) - 1, block, KeyCheckCoveredLength);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = HMAC(EVP_sha256(), keyBytes.data(), int(keyBytes.size()), message.data(), message.size(),
                         digest, &length) != nullptr &&
                    length > 0;
    if (ok) out = digest[0];
    SecureZero(keyBytes.data(), keyBytes.size());
    SecureZero(digest, sizeof(digest));
    return ok;
}

// The presence tag for the covered bytes and a check byte.
bool PresenceTag(const uint8_t* block, uint8_t checkByte, uint8_t out[KeyCheckTagLength]) {
    std::vector<uint8_t> message(sizeof(PresenceDomain) - 1 + KeyCheckCoveredLength + 1);
    std::memcpy(message.data(), PresenceDomain, sizeof(PresenceDomain) - 1);
    std::memcpy(message.data() + sizeof(PresenceDomain) - 1, block, KeyCheckCoveredLength);
    message.back() = checkByte;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(message.data(), message.size(), digest, &length, EVP_sha256(), nullptr) != 1 ||
        length < unsigned(KeyCheckTagLength))
        return false;
    std::memcpy(out, digest, KeyCheckTagLength);
    return true;
}

}  // namespace

bool WriteKeyCheck(uint8_t block[HeaderBlockLength], const std::u16string& key) {
    uint8_t checkByte = 0;
    uint8_t tag[KeyCheckTagLength];
    if (!CheckByte(block, key, checkByte) || !PresenceTag(block, checkByte, tag)) return false;
    std::memcpy(block + KeyCheckOffset, tag, KeyCheckTagLength);
    block[KeyCheckByteOffset] = checkByte;
    return true;
}

bool HasKeyCheck(const uint8_t block[HeaderBlockLength]) {
    uint8_t tag[KeyCheckTagLength];
    return PresenceTag(block, block[KeyCheckByteOffset], tag) &&
           std::memcmp(tag, block + KeyCheckOffset, KeyCheckTagLength) == 0;
}

KeyCheckResult TestKeyCheck(const uint8_t block[HeaderBlockLength], const std::u16string& key) {
    if (!HasKeyCheck(block)) return KeyCheckResult::Absent;
    uint8_t checkByte = 0;
    // A digest that cannot be formed cannot refuse the key.
    if (!CheckByte(block, key, checkByte)) return KeyCheckResult::Absent;
    return checkByte == block[KeyCheckByteOffset] ? KeyCheckResult::Fits : KeyCheckResult::WrongKey;
}

void CurrentKeyOfKind(TKeyKind kind, const std::u16string*& key, int& seed) {
    switch (kind) {
        case kkSha2: key = &Sha2Key; seed = Sha2Seed; break;
        case kkSha4: key = &Sha4Key; seed = Sha4Seed; break;
        default: key = &Md5Key; seed = Md5Seed; break;
    }
}

int CheckFileKey(const std::string& FileName) {
    fl::FileHandle file;
    if (int e = fl::OpenRead(LongPathPrefix + FileName, file.ref())) return e;
    uint8_t block[HeaderBlockLength];
    if (int e = fl::Seek(file.get(), FileSignatureLength, SEEK_SET)) return e;
    if (int e = fl::ReadAll(file.get(), block, sizeof(block))) return e;
    const std::u16string* key = nullptr;
    int seed = 0;
    CurrentKeyOfKind(KindOfHeaderBlock(block), key, seed);
    return TestKeyCheck(block, *key) == KeyCheckResult::WrongKey ? WrongKeyCode : 0;
}
