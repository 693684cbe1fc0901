#include "engine/Cipher.h"

#include <emmintrin.h>
#include <immintrin.h>

#include "engine/Keys.h"

uint8_t Mod256(int32_t x) {
    // 256 divides 2^32, so the low 8 bits of the two's complement value are the residue.
    return uint8_t(uint32_t(x) & 0xFF);
}

TCipherState::~TCipherState() { Wipe(); }

void TCipherState::Wipe() {
    if (!keyLow_.empty()) SecureZero(keyLow_.data(), keyLow_.size());
    keyLow_.clear();
    firstChain_ = chain_ = prevPlain_ = 0;
    key_ = nullptr;
    length_ = keyPos_ = 0;
}

bool TCipherState::SetUp(const std::u16string& key, int32_t seed, int startValue) {
    Wipe();
    if (key.empty()) return false;
    key_ = key.data();
    length_ = key.size();
    uint32_t sum = 0;
    for (char16_t unit : key) sum += uint16_t(unit);
    firstChain_ = Mod256(int32_t(sum + uint32_t(seed) + uint32_t(startValue)));
    chain_ = firstChain_;
    prevPlain_ = 0;
    keyPos_ = 0;
    keyLow_.resize(length_ + Chunk);
    // The vector forms read each key unit's low byte less FirstChain.
    for (size_t i = 0; i < keyLow_.size(); ++i) keyLow_[i] = uint8_t(key_[i % length_] - firstChain_);
    return true;
}

uint8_t TCipherState::EncodeStep(uint8_t p) {
    uint8_t x = Mod256(int32_t(uint16_t(key_[keyPos_])) + p + chain_ + prevPlain_);
    prevPlain_ = p;
    chain_ = Mod256(int32_t(x) - firstChain_);
    if (++keyPos_ == length_) keyPos_ = 0;
    return x;
}

uint8_t TCipherState::DecodeStep(uint8_t x) {
    uint8_t p = Mod256(int32_t(x) - int32_t(uint16_t(key_[keyPos_])) - chain_ - prevPlain_);
    chain_ = Mod256(int32_t(x) - firstChain_);
    prevPlain_ = p;
    if (++keyPos_ == length_) keyPos_ = 0;
    return p;
}

void TCipherState::EncodeBlockPerByte(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = EncodeStep(data[i]);
}

void TCipherState::DecodeBlockPerByte(uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = DecodeStep(data[i]);
}

// Both recurrences are prefix sums modulo 256. With k'_i = k_i - F (the key array of the
// vector forms holds these bytes):
//   encode: x_i = x_(i-1) + (k'_i + p_i + p_(i-1)), with x_0 = Chain + F, p_0 = PrevPlain;
//   decode: p_i + p_(i-1) = x_i - x_(i-1) - k'_i =: e_i, so with q_j = (-1)^j p_j inside a
//           vector, q_j = q_(j-1) + (-1)^j e_j: a prefix sum of e with alternating signs.
// The kernels below compute them 16 or 32 bytes at a time; the carry into the next vector is
// the broadcast total, formed without waiting for the stored result.
namespace {

inline __m128i Broadcast15(__m128i v) {
    v = _mm_unpackhi_epi8(v, v);
    v = _mm_unpackhi_epi16(v, v);
    return _mm_shuffle_epi32(v, 0xFF);
}

inline __m128i PrefixSum16(__m128i v) {
    v = _mm_add_epi8(v, _mm_slli_si128(v, 1));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 2));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 4));
    v = _mm_add_epi8(v, _mm_slli_si128(v, 8));
    return v;
}

// Returns the count of bytes handled (a multiple of 16); chain and prevPlain follow them.
size_t EncodeSse2(uint8_t* data, const uint8_t* key, size_t n, uint8_t first, uint8_t& chain,
                  uint8_t& prevPlain) {
    size_t count = n & ~size_t(15);
    if (count == 0) return 0;
    __m128i carry = _mm_set1_epi8(char(uint8_t(chain + first)));
    __m128i last = _mm_insert_epi16(_mm_setzero_si128(), int(prevPlain) << 8, 7);
    for (size_t i = 0; i < count; i += 16) {
        __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i));
        __m128i prev = _mm_or_si128(_mm_slli_si128(p, 1), _mm_srli_si128(last, 15));
        last = p;
        __m128i d = _mm_add_epi8(_mm_add_epi8(k, p), prev);
        d = PrefixSum16(d);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_add_epi8(d, carry));
        carry = _mm_add_epi8(carry, Broadcast15(d));
    }
    chain = uint8_t(data[count - 1] - first);
    prevPlain = uint8_t(_mm_extract_epi16(last, 7) >> 8);
    return count;
}

