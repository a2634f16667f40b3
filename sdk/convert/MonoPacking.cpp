#include "sdk/convert/MonoPacking.h"

#include "sdk/convert/PackedGroups.h"

namespace Pellix::Conversion {
namespace {

using detail::PackGroups;
using detail::UnpackGroups;

// PFNC Mono10p: four 10-bit values in one 40-bit little-endian stream.
struct Mono10p {
    static constexpr int kPixels = 4, kBytes = 5, kBits = 10;
    static void Encode(const uint32_t* v, uint8_t* b) {
        const uint64_t s = uint64_t(v[0] & 0x3FF) | uint64_t(v[1] & 0x3FF) << 10 | uint64_t(v[2] & 0x3FF) << 20 |
                           uint64_t(v[3] & 0x3FF) << 30;
        for (int k = 0; k < kBytes; ++k) b[k] = uint8_t(s >> (8 * k));
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        uint64_t s = 0;
        for (int k = 0; k < kBytes; ++k) s |= uint64_t(b[k]) << (8 * k);
        for (int k = 0; k < kPixels; ++k) v[k] = uint32_t(s >> (10 * k)) & 0x3FF;
    }
};

// PFNC Mono12p: two 12-bit values in one 24-bit little-endian stream.
struct Mono12p {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0]);
        b[1] = uint8_t((v[0] >> 8 & 0xF) | (v[1] & 0xF) << 4);
        b[2] = uint8_t(v[1] >> 4);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = b[0] | uint32_t(b[1] & 0xF) << 8;
        v[1] = uint32_t(b[1]) >> 4 | uint32_t(b[2]) << 4;
    }
};

// GigE Vision Mono10Packed: the high bits in the outer bytes, the two low bits of
// each pixel in bits 1..0 and 5..4 of the middle byte.
struct Mono10Packed {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0] >> 2);
        b[1] = uint8_t((v[0] & 3) | (v[1] & 3) << 4);
        b[2] = uint8_t(v[1] >> 2);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = uint32_t(b[0]) << 2 | (b[1] & 3);
        v[1] = uint32_t(b[2]) << 2 | (b[1] >> 4 & 3);
    }
};

// GigE Vision Mono12Packed: the high bits in the outer bytes, the low nibbles in
// the middle one.
struct Mono12Packed {
    static constexpr int kPixels = 2, kBytes = 3, kBits = 12;
    static void Encode(const uint32_t* v, uint8_t* b) {
        b[0] = uint8_t(v[0] >> 4);
        b[1] = uint8_t((v[0] & 0xF) | (v[1] & 0xF) << 4);
        b[2] = uint8_t(v[1] >> 4);
    }
    static void Decode(const uint8_t* b, uint32_t* v) {
        v[0] = uint32_t(b[0]) << 4 | (b[1] & 0xF);
        v[1] = uint32_t(b[2]) << 4 | b[1] >> 4;
    }
};

uint64_t Count(uint32_t width, uint32_t height) { return uint64_t(width) * height; }

}  // namespace

uint64_t PackedBytes(uint64_t count, unsigned bits) { return detail::CeilBytes(count, bits); }
uint64_t PackedBytesRoundedDown(uint64_t count, unsigned bits) { return count * bits / 8; }

void Unpack10pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10p>(src, srcBytes, Count(width, height), [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 2); });
}
void Unpack12pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12p>(src, srcBytes, Count(width, height), [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 4); });
}
void Unpack10PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 2); });
}
void Unpack12PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint8_t(v >> 4); });
}
void Unpack10pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10p>(src, srcBytes, Count(width, height), [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 6); });
}
void Unpack12pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12p>(src, srcBytes, Count(width, height), [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 4); });
}
void Unpack10PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono10Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 6); });
}
void Unpack12PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height) {
    UnpackGroups<Mono12Packed>(src, srcBytes, Count(width, height),
                               [dst](uint64_t i, uint32_t v) { dst[i] = uint16_t(v << 4); });
}

void Pack8To10p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) << 2; });
}
void Pack16To10p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 6; });
}
void Pack8To12p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono12p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) << 4; });
}
void Pack16To12p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono12p>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 4; });
}
void Pack8ToPacked(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    // v << 4 as Mono12Packed is v, 0, v', which is v << 2 as Mono10Packed as well.
    PackGroups<Mono12Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) << 4; });
}
void Pack16To10Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono10Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 6; });
}
void Pack16To12Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height) {
    PackGroups<Mono12Packed>(dst, dstBytes, Count(width, height), [src](uint64_t i) { return uint32_t(src[i]) >> 4; });
}

}  // namespace Pellix::Conversion
