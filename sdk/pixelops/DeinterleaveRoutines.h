#pragma once
// The steps of deinterleaving: splitting interleaved samples into planes, and the
// packers between the packed sample layouts and 16-bit little-endian words (value
// in the low bits):
//
//   Pfnc10p      4 samples in 5 bytes   s0 = B0 | (B1 & 3) << 8, s1 = B1 >> 2 | (B2 & 0xF) << 6, ...
//   Gev10Packed  2 samples in 3 bytes   s0 = B0 << 2 | (B1 & 3),  s1 = B2 << 2 | (B1 >> 4) & 3
//   Pfnc12p      2 samples in 3 bytes   s0 = B0 | (B1 & 0xF) << 8, s1 = B1 >> 4 | B2 << 4
//   Gev12Packed  2 samples in 3 bytes   s0 = B0 << 4 | (B1 & 0xF), s1 = B2 << 4 | B1 >> 4
//
// Every step reads only inside its input's length (bytes beyond it read as 0) and
// writes only inside its output's length, so a partial last group is safe.
// Threads: pure functions.

#include <cstdint>

namespace Pellix {

enum class PackedLayout { Pfnc10p, Gev10Packed, Pfnc12p, Gev12Packed };

// `samples` samples of the packed bytes into words.
void UnpackSamples(PackedLayout layout, const uint8_t* packed, uint64_t packedLength, uint64_t samples, uint8_t* words,
                   uint64_t wordsLength);
// `samples` words into packed bytes; bits above the layout's depth are dropped.
void PackSamples(PackedLayout layout, const uint8_t* words, uint64_t wordsLength, uint64_t samples, uint8_t* packed,
                 uint64_t packedLength);

// Splits `samples` samples of `sampleBytes` bytes, taken in groups of `channels`,
// into `channels` planes: sample m of group j goes to entry j of plane m, plane m
// starting at byte m x (planesLength / channels). With `stokes`, 8-bit planes 1
// and 2 get 128 added (the signed Stokes parameters S1 and S2).
void SplitPlanes(const uint8_t* source, uint64_t sourceLength, unsigned sampleBytes, unsigned channels,
                 uint64_t samples, uint8_t* planes, uint64_t planesLength, bool stokes);

}  // namespace Pellix
