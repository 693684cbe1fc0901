/*
 * Supplies the header's random bytes from a process-wide xoshiro256** generator. The generator
 * seeds itself from std::random_device and the clock at its first draw, unless SeedRandom came
 * first. An installed byte function can take its place. RandomByte asks the installed function
 * first and otherwise takes the top eight bits of the generator's next word.
 */
#include "engine/Random.h"

#include <chrono>
#include <random>
#include <utility>

namespace {

// xoshiro256** seeded through splitmix64.
struct Generator {
    uint64_t s[4] = {0x9E3779B97F4A7C15ULL, 0xBF58476D1CE4E5B9ULL, 0x94D049BB133111EBULL, 1};
    bool seeded = false;

    void Seed(uint64_t seed) {
        seeded = true;
        // The same seed always restarts the same sequence.
        for (uint64_t& word : s) {
            uint64_t z = (seed += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            word = z ^ (z >> 31);
        }
    }
    // Called only with 7 and 45, so the right shift never reaches 64.
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t Next() {
        // A program that never seeded still gets headers of its own.
        if (!seeded)
            Seed(uint64_t(std::random_device{}()) << 32 ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
        uint64_t result = Rotl(s[1] * 5, 7) * 9;
        uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = Rotl(s[3], 45);
        return result;
    }
};

Generator& TheGenerator() {
    static Generator generator;
    return generator;
}

std::function<uint8_t()>& Source() {
    static std::function<uint8_t()> source;
    return source;
}

}  // namespace

void SeedRandom(uint64_t seed) { TheGenerator().Seed(seed); }

uint8_t RandomByte() {
    if (Source()) return Source()();
    return uint8_t(TheGenerator().Next() >> 56);
}

// Installing or clearing a source leaves the generator's state as it was.
void SetRandomByteSource(std::function<uint8_t()> source) { Source() = std::move(source); }
