// Every converter into BGRa8 against a reference written here from the source
// layouts and the depth rules, on random images of 1 x 1, 3 x 1, 5 x 3, 16 x 9 and
// 641 x 3 pixels whose sources hold exactly their image's bytes (rounded down)
// and whose destinations sit between guard bytes over stale contents.

#include <gtest/gtest.h>

#include <GCBase/GCException.h>

#include <cmath>
#include <functional>

#include "imageprim/demosaic.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/convert/bgra_reference.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;

using FromFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
using BayerFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, _EBayerAlgorithm, BayerGrid);
// The source bytes and pixel count in, the expected BGRa8 bytes out.
using Reference = std::function<std::vector<uint8_t>(const std::vector<uint8_t>&, uint64_t)>;

// A source byte, or `missing` beyond the image.
uint8_t At(const std::vector<uint8_t>& s, uint64_t i, uint8_t missing = 0) { return i < s.size() ? s[i] : missing; }
// Assembles sample i from two little-endian bytes, so {0x34, 0x12} gives 0x1234. Bytes past the
// end of the source count as 0, through At.
unsigned Word(const std::vector<uint8_t>& s, uint64_t i) { return At(s, 2 * i) | unsigned(At(s, 2 * i + 1)) << 8; }
// Rounds to the nearest of 256 levels, which is not the same as taking the top byte: 128 / 257
// gives 0 and 129 / 257 gives 1, while both have a top byte of 0.
uint8_t Scaled(unsigned s) { return uint8_t(std::lround(s * 255.0 / 65535.0)); }

// The 8-bit value of sample i by the depth rules (also the Bayer mosaics' rule).
using Sample8 = std::function<uint8_t(const std::vector<uint8_t>&, uint64_t count, uint64_t i)>;
const Sample8 k8 = [](const std::vector<uint8_t>& s, uint64_t, uint64_t i) { return At(s, i); };
// The cast drops whatever lies above bit 9. Random source words do have those bits set: 0x0400 >>
// 2 is 0x100, which becomes 0, so a converter that clamps instead of masking would differ.
const Sample8 k10 = [](const std::vector<uint8_t>& s, uint64_t, uint64_t i) { return uint8_t(Word(s, i) >> 2); };
// Bits 12 to 15 are dropped the same way: 0x1234 >> 4 is 0x123, which becomes 0x23.
const Sample8 k12 = [](const std::vector<uint8_t>& s, uint64_t, uint64_t i) { return uint8_t(Word(s, i) >> 4); };
const Sample8 k16 = [](const std::vector<uint8_t>& s, uint64_t, uint64_t i) { return Scaled(Word(s, i)); };
// Takes the most significant of three little-endian bytes. The lower two are cut off, without the
// rounding that k16 applies.
const Sample8 k24 = [](const std::vector<uint8_t>& s, uint64_t, uint64_t i) { return At(s, 3 * i + 2); };

// All samples of a run at once (the packed ones unpack the whole run).
std::vector<uint8_t> Samples8(const Sample8& rule, const std::vector<uint8_t>& s, uint64_t count) {
    std::vector<uint8_t> out(count);
    // The rule must not be empty here, since calling an empty std::function throws. The table rows
    // that pass nullptr as their rule take the packed branch instead.
    for (uint64_t i = 0; i < count; ++i) out[i] = rule(s, count, i);
    return out;
}
std::vector<uint8_t> PackedSamples8(Layout l, const std::vector<uint8_t>& s, uint64_t count) {
    const std::vector<uint32_t> v = RefUnpack(l, s, count);
    std::vector<uint8_t> out(count);
    // Keeps the top 8 bits of each unpacked value: a 10-bit sample loses 2 bits and a 12-bit one
    // 4, so 0x3FF becomes 255.
    for (uint64_t i = 0; i < count; ++i) out[i] = uint8_t(v[i] >> (Depth(l) - 8));
    return out;
}

Reference Gray(Sample8 rule, const Layout* packed = nullptr) {
    const bool isPacked = packed != nullptr;
    // The layout is copied out of the pointer so that the lambda below captures the value. Mono10p
    // only fills the variable when there is no packed layout, and is not read then.
    const Layout l = isPacked ? *packed : Layout::Mono10p;
    return [=](const std::vector<uint8_t>& s, uint64_t n) {
        const std::vector<uint8_t> g = isPacked ? PackedSamples8(l, s, n) : Samples8(rule, s, n);
        std::vector<uint8_t> out;
        // A gray value fills B, G and R alike, and the fourth byte is expected to be 0.
        for (uint8_t v : g) out.insert(out.end(), {v, v, v, 0});
        return out;
    };
}

