#pragma once
// The packed mono layouts written out bit by bit from their definitions (PFNC
// Mono10p and Mono12p, GigE Vision Mono10Packed and Mono12Packed), and a buffer
// with guard bytes on both sides: the references the engine's tests compare with.

#include <cstdint>
#include <utility>
#include <vector>

#include "sdk/convert/MonoPacking.h"

namespace Pellix::Conversion::reference {

enum class Layout { Mono10p, Mono12p, Mono10Packed, Mono12Packed };

inline unsigned Bits(Layout l) { return l == Layout::Mono10p ? 10 : 12; }  // bits a pixel on the wire
inline unsigned Depth(Layout l) { return l == Layout::Mono10p || l == Layout::Mono10Packed ? 10 : 12; }

// Byte and bit of bit j of pixel k's value.
inline std::pair<uint64_t, int> Position(Layout l, uint64_t k, int j) {
    switch (l) {
        case Layout::Mono10p:
        case Layout::Mono12p: {
            const uint64_t at = k * Depth(l) + uint64_t(j);  // one least-significant-first stream
            return {at / 8, int(at % 8)};
        }
        default: {
            const uint64_t base = 3 * (k / 2);
            const int q = int(k % 2), low = l == Layout::Mono10Packed ? 2 : 4;
            if (j >= low) return {base + (q ? 2 : 0), j - low};  // the high bits in an outer byte
            return {base + 1, j + 4 * q};                        // the low bits in the middle byte
        }
    }
}

// The layout's bytes for the values (in the layout's depth), cut to `length`.
inline std::vector<uint8_t> RefPack(Layout l, const std::vector<uint32_t>& values, uint64_t length) {
    std::vector<uint8_t> out(PackedBytes(values.size(), Bits(l)), 0);
    for (uint64_t k = 0; k < values.size(); ++k)
        for (int j = 0; j < int(Depth(l)); ++j)
            if (values[k] >> j & 1) {
                const auto [byte, bit] = Position(l, k, j);
                out[byte] |= uint8_t(1 << bit);
            }
    out.resize(length);
    return out;
}

// The values `count` pixels have in `bytes` (bytes beyond it read as 0).
inline std::vector<uint32_t> RefUnpack(Layout l, const std::vector<uint8_t>& bytes, uint64_t count) {
    std::vector<uint32_t> values(count, 0);
    for (uint64_t k = 0; k < count; ++k)
        for (int j = 0; j < int(Depth(l)); ++j) {
            const auto [byte, bit] = Position(l, k, j);
            if (byte < bytes.size() && (bytes[byte] >> bit & 1)) values[k] |= 1u << j;
        }
    return values;
}

constexpr int kGuard = 8;
constexpr uint8_t kGuardByte = 0xA5;

// A buffer with guard bytes before and after its `size` bytes.
struct Guarded {
    explicit Guarded(size_t size, uint8_t fill = kGuardByte) : bytes(size + 2 * kGuard, kGuardByte), size(size) {
        std::fill(bytes.begin() + kGuard, bytes.begin() + kGuard + long(size), fill);
    }
    uint8_t* data() { return bytes.data() + kGuard; }
    bool GuardsIntact() const {
        for (int i = 0; i < kGuard; ++i)
            if (bytes[size_t(i)] != kGuardByte || bytes[kGuard + size + size_t(i)] != kGuardByte) return false;
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t size;
};

}  // namespace Pellix::Conversion::reference
