// Every direct converter of both maps against a reference worked out here from
// its key's two formats (direct_reference.h): random sources that hold exactly
// their image's bytes (rounded down, so ASan sees a read past them), destinations
// between guard bytes, sizes with every remainder of the packed groups. Bayer
// results are compared off the outer ring for CFA interpolation (the border rule
// is the demosaic's own) and everywhere for adaptive homogeneity, which the
// reference runs as the layer's primitive on its own widened mosaic.

#include <gtest/gtest.h>

#include <random>

#include "imageprim/demosaic.h"
#include "tests/sdk/convert/direct_reference.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;
using Direct = scratch_testing::CountingScratch;

const Size kMonoSizes[] = {{1, 1}, {2, 1}, {3, 1}, {5, 1}, {7, 3}, {16, 9}, {33, 17}};
const Size kMosaicSizes[] = {{2, 2}, {2, 3}, {3, 5}, {5, 5}, {7, 3}, {16, 9}, {33, 17}};

// What one target sample may be: one of two values (a gray sum near a half), or
// anything (the outer ring of a CFA result).
struct Expect {
    uint32_t low = 0, high = 0;
    bool any = false;
};
Expect Exactly(uint32_t v) { return {v, v, false}; }

// The target samples of an R, G, B pixel: the colour itself, or its gray value.
void PutPixel(const Format& t, uint32_t r, uint32_t g, uint32_t b, std::vector<Expect>& out, uint64_t i) {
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

std::vector<Expect> Reference(const Format& s, const Format& t, const std::vector<uint8_t>& src, Size size, bool ahd) {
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
void ExpectConverted(const Format& t, const std::vector<Expect>& want, const Guarded& dst, const std::string& label) {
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

std::string Label(uint32_t source, uint32_t target, Size size, int algorithm) {
    return ConverterNameOf(FormatOf(source).name, FormatOf(target).name) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " algorithm " + std::to_string(algorithm);
}

TEST_F(Direct, EveryMonoConverterMatchesTheReference) {
    std::mt19937 gen(65);
    for (const auto& [key, convert] : MonoConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        for (const Size size : kMonoSizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            const std::vector<uint8_t> src = RandomBytes(ImageBytesOf(s, n), gen);
            Guarded dst(ImageBytesOf(t, n));
            convert(src.data(), dst.data(), size.width, size.height);
            ExpectConverted(t, Reference(s, t, src, size, false), dst, Label(s.code, t.code, size, 0));
        }
    }
}

// Algorithm 1 is homogeneity-directed, every other value CFA interpolation.
TEST_F(Direct, EveryBayerConverterMatchesTheReference) {
    std::mt19937 gen(67);
    for (const auto& [key, convert] : BayerConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        for (const Size size : kMosaicSizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            const std::vector<uint8_t> src = RandomBytes(ImageBytesOf(s, n), gen);
            const auto run = [&](int algorithm) {
                Guarded dst(ImageBytesOf(t, n));
                convert(src.data(), dst.data(), size.width, size.height, _EBayerAlgorithm(algorithm));
                return dst;
            };
            const Guarded cfa = run(BayerCfaInterpolation);
            ExpectConverted(t, Reference(s, t, src, size, false), cfa, Label(s.code, t.code, size, 0));
            for (const int other : {2, -1})
                EXPECT_EQ(run(other).bytes, cfa.bytes) << Label(s.code, t.code, size, other);
            if (size.width >= 5 && size.height >= 5)
                ExpectConverted(t, Reference(s, t, src, size, true), run(BayerAdaptiveHomogeneity),
                                Label(s.code, t.code, size, 1));
        }
    }
}

}  // namespace
}  // namespace Pellix::Conversion