size_t DecodeSse2(uint8_t* data, const uint8_t* key, size_t n, uint8_t first, uint8_t& chain,
                  uint8_t& prevPlain) {
    size_t count = n & ~size_t(15);
    if (count == 0) return 0;
    const __m128i odd = _mm_set1_epi16(short(0xFF00));
    __m128i carry = _mm_set1_epi8(char(uint8_t(-prevPlain)));
    __m128i last = _mm_insert_epi16(_mm_setzero_si128(), int(uint8_t(chain + first)) << 8, 7);
    for (size_t i = 0; i < count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + i));
        __m128i prev = _mm_or_si128(_mm_slli_si128(x, 1), _mm_srli_si128(last, 15));
        last = x;
        __m128i e = _mm_sub_epi8(_mm_sub_epi8(x, prev), k);
        __m128i s = PrefixSum16(_mm_sub_epi8(_mm_xor_si128(e, odd), odd));
        __m128i q = _mm_add_epi8(s, carry);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), _mm_sub_epi8(_mm_xor_si128(q, odd), odd));
        carry = _mm_add_epi8(carry, Broadcast15(s));
    }
    chain = uint8_t(uint8_t(_mm_extract_epi16(last, 7) >> 8) - first);
    prevPlain = data[count - 1];
    return count;
}

// Prefix sums of the 32 bytes of v. total receives the sum of all 32 in every byte. The first
// steps shift within 64-bit words, which leaves the shuffle unit to the three steps that
// must cross words and lanes.
__attribute__((target("avx2"))) inline __m256i PrefixSum32(__m256i v, __m256i& total) {
    v = _mm256_add_epi8(v, _mm256_slli_epi64(v, 8));
    v = _mm256_add_epi8(v, _mm256_slli_epi64(v, 16));
    v = _mm256_add_epi8(v, _mm256_slli_epi64(v, 32));
    // The upper word of each lane gets the total of the lower one (index -128 gives 0).
    const __m256i lowWordTotal = _mm256_setr_epi8(
        -128, -128, -128, -128, -128, -128, -128, -128, 7, 7, 7, 7, 7, 7, 7, 7,
        -128, -128, -128, -128, -128, -128, -128, -128, 7, 7, 7, 7, 7, 7, 7, 7);
    v = _mm256_add_epi8(v, _mm256_shuffle_epi8(v, lowWordTotal));
    __m256i laneTotal = _mm256_shuffle_epi8(v, _mm256_set1_epi8(15));
    __m256i swapped = _mm256_permute2x128_si256(laneTotal, laneTotal, 0x01);
    total = _mm256_add_epi8(laneTotal, swapped);
    // The upper lane gets the total of the lower one.
    return _mm256_add_epi8(v, _mm256_blend_epi32(swapped, _mm256_setzero_si256(), 0x0F));
}

// The vector shifted up by one byte, with the last byte of the previous vector in front.
__attribute__((target("avx2"))) inline __m256i ShiftInPrevious(__m256i cur, __m256i last) {
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(last, cur, 0x21), 15);
}

__attribute__((target("avx2"))) inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// One vector of each recurrence: the result bytes, with the carry moved past them.
struct EncodeVector {
    __attribute__((target("avx2"))) __m256i operator()(__m256i p, __m256i prev, __m256i k, __m256i& carry) const {
        __m256i total;
        __m256i d = PrefixSum32(_mm256_add_epi8(_mm256_add_epi8(k, p), prev), total);
        __m256i x = _mm256_add_epi8(d, carry);
        carry = _mm256_add_epi8(carry, total);
        return x;
    }
};

struct DecodeVector {
    // +1 on even bytes, -1 on odd ones; negation is exact modulo 256, -128 included.
    __m256i alternate;
    __attribute__((target("avx2"))) __m256i operator()(__m256i x, __m256i prev, __m256i k, __m256i& carry) const {
        __m256i total;
        __m256i e = _mm256_sub_epi8(_mm256_sub_epi8(x, prev), k);
        __m256i s = PrefixSum32(_mm256_sign_epi8(e, alternate), total);
        __m256i q = _mm256_add_epi8(s, carry);
        carry = _mm256_add_epi8(carry, total);
        return _mm256_sign_epi8(q, alternate);
    }
};

