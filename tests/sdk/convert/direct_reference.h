#pragma once
// References for the direct converters, written from the formats' definitions:
// every format the maps know with its sample layout, depth and Bayer grid; its
// samples read from and written into bytes (the packed layouts bit by bit, from
// layout_reference.h); the left-aligned 16-bit value of a sample; the BT.601 gray
// values at 8 and 16 bits; bilinear demosaicing away from the border; and the
// converter names by the naming rule.

#include <GCBase/GCException.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/convert/ConverterMaps.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "tests/sdk/convert/bgra_reference.h"
#include "tests/sdk/convert/layout_reference.h"

namespace Pellix::Conversion::reference {

// How a sample sits in the bytes: one byte, one little-endian word (the value in
// its low `depth` bits), or a packed layout.
enum class Wire { Byte, Word, P10, P12, Packed10, Packed12 };
enum class Family { Mono, Bayer, Colour };

struct Format {
    uint32_t code;
    std::string name;
    Family family;
    Wire wire;
    unsigned depth;  // bits of a sample's value
    int grid;        // Bayer: 0 BG, 1 RG, 2 GB, 3 GR (the top-left tile read line by line)
    bool bgr;        // Colour: B, G, R
};

inline unsigned WireBitsOf(const Format& f) {
    if (f.family == Family::Colour) return 48;
    switch (f.wire) {
        case Wire::Byte:
            return 8;
        case Wire::Word:
            return 16;
        case Wire::P10:
            return 10;
        default:
            return 12;
    }
}
inline unsigned SamplesPerPixel(const Format& f) { return f.family == Family::Colour ? 3 : 1; }
inline uint64_t ImageBytesOf(const Format& f, uint64_t n) { return n * WireBitsOf(f) / 8; }

inline std::vector<Format> AllFormats() {
    using namespace PixelFormatCode;
    std::vector<Format> out = {
        {Mono8, "Mono8", Family::Mono, Wire::Byte, 8, 0, false},
        {Mono10, "Mono10", Family::Mono, Wire::Word, 10, 0, false},
        {Mono10p, "Mono10p", Family::Mono, Wire::P10, 10, 0, false},
        {Mono10Packed, "Mono10Packed", Family::Mono, Wire::Packed10, 10, 0, false},
        {Mono12, "Mono12", Family::Mono, Wire::Word, 12, 0, false},
        {Mono12p, "Mono12p", Family::Mono, Wire::P12, 12, 0, false},
        {Mono12Packed, "Mono12Packed", Family::Mono, Wire::Packed12, 12, 0, false},
        {Mono16, "Mono16", Family::Mono, Wire::Word, 16, 0, false},
        {RGB16, "RGB16", Family::Colour, Wire::Word, 16, 0, false},
        {BGR16, "BGR16", Family::Colour, Wire::Word, 16, 0, true},
    };
#define PELLIX_TEST_MOSAICS(depth, wire, bits)                                                    \
    out.push_back({BayerBG##depth, "BayerBG" #depth, Family::Bayer, Wire::wire, bits, 0, false}); \
    out.push_back({BayerRG##depth, "BayerRG" #depth, Family::Bayer, Wire::wire, bits, 1, false}); \
    out.push_back({BayerGB##depth, "BayerGB" #depth, Family::Bayer, Wire::wire, bits, 2, false}); \
    out.push_back({BayerGR##depth, "BayerGR" #depth, Family::Bayer, Wire::wire, bits, 3, false});
    PELLIX_TEST_MOSAICS(8, Byte, 8)
    PELLIX_TEST_MOSAICS(10, Word, 10)
    PELLIX_TEST_MOSAICS(10p, P10, 10)
    PELLIX_TEST_MOSAICS(10Packed, Packed10, 10)
    PELLIX_TEST_MOSAICS(12, Word, 12)
    PELLIX_TEST_MOSAICS(12p, P12, 12)
    PELLIX_TEST_MOSAICS(12Packed, Packed12, 12)
    PELLIX_TEST_MOSAICS(16, Word, 16)
#undef PELLIX_TEST_MOSAICS
    return out;
}

inline const Format& FormatOf(uint32_t code) {
    static const std::vector<Format> formats = AllFormats();
    for (const Format& f : formats)
        if (f.code == code) return f;
    throw std::runtime_error("no test format for code " + std::to_string(code));
}

inline Layout LayoutOf(Wire w) {
    switch (w) {
        case Wire::P10:
            return Layout::Mono10p;
        case Wire::P12:
            return Layout::Mono12p;
        case Wire::Packed10:
            return Layout::Mono10Packed;
        default:
            return Layout::Mono12Packed;
    }
}
inline bool IsPacked(Wire w) { return w != Wire::Byte && w != Wire::Word; }

// The values of `count` samples (a sample's low `depth` bits; beyond the bytes 0).
inline std::vector<uint32_t> Decode(const Format& f, const std::vector<uint8_t>& bytes, uint64_t count) {
    if (IsPacked(f.wire)) return RefUnpack(LayoutOf(f.wire), bytes, count);
    std::vector<uint32_t> v(count, 0);
    const uint32_t mask = (1u << f.depth) - 1;
    for (uint64_t i = 0; i < count; ++i) {
        if (f.wire == Wire::Byte) {
            v[i] = i < bytes.size() ? bytes[i] : 0;
        } else if (2 * i + 1 < bytes.size()) {
            v[i] = (bytes[2 * i] | uint32_t(bytes[2 * i + 1]) << 8) & mask;
        }
    }
    return v;
}

// The bytes of the values, cut to `length`.
inline std::vector<uint8_t> Encode(const Format& f, const std::vector<uint32_t>& values, uint64_t length) {
    if (IsPacked(f.wire)) return RefPack(LayoutOf(f.wire), values, length);
    std::vector<uint8_t> out;
    for (uint32_t v : values) {
        out.push_back(uint8_t(v));
        if (f.wire == Wire::Word) out.push_back(uint8_t(v >> 8));
    }
    out.resize(length);
    return out;
}

inline uint32_t LeftAligned(uint32_t v, unsigned depth) { return (v << (16 - depth)) & 0xFFFF; }

// The 16-bit gray value of R, G, B: 0.299 R + 0.587 G + 0.114 B to the nearest
// integer; within a hair of a half (single-precision sums differ there) either
// neighbour. {low, high}, equal unless both are right.
inline std::array<uint32_t, 2> Gray16(uint32_t r, uint32_t g, uint32_t b) {
    const double v = 0.299 * r + 0.587 * g + 0.114 * b, f = v - std::floor(v);
    if (std::abs(f - 0.5) < 0.01) return {uint32_t(std::floor(v)), std::min<uint32_t>(uint32_t(std::ceil(v)), 65535)};
    const uint32_t n = std::min<uint32_t>(uint32_t(std::lround(v)), 65535);
    return {n, n};
}

// The name of a pair's converter: each format name with its letters before the
// first digit in lower case, joined by "_".
inline std::string ConverterNameOf(const std::string& source, const std::string& target) {
    const auto lowered = [](std::string s) {
        for (char& c : s) {
            if (c >= '0' && c <= '9') break;
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        return s;
    };
    return lowered(source) + "_" + lowered(target);
}

}  // namespace Pellix::Conversion::reference