// Three channels a pixel in source order; R and B trade places for RGB.
Reference Colour(Sample8 rule, bool rgb, bool packed12p = false) {
    return [=](const std::vector<uint8_t>& s, uint64_t n) {
        // The packed form is one run of 3 * n samples with no padding between pixels. At 36 bits a
        // pixel, pixel 1 starts in the middle of byte 4.
        const std::vector<uint8_t> c = packed12p ? PackedSamples8(Layout::Mono12p, s, 3 * n) : Samples8(rule, s, 3 * n);
        std::vector<uint8_t> out;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t c0 = c[3 * i], c1 = c[3 * i + 1], c2 = c[3 * i + 2];
            out.insert(out.end(), {rgb ? c2 : c0, c1, rgb ? c0 : c2, 0});
        }
        return out;
    };
}

// Where Y, U and V of pixel i sit; the bytes beyond the image read as 0 (luma) and
// 128 (chroma).
struct YuvAt {
    // Byte offsets into the source, not sample values. An offset may lie past the end when the
    // last group is cut short.
    uint64_t y, u, v;
};
// `where` gets the pixel's number in the whole image, not its column, so groups run on across row
// ends. In a 5 x 3 image of a 4:2:2 layout, pixel 4 ends row 0 and shares its chroma with pixel 5,
// the first of row 1.
Reference Yuv(std::function<YuvAt(uint64_t)> where) {
    return [=](const std::vector<uint8_t>& s, uint64_t n) {
        std::vector<uint8_t> out;
        for (uint64_t i = 0; i < n; ++i) {
            const YuvAt a = where(i);
            // A missing chroma byte of 128 adds no colour. A 1 x 1 UYV422 source holds only U and
            // Y, so V reads as 128.
            const Bgr c = BgrOfYcbcr(At(s, a.y), At(s, a.u, 128), At(s, a.v, 128));
            out.insert(out.end(), {uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0});
        }
        return out;
    };
}
// Four bytes U Y V Y serve two pixels: pixel 3 reads Y at 7, U at 4 and V at 6.
const Reference kUyv422 = Yuv([](uint64_t i) { return YuvAt{2 * i + 1, 4 * (i / 2), 4 * (i / 2) + 2}; });
const Reference kYuv422 = Yuv([](uint64_t i) { return YuvAt{2 * i, 4 * (i / 2) + 1, 4 * (i / 2) + 3}; });
// Six bytes U Y Y V Y Y serve four pixels: pixel 6 reads Y at 10, U at 6 and V at 9. A 3 x 1
// source has 36 / 8 = 4 bytes, so pixel 2 still finds V at 3, but its Y at 4 is missing and reads
// as 0.
const Reference kUyv411 = Yuv([](uint64_t i) {
    static const int y[4] = {1, 2, 4, 5};
    return YuvAt{6 * (i / 4) + y[i % 4], 6 * (i / 4), 6 * (i / 4) + 3};
});
// The order is Y Y U Y Y V. With the 4 bytes of a 3 x 1 image all three Y and U are present, and V
// at 5 reads as 128.
const Reference kYuv411 = Yuv([](uint64_t i) {
    static const int y[4] = {0, 1, 3, 4};
    return YuvAt{6 * (i / 4) + y[i % 4], 6 * (i / 4) + 2, 6 * (i / 4) + 5};
});
const Reference kUyv444 = Yuv([](uint64_t i) { return YuvAt{3 * i + 1, 3 * i, 3 * i + 2}; });
const Reference kYuv444 = Yuv([](uint64_t i) { return YuvAt{3 * i, 3 * i + 1, 3 * i + 2}; });

// A wide luma/chroma layout: the 8-bit reference on the top byte of each sample.
Reference Wide(Reference narrow, unsigned stride, unsigned narrowBits) {
    return [=](const std::vector<uint8_t>& s, uint64_t n) {
        // `narrowBits` is the pixel size of the 8-bit layout, not of the wide source. Three
        // UYV411_16 pixels have 9 source bytes but give 36 / 8 = 4 narrow samples, read from bytes
        // 1, 3, 5 and 7; the ninth byte is ignored. Because this size is rounded down, the
        // unchecked index below stays inside the source.
        std::vector<uint8_t> top(n * narrowBits / 8);
        for (uint64_t k = 0; k < top.size(); ++k) top[k] = s[k * stride + stride - 1];
        return narrow(top, n);
    };
}

// Named objects, because the tables refer to a packed layout by address and use nullptr for an
// unpacked one.
const Layout k10p = Layout::Mono10p, k12p = Layout::Mono12p, k10Packed = Layout::Mono10Packed,
             k12Packed = Layout::Mono12Packed;

struct FromCase {
    const char* name;
    FromFn fn;
    // Sets the size of the source allocation, rounded down to whole bytes: 15 pixels of 10 bits
    // get 18 bytes. Too large a value would hide a read past the end.
    unsigned bits;  // a source pixel
    Reference ref;
};