// Runs a vector step over the whole vectors of data in place. The byte before each vector
// is overwritten by the previous store, so the loads of a vector and of its neighbour one
// byte lower run ahead of the stores; two vectors go per round. before is the value of the
// byte ahead of data.
template <typename Step>
__attribute__((target("avx2"))) size_t RunVectors(uint8_t* data, const uint8_t* key, size_t n, uint8_t before,
                                                  __m256i carry, const Step& step) {
    size_t count = n & ~size_t(31);
    if (count == 0) return 0;
    __m256i cur = Load(data);
    __m256i prev = ShiftInPrevious(cur, _mm256_set1_epi8(char(before)));
    size_t i = 0;
    for (; i + 96 <= count; i += 64) {
        __m256i curB = Load(data + i + 32), prevB = Load(data + i + 31);
        __m256i curN = Load(data + i + 64), prevN = Load(data + i + 63);
        __m256i outA = step(cur, prev, Load(key + i), carry);
        __m256i outB = step(curB, prevB, Load(key + i + 32), carry);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), outA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i + 32), outB);
        cur = curN;
        prev = prevN;
    }
    for (; i < count; i += 32) {
        __m256i curN = cur, prevN = prev;
        if (i + 32 < count) {
            curN = Load(data + i + 32);
            prevN = Load(data + i + 31);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(data + i), step(cur, prev, Load(key + i), carry));
        cur = curN;
        prev = prevN;
    }
    return count;
}

__attribute__((target("avx2"))) size_t EncodeAvx2(uint8_t* data, const uint8_t* key, size_t n,
                                                   uint8_t first, uint8_t& chain, uint8_t& prevPlain) {
    if (n < 32) return 0;
    const uint8_t lastPlain = data[(n & ~size_t(31)) - 1];
    size_t count = RunVectors(data, key, n, prevPlain, _mm256_set1_epi8(char(uint8_t(chain + first))),
                              EncodeVector{});
    chain = uint8_t(data[count - 1] - first);
    prevPlain = lastPlain;
    return count;
}

__attribute__((target("avx2"))) size_t DecodeAvx2(uint8_t* data, const uint8_t* key, size_t n,
                                                   uint8_t first, uint8_t& chain, uint8_t& prevPlain) {
    if (n < 32) return 0;
    const uint8_t lastCipher = data[(n & ~size_t(31)) - 1];
    size_t count = RunVectors(data, key, n, uint8_t(chain + first), _mm256_set1_epi8(char(uint8_t(-prevPlain))),
                              DecodeVector{_mm256_set1_epi16(short(0xFF01))});
    chain = uint8_t(lastCipher - first);
    prevPlain = data[count - 1];
    return count;
}

bool DetectAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

}  // namespace

bool TCipherState::HasAvx2() {
    static const bool has = DetectAvx2();
    return has;
}

// Level 1: SSE2, level 2: AVX2.
template <bool Encode, int Level>
void TCipherState::RunChunks(uint8_t* data, size_t n) {
    while (n > 0 && length_ > 0) {
        size_t len = n < Chunk ? n : Chunk;
        const uint8_t* key = keyLow_.data() + keyPos_;
        size_t done;
        if constexpr (Level == 2)
            done = Encode ? EncodeAvx2(data, key, len, firstChain_, chain_, prevPlain_)
                          : DecodeAvx2(data, key, len, firstChain_, chain_, prevPlain_);
        else
            done = Encode ? EncodeSse2(data, key, len, firstChain_, chain_, prevPlain_)
                          : DecodeSse2(data, key, len, firstChain_, chain_, prevPlain_);
        keyPos_ = (keyPos_ + done) % length_;
        // The few bytes a vector does not cover go per byte.
        for (size_t i = done; i < len; ++i) data[i] = Encode ? EncodeStep(data[i]) : DecodeStep(data[i]);
        data += len;
        n -= len;
    }
}

void TCipherState::EncodeBlockSse2(uint8_t* data, size_t n) { RunChunks<true, 1>(data, n); }
void TCipherState::DecodeBlockSse2(uint8_t* data, size_t n) { RunChunks<false, 1>(data, n); }

void TCipherState::EncodeBlockAvx2(uint8_t* data, size_t n) {
    if (HasAvx2()) RunChunks<true, 2>(data, n); else RunChunks<true, 1>(data, n);
}

void TCipherState::DecodeBlockAvx2(uint8_t* data, size_t n) {
    if (HasAvx2()) RunChunks<false, 2>(data, n); else RunChunks<false, 1>(data, n);
}

void TCipherState::EncodeBlock(uint8_t* data, size_t n) { EncodeBlockAvx2(data, n); }
void TCipherState::DecodeBlock(uint8_t* data, size_t n) { DecodeBlockAvx2(data, n); }
