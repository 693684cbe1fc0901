#pragma once
// The additive byte stream cipher of protected files. Each plain byte is added, modulo 256, to
// one key unit, to a chaining value formed from the previous cipher byte and to the previous
// plain byte:
//   x_1 = k_1 + p_1 + F,   x_i = k_i + p_i + x_(i-1) - F + p_(i-1)   (mod 256)
// with F = (sum of the key units + seed + start value) mod 256. Only the low 8 bits of the key
// units, the seed and the start value matter. One state runs across all blocks of a file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr int16_t CipherModulus = 256;

// The value 0..255 congruent to x modulo 256.
uint8_t Mod256(int32_t x);

class TCipherState {
public:
    TCipherState() = default;
    ~TCipherState();
    TCipherState(const TCipherState&) = delete;
    TCipherState& operator=(const TCipherState&) = delete;

    // Set-up for a key of at least one unit; false (and no state) for an empty key.
    // The key text must stay unchanged while the state is used.
    bool SetUp(const std::u16string& key, int32_t seed, int startValue);

    // One byte, the plain per-byte form.
    uint8_t EncodeStep(uint8_t p);
    uint8_t DecodeStep(uint8_t x);

    // A block in place, per byte (the reference form).
    void EncodeBlockPerByte(uint8_t* data, size_t n);
    void DecodeBlockPerByte(uint8_t* data, size_t n);
    // A block in place, many bytes at a time; byte-identical to the per-byte form.
    void EncodeBlock(uint8_t* data, size_t n);
    void DecodeBlock(uint8_t* data, size_t n);
    // The vector forms by instruction set (for tests and the benchmark); the AVX2 ones fall
    // back to SSE2 on a processor without AVX2.
    void EncodeBlockSse2(uint8_t* data, size_t n);
    void DecodeBlockSse2(uint8_t* data, size_t n);
    void EncodeBlockAvx2(uint8_t* data, size_t n);
    void DecodeBlockAvx2(uint8_t* data, size_t n);
    static bool HasAvx2();

    uint8_t FirstChain() const { return firstChain_; }
    uint8_t Chain() const { return chain_; }
    uint8_t PrevPlain() const { return prevPlain_; }
    size_t KeyPos() const { return keyPos_; }  // 0-based

private:
    // Bytes handled per call of a vector kernel; the low-byte key is stored repeated so that
    // this many bytes can be read from any key position.
    static constexpr size_t Chunk = 4096;
    template <bool Encode, int Level> void RunChunks(uint8_t* data, size_t n);
    void Wipe();

    const char16_t* key_ = nullptr;
    size_t length_ = 0;
    size_t keyPos_ = 0;
    uint8_t firstChain_ = 0;
    uint8_t chain_ = 0;
    uint8_t prevPlain_ = 0;
    std::vector<uint8_t> keyLow_;
};
