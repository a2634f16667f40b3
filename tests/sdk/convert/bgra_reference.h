#pragma once
// References for the BGRa8 converters, written from the definitions: the BT.601
// gray value, BT.601 studio-range YCbCr with the coefficients in thousandths
// (halves rounded up, clamped), bilinear demosaicing away from the border, and a
// run of images with exact-sized sources (so ASan sees a read past the end) and
// guarded destinations.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/sdk/convert/layout_reference.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix::Conversion::reference {

struct Bgr {
    int b, g, r;
};

inline uint8_t GrayOf(int b, int g, int r) { return uint8_t((9798 * r + 19235 * g + 3736 * b + 16384) >> 15); }

inline long FloorDiv(long a, long d) { return a >= 0 ? a / d : -((-a + d - 1) / d); }
inline int RoundThousandths(long sum) { return int(FloorDiv(sum + 500, 1000)); }
inline uint8_t Clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

inline Bgr BgrOfYcbcr(int y, int cb, int cr) {
    const long l = 1164L * (y - 16), u = cb - 128, v = cr - 128;
    return {Clamp(RoundThousandths(l + 2017 * u)), Clamp(RoundThousandths(l - 813 * v - 392 * u)),
            Clamp(RoundThousandths(l + 1596 * v))};
}
inline int LumaOf(const Bgr& c) { return Clamp(RoundThousandths(257L * c.r + 504L * c.g + 98L * c.b) + 16); }
inline long CbSum(const Bgr& c) { return -148L * c.r - 291L * c.g + 439L * c.b; }
inline long CrSum(const Bgr& c) { return 439L * c.r - 368L * c.g - 71L * c.b; }
// The chroma of one pixel, or the shared chroma of a pair (the mean, rounded).
inline int CbOf(const Bgr& a, const Bgr& b) { return Clamp(int(FloorDiv(CbSum(a) + CbSum(b) + 1000, 2000)) + 128); }
inline int CrOf(const Bgr& a, const Bgr& b) { return Clamp(int(FloorDiv(CrSum(a) + CrSum(b) + 1000, 2000)) + 128); }

// The colour site of (x, y) for a grid (0 BG, 1 RG, 2 GB, 3 GR: the top-left tile
// read line by line); 0 = R, 1 = G, 2 = B.
inline int SiteColour(int grid, int x, int y) {
    static const int kTiles[4][4] = {{2, 1, 1, 0}, {0, 1, 1, 2}, {1, 2, 0, 1}, {1, 0, 2, 1}};
    return kTiles[grid][(y % 2) * 2 + x % 2];
}

// Bilinear R, G, B of an inner pixel of an 8- or 16-bit mosaic.
template <typename Sample>
Bgr Bilinear(const std::vector<Sample>& m, int w, int grid, int x, int y) {
    auto at = [&](int xx, int yy) { return int(m[size_t(yy) * size_t(w) + size_t(xx)]); };
    int c[3];
    const int site = SiteColour(grid, x, y);
    c[site] = at(x, y);
    if (site != 1) {
        c[1] = (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1) + 2) >> 2;
        c[2 - site] = (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1) + 2) >> 2;
    } else {
        c[SiteColour(grid, x + 1, y)] = (at(x - 1, y) + at(x + 1, y) + 1) >> 1;
        c[SiteColour(grid, x, y + 1)] = (at(x, y - 1) + at(x, y + 1) + 1) >> 1;
    }
    return {c[2], c[1], c[0]};
}

struct Size {
    uint32_t width, height;
};
inline const Size kSizes[] = {{1, 1}, {3, 1}, {5, 3}, {16, 9}, {641, 3}};

inline std::string Name(const char* converter, Size s) {
    return std::string(converter) + " " + std::to_string(s.width) + "x" + std::to_string(s.height);
}

inline std::vector<uint8_t> RandomBytes(uint64_t n, std::mt19937& gen) {
    std::vector<uint8_t> v(n);  // exactly n: a read past it is a heap overflow
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

inline uint64_t Bytes(Size s, unsigned bits) { return uint64_t(s.width) * s.height * bits / 8; }

}  // namespace Pellix::Conversion::reference

namespace Pellix::Conversion::reference {

// The message of a converter's failure: a wrapper fails through the 8-bit
// converter it runs ("fromUYV422_16" through "fromUYV422").
inline std::string ConversionErrorOf(std::string name) {
    if (name.size() > 3 && (name.ends_with("_16") || name.ends_with("_24"))) name.resize(name.size() - 3);
    return "RuntimeException: Conversion error (ImageFactoryConvert, `anonymous-namespace'::" + name + ")";
}

// Each case's converter (fields name, fn) refuses a 0 x 0 image with its own
// name and leaves the scratch lock free.
template <typename Case, size_t N>
void ExpectEmptyImagesFailNamingTheConverter(const Case (&cases)[N]) {
    uint8_t src[8] = {}, dst[8] = {};
    for (const Case& c : cases) {
        std::string what = "no exception";
        try {
            c.fn(src, dst, 0, 0);
        } catch (const GenICam::RuntimeException& e) {
            what = e.what();
        }
        EXPECT_EQ(what, ConversionErrorOf(c.name));
        EXPECT_TRUE(scratch_testing::ScratchMutexFree()) << c.name;
    }
}

}  // namespace Pellix::Conversion::reference
