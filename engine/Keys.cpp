/*
 * Derives the per-kind keys from a password and holds the process-wide key slots, zeroing each
 * buffer that held password or key material once it is done with. The MD5 key hashes the UTF-8
 * form through OpenSSL's EVP digest into lower-case hex. The SHA2 and SHA4 keys share
 * Sha512Digits, and the SHA4 key puts the password's own units in front of the digits. Every key
 * then passes through AppendSignatureIfShort, and StoreKey and the static wiper zero the slots on
 * replacement and at exit.
 */
#include "engine/Keys.h"

#include <openssl/evp.h>
#include <cstring>

#include "engine/ProtectedFile.h"
#include "engine/Sha2.h"

std::u16string Md5Key, Sha2Key, Sha4Key, OldMd5Key, OldSha2Key, OldSha4Key;
int Md5Seed = 0, Sha2Seed = 0, Sha4Seed = 0, OldMd5Seed = 0, OldSha2Seed = 0, OldSha4Seed = 0;

namespace {

// Zeroes the twelve slots at program end; declared after them so it is destroyed first.
struct KeySetWiper {
    ~KeySetWiper() {
        // Only the six key strings are wiped; the int seeds are left as they are.
        for (std::u16string* slot : {&Md5Key, &Sha2Key, &Sha4Key, &OldMd5Key, &OldSha2Key, &OldSha4Key})
            WipeKeyString(*slot);
    }
} keySetWiper;

void AppendSignatureIfShort(std::u16string& key) {
    // Widens each of the 90 signature bytes to one UTF-16 unit. MD5's 32 digits become 122 units,
    // while 128 SHA-512 digits already reach 90 and get nothing.
    if (key.size() < size_t(FileSignatureLength))
        for (int i = 0; i < FileSignatureLength; ++i) key.push_back(char16_t(uint8_t(FileSignature[i])));
}

// The 128 upper-case digits of the engine's SHA-512 of the password's UTF-8 bytes.
std::u16string Sha512Digits(const std::u16string& password) {
    std::string bytes = Utf16ToUtf8(password);
    TSha2Digest digest = Sha2String(bytes, skSha512);
    std::string hex = Sha2Print(digest, false);
    std::u16string digits(hex.begin(), hex.end());
    WipeByteString(bytes);
    WipeByteString(hex);
    SecureZero(digest.Bytes, sizeof(digest.Bytes));
    return digits;
}

}  // namespace

std::string Utf16ToUtf8(const std::u16string& text) {
    std::string out;
    // Three bytes per unit covers the worst case, since a pair of two units makes four bytes. So
    // out never reallocates, and WipeByteString's pass over the capacity reaches every byte
    // written.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as
            // F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string MakeMd5Key(const std::u16string& password) {
    static const char hexLower[] = "0123456789abcdef";
    std::string bytes = Utf16ToUtf8(password);
    unsigned char digest[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    std::u16string key;
    // Room for the whole key at once: a buffer outgrown on the way would be freed holding
    // key digits.
    key.reserve(2 * EVP_MAX_MD_SIZE + FileSignatureLength);
    // If the digest fails, key stays empty and ends up as the signature alone.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) == 1) {
        for (unsigned int i = 0; i < length; ++i) {
            key.push_back(char16_t(hexLower[digest[i] >> 4]));
            key.push_back(char16_t(hexLower[digest[i] & 15]));
        }
    }
    WipeByteString(bytes);
    SecureZero(digest, sizeof(digest));
    AppendSignatureIfShort(key);
    return key;
}

std::u16string MakeSha2Key(const std::u16string& password) {
    std::u16string key = Sha512Digits(password);
    AppendSignatureIfShort(key);
    return key;
}

std::u16string MakeSha4Key(const std::u16string& password) {
    std::u16string digits = Sha512Digits(password);
    std::u16string key;
    // The reserve is exact: the 128 digits alone pass 90, so the signature is never appended and
    // the buffer is never outgrown.
    key.reserve(password.size() + digits.size());
    key.append(password);
    key.append(digits);
    WipeKeyString(digits);
    AppendSignatureIfShort(key);
    return key;
}

void SecureZero(void* data, size_t size) {
    std::memset(data, 0, size);
    // The barrier makes the stores observable, so they are kept.
    __asm__ __volatile__("" : : "r"(data) : "memory");
}

void WipeKeyString(std::u16string& text) {
    // Growing to the capacity lets the zeroing reach the unused tail; clear then keeps the buffer,
    // now all zeros.
    text.resize(text.capacity());
    SecureZero(text.data(), text.size() * sizeof(char16_t));
    text.clear();
}

void WipeByteString(std::string& text) {
    text.resize(text.capacity());
    SecureZero(text.data(), text.size());
    text.clear();
}

void StoreKey(std::u16string& slot, std::u16string value) {
    WipeKeyString(slot);
    // After the swap, value owns the slot's old, already zeroed buffer, which the next line zeroes
    // again before it is freed.
    slot.swap(value);
    WipeKeyString(value);
}