// The rows copy the rules and references defined above while static objects are being initialised,
// so those definitions must stay ahead of this table.
const FromCase kCases[] = {
    {"fromMono8", fromMono8, 8, Gray(k8)},
    {"fromMono10", fromMono10, 16, Gray(k10)},
    {"fromMono10p", fromMono10p, 10, Gray(nullptr, &k10p)},
    {"fromMono10Packed", fromMono10Packed, 12, Gray(nullptr, &k10Packed)},
    {"fromMono12", fromMono12, 16, Gray(k12)},
    {"fromMono12p", fromMono12p, 12, Gray(nullptr, &k12p)},
    {"fromMono12Packed", fromMono12Packed, 12, Gray(nullptr, &k12Packed)},
    {"fromMono16", fromMono16, 16, Gray(k16)},
    {"fromMono24", fromMono24, 24, Gray(k24)},
    {"fromRGB8", fromRGB8, 24, Colour(k8, true)},
    {"fromBGR8", fromBGR8, 24, Colour(k8, false)},
    {"fromRGB12p", fromRGB12p, 36, Colour(nullptr, true, true)},
    {"fromBGR12p", fromBGR12p, 36, Colour(nullptr, false, true)},
    {"fromRGB12", fromRGB12, 48, Colour(k12, true)},
    {"fromBGR12", fromBGR12, 48, Colour(k12, false)},
    {"fromRGB16", fromRGB16, 48, Colour(k16, true)},
    {"fromBGR16", fromBGR16, 48, Colour(k16, false)},
    {"fromRGB24", fromRGB24, 72, Colour(k24, true)},
    {"fromBGR24", fromBGR24, 72, Colour(k24, false)},
    {"fromUYV411", fromUYV411, 12, kUyv411},
    {"fromYUV411", fromYUV411, 12, kYuv411},
    {"fromUYV422", fromUYV422, 16, kUyv422},
    {"fromYUV422", fromYUV422, 16, kYuv422},
    {"fromUYV444", fromUYV444, 24, kUyv444},
    {"fromYUV444", fromYUV444, 24, kYuv444},
    {"fromUYV411_16", fromUYV411_16, 24, Wide(kUyv411, 2, 12)},
    {"fromUYV411_24", fromUYV411_24, 36, Wide(kUyv411, 3, 12)},
    {"fromUYV422_16", fromUYV422_16, 32, Wide(kUyv422, 2, 16)},
    {"fromUYV422_24", fromUYV422_24, 48, Wide(kUyv422, 3, 16)},
    {"fromUYV444_16", fromUYV444_16, 48, Wide(kUyv444, 2, 24)},
    {"fromUYV444_24", fromUYV444_24, 72, Wide(kUyv444, 3, 24)},
};

class FromBgraPath : public ::testing::Test {
protected:
    void SetUp() override { SetSdkInitialized(); }
    // Runs even when an ASSERT ends the test body early, so the initialised state does not leak
    // into the next test.
    void TearDown() override { ClearSdkInitialized(); }
};

TEST_F(FromBgraPath, EveryConverterAgainstItsLayout) {
    // The fixed seed makes a failure repeatable. All cases draw from one generator, so adding or
    // moving a row changes the images of the rows after it.
    std::mt19937 gen(64);
    for (const FromCase& c : kCases)
        for (Size size : kSizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            const std::vector<uint8_t> src = RandomBytes(Bytes(size, c.bits), gen);
            Guarded dst(4 * n, 0x3C);
            c.fn(src.data(), dst.data(), size.width, size.height);
            const std::vector<uint8_t> expected = c.ref(src, n);
            // Compares all 4 * n bytes, so a fourth byte left unwritten fails as well as a wrong
            // colour.
            ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + 4 * n), expected) << Name(c.name, size);
            ASSERT_TRUE(dst.GuardsIntact()) << Name(c.name, size);
        }
}

struct BayerCase {
    const char* name;
    BayerFn fn;
    unsigned bits;
    // Each row sets either this or `packed`; the test picks the packed path whenever `packed` is
    // not null.
    Sample8 rule;          // the mosaic's 8-bit value, or
    const Layout* packed;  // the packed layout it is read from
};

const BayerCase kBayer[] = {
    {"fromBayer8", fromBayer8, 8, k8, nullptr},
    {"fromBayer10", fromBayer10, 16, k10, nullptr},
    {"fromBayer10p", fromBayer10p, 10, nullptr, &k10p},
    {"fromBayer10Packed", fromBayer10Packed, 12, nullptr, &k10Packed},
    {"fromBayer12", fromBayer12, 16, k12, nullptr},
    {"fromBayer12p", fromBayer12p, 12, nullptr, &k12p},
    {"fromBayer12Packed", fromBayer12Packed, 12, nullptr, &k12Packed},
    {"fromBayer16", fromBayer16, 16, k16, nullptr},
    {"fromBayer24", fromBayer24, 24, k24, nullptr},
};

