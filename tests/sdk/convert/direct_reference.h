#pragma once
// References for the direct converters, written from the formats' definitions:
// every format the maps know with its sample layout, depth and Bayer grid; its
// samples read from and written into bytes (the packed layouts bit by bit, from
// layout_reference.h); the left-aligned 16-bit value of a sample; the BT.601 gray
// values at 8 and 16 bits; the converter names by the naming rule; and the result
// a pair's converter owes: bilinear demosaicing off the outer ring for CFA
// interpolation, the layer's own homogeneity-directed primitive run on the
// reference's widened mosaic everywhere, then the gray value and the target's
// depth and layout.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "imageprim/demosaic.h"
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

// What one target sample may be: one of two values (a gray sum near a half), or
// anything (the outer ring of a CFA result).
struct Expect {
    uint32_t low = 0, high = 0;
    bool any = false;
};
inline Expect Exactly(uint32_t v) { return {v, v, false}; }

// The target samples of an R, G, B pixel: the colour itself, or its gray value.
inline void PutPixel(const Format& t, uint32_t r, uint32_t g, uint32_t b, std::vector<Expect>& out, uint64_t i) {
    if (t.family == Family::Colour) {
        out[3 * i] = Exactly(t.bgr ? b : r);
        out[3 * i + 1] = Exactly(g);
        out[3 * i + 2] = Exactly(t.bgr ? r : b);
        return;
    }
    const auto gray = Gray16(r, g, b);
    const unsigned drop = 16 - t.depth;
    out[i] = {gray[0] >> drop, gray[1] >> drop, false};
}

// The demosaiced R, G, B of every pixel the reference vouches for: bilinear off
// the outer ring, or the homogeneity-directed primitive everywhere.
template <typename Sample, typename Put>
void Demosaiced(const std::vector<Sample>& mosaic, const Format& s, Size size, bool ahd, Put put) {
    const int w = int(size.width), h = int(size.height);
    if (ahd) {
        std::vector<Sample> rgb(3 * mosaic.size());
        imageprim::Status status;
        if constexpr (sizeof(Sample) == 1)
            status = imageprim::AhdToRgb8(mosaic.data(), rgb.data(), w, h, imageprim::BayerGrid(s.grid));
        else
            status = imageprim::AhdToRgb16(mosaic.data(), rgb.data(), w, h, imageprim::BayerGrid(s.grid));
        ASSERT_EQ(status, imageprim::kOk);
        for (uint64_t i = 0; i < mosaic.size(); ++i) put(i, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
        return;
    }
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const Bgr c = Bilinear(mosaic, w, s.grid, x, y);
            put(uint64_t(y) * uint64_t(w) + uint64_t(x), uint32_t(c.r), uint32_t(c.g), uint32_t(c.b));
        }
}

inline std::vector<Expect> Reference(const Format& s, const Format& t, const std::vector<uint8_t>& src, Size size,
                                     bool ahd) {
    const uint64_t n = uint64_t(size.width) * size.height;
    std::vector<Expect> out(n * SamplesPerPixel(t));
    const std::vector<uint32_t> v = Decode(s, src, n * SamplesPerPixel(s));
    switch (s.family) {
        case Family::Mono:
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t l = LeftAligned(v[i], s.depth);
                if (t.family == Family::Colour)
                    PutPixel(t, l, l, l, out, i);
                else
                    out[i] = Exactly(l >> (16 - t.depth));
            }
            break;
        case Family::Colour:
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t c0 = v[3 * i], c1 = v[3 * i + 1], c2 = v[3 * i + 2];
                PutPixel(t, s.bgr ? c2 : c0, c1, s.bgr ? c0 : c2, out, i);
            }
            break;
        case Family::Bayer:
            for (Expect& e : out) e.any = true;
            if (s.depth == 8) {
                const std::vector<uint8_t> mosaic(v.begin(), v.end());
                Demosaiced(mosaic, s, size, ahd, [&](uint64_t i, uint32_t r, uint32_t g, uint32_t b) {
                    const uint32_t gray = GrayOf(int(b), int(g), int(r));
                    out[i] = Exactly(gray << (t.depth - 8));
                });
            } else {
                std::vector<uint16_t> mosaic(n);
                for (uint64_t i = 0; i < n; ++i) mosaic[i] = uint16_t(LeftAligned(v[i], s.depth));
                Demosaiced(mosaic, s, size, ahd,
                           [&](uint64_t i, uint32_t r, uint32_t g, uint32_t b) { PutPixel(t, r, g, b, out, i); });
            }
            break;
    }
    return out;
}

// The destination against the expectations: its samples where any value will do,
// one of the expected ones elsewhere, laid out again by the target's definition,
// so stray bits in a packed byte fail too.
inline void ExpectConverted(const Format& t, const std::vector<Expect>& want, const Guarded& dst,
                            const std::string& label) {
    EXPECT_TRUE(dst.GuardsIntact()) << label;
    const std::vector<uint8_t> bytes(dst.bytes.begin() + kGuard, dst.bytes.begin() + kGuard + long(dst.size));
    const std::vector<uint32_t> got = Decode(t, bytes, want.size());
    std::vector<uint32_t> chosen(want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const Expect& e = want[i];
        chosen[i] = e.any || got[i] == e.low || got[i] == e.high ? got[i] : e.low;
    }
    const std::vector<uint8_t> expected = Encode(t, chosen, bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != expected[i]) {
            ADD_FAILURE() << label << ": byte " << i << " is " << int(bytes[i]) << ", expected " << int(expected[i]);
            return;
        }
}

}  // namespace Pellix::Conversion::reference
