#pragma once
// The engine's pseudo-random generator for the header's random bytes and start values.
// Seeded once at program start (or, failing that, from the system at its first use); tests
// may put their own byte source in its place.
#include <cstdint>
#include <functional>

void SeedRandom(uint64_t seed);
// A byte drawn uniformly from 0..255.
uint8_t RandomByte();
// Replaces the generator by a byte source; an empty function restores the generator.
void SetRandomByteSource(std::function<uint8_t()> source);
