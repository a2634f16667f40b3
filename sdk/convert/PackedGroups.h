#pragma once
// The group walk that every packed layout shares: whole groups straight through
// while they fit, then the last (partial or cut) group through a small local copy,
// so no byte outside the given length is read or written. A codec names its group
// (Pixels, Bytes, Bits a pixel) and turns the group's values into its bytes and
// back.

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace Pellix::Conversion::detail {

inline uint64_t CeilBytes(uint64_t count, unsigned bits) { return (count * bits + 7) / 8; }

// Reads count pixels from `bytes` packed bytes; put(i, v) receives value i.
template <typename Codec, typename Put>
void UnpackGroups(const uint8_t* src, uint64_t bytes, uint64_t count, Put put) {
    // The whole groups first, counted up front so the loop is a plain one the
    // compiler can vectorise.
    const uint64_t whole = std::min(count / Codec::kPixels, bytes / Codec::kBytes);
    for (uint64_t g = 0; g < whole; ++g) {
        uint32_t v[Codec::kPixels];
        Codec::Decode(src + g * Codec::kBytes, v);
        for (int k = 0; k < Codec::kPixels; ++k) put(g * Codec::kPixels + k, v[k]);
    }
    uint64_t i = whole * Codec::kPixels, at = whole * Codec::kBytes;
    for (; i < count; i += Codec::kPixels, at += Codec::kBytes) {
        const uint64_t pixels = std::min<uint64_t>(Codec::kPixels, count - i);
        const uint64_t want = CeilBytes(pixels, Codec::kBits);
        const uint64_t have = at < bytes ? std::min(want, bytes - at) : 0;
        uint8_t group[Codec::kBytes] = {};
        if (have) std::memcpy(group, src + at, size_t(have));
        uint32_t v[Codec::kPixels];
        Codec::Decode(group, v);
        for (uint64_t k = 0; k < pixels; ++k) put(i + k, v[k]);
    }
}

// Writes count pixels into `bytes` packed bytes; get(i) gives value i.
template <typename Codec, typename Get>
void PackGroups(uint8_t* dst, uint64_t bytes, uint64_t count, Get get) {
    // The whole groups a block at a time, through local arrays: the values of a
    // block are read first and its bytes built apart, then copied out at once, so
    // no store has to wait for a read that might alias it.
    constexpr uint64_t kBlock = 32;
    const uint64_t whole = std::min(count / Codec::kPixels, bytes / Codec::kBytes);
    for (uint64_t g0 = 0; g0 < whole; g0 += kBlock) {
        const uint64_t groups = std::min(kBlock, whole - g0);
        uint32_t v[kBlock][Codec::kPixels];
        for (uint64_t g = 0; g < groups; ++g)
            for (int k = 0; k < Codec::kPixels; ++k) v[g][k] = get((g0 + g) * Codec::kPixels + k);
        uint8_t out[kBlock * Codec::kBytes];
        for (uint64_t g = 0; g < groups; ++g) Codec::Encode(v[g], out + g * Codec::kBytes);
        std::memcpy(dst + g0 * Codec::kBytes, out, size_t(groups * Codec::kBytes));
    }
    uint64_t i = whole * Codec::kPixels, at = whole * Codec::kBytes;
    for (; i < count && at < bytes; i += Codec::kPixels, at += Codec::kBytes) {
        const uint64_t pixels = std::min<uint64_t>(Codec::kPixels, count - i);
        uint32_t v[Codec::kPixels] = {};
        for (uint64_t k = 0; k < pixels; ++k) v[k] = get(i + k);
        uint8_t group[Codec::kBytes];
        Codec::Encode(v, group);
        std::memcpy(dst + at, group, size_t(std::min(CeilBytes(pixels, Codec::kBits), bytes - at)));
    }
}

}  // namespace Pellix::Conversion::detail