// CFA interpolation: bilinear off the outer ring; homogeneity-directed: the image
// primitive on the mosaic reduced here. Mosaics below a demosaic's minimum (2 x 2,
// 5 x 5) fail with the converter's name, and the scratch lock is free afterwards.
TEST_F(FromBgraPath, EveryBayerConverterReducesThenDemosaics) {
    std::mt19937 gen(65);
    for (const BayerCase& c : kBayer)
        for (Size size : kSizes)
            for (int grid = 0; grid < 4; ++grid)
                for (_EBayerAlgorithm algorithm : {BayerCfaInterpolation, BayerAdaptiveHomogeneity}) {
                    // `algorithm` is used as a truth value here and below, which relies on
                    // BayerCfaInterpolation being 0.
                    const std::string where =
                        Name(c.name, size) + " grid " + std::to_string(grid) + (algorithm ? " AHD" : " CFA");
                    const int w = int(size.width), h = int(size.height);
                    const uint64_t n = uint64_t(w) * uint64_t(h);
                    const std::vector<uint8_t> src = RandomBytes(Bytes(size, c.bits), gen);
                    Guarded dst(4 * n, 0x3C);
                    // Both sides must reach the minimum. 5 x 3 and 641 x 3 pass for CFA but must
                    // fail for AHD, so 16 x 9 is the one size whose AHD output is compared.
                    const int minimum = algorithm ? 5 : 2;
                    if (w < minimum || h < minimum) {
                        try {
                            c.fn(src.data(), dst.data(), size.width, size.height, algorithm, BayerGrid(grid));
                            ADD_FAILURE() << where << " converted";
                        } catch (const GenICam::RuntimeException& e) {
                            EXPECT_EQ(
                                std::string(e.what()),
                                "RuntimeException: Conversion error (ImageFactoryConvert, `anonymous-namespace'::" +
                                    std::string(c.name) + ")")
                                << where;
                        }
                        // Checked straight after the throw, so that a lock left held is reported
                        // for this case and not met by the next conversion.
                        ASSERT_TRUE(scratch_testing::ScratchMutexFree()) << where;
                        continue;
                    }
                    c.fn(src.data(), dst.data(), size.width, size.height, algorithm, BayerGrid(grid));
                    ASSERT_TRUE(dst.GuardsIntact()) << where;
                    // Reduces the source to 8 bits independently of the converter, so an error in
                    // its unpacking or rounding shows up in the demosaiced pixels.
                    const std::vector<uint8_t> mosaic =
                        c.packed ? PackedSamples8(*c.packed, src, n) : Samples8(c.rule, src, n);
                    std::vector<uint8_t> ahd(3 * n);
                    if (algorithm) {
                        // The expected image comes from the same primitive family, so this branch
                        // tests the reduction, the grid passed on and the channel order, not the
                        // quality of the demosaic. The cast needs both BayerGrid enums to number
                        // the grids alike.
                        ASSERT_EQ(imageprim::AhdToRgb8(mosaic.data(), ahd.data(), w, h, imageprim::BayerGrid(grid)),
                                  imageprim::kOk);
                    }
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x) {
                            const uint8_t* p = dst.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
                            // Holds for the outer ring too, where the CFA branch compares no
                            // colours.
                            ASSERT_EQ(p[3], 0) << where;
                            if (algorithm) {
                                const uint8_t* q = ahd.data() + 3 * (size_t(y) * size_t(w) + size_t(x));
                                // The primitive writes R, G, B and the converter B, G, R, hence
                                // the reversed indices.
                                ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{q[2], q[1], q[0]}))
                                    << where << " at " << x << "," << y;
                            } else if (x > 0 && y > 0 && x < w - 1 && y < h - 1) {
                                // Bilinear reads neighbours on all sides without bounds checks, so
                                // it may be called for inner pixels only. In a 5 x 3 image these
                                // are x = 1 to 3 on row 1. For grid 0, (1, 1) is a red site: red
                                // is taken as it is, green from the four edge neighbours and blue
                                // from the four diagonal ones.
                                const Bgr e = Bilinear(mosaic, w, grid, x, y);
                                ASSERT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{e.b, e.g, e.r}))
                                    << where << " at " << x << "," << y;
                            }
                        }
                }
}

// An empty image is refused by the primitives; the failure names the converter.
TEST_F(FromBgraPath, AnEmptyImageFailsNamingTheConverter) { ExpectEmptyImagesFailNamingTheConverter(kCases); }

}  // namespace
}  // namespace Pellix::Conversion
