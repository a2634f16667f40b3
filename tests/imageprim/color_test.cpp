// Gray conversion, range scaling and BT.601 studio-range YCbCr, pixel for pixel
// against references computed here from the equations (in double precision or with
// floor division, not the library's integer tricks).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imageprim/color.h"
#include "tests/imageprim/vector_levels.h"

namespace imageprim {
namespace {

using testing::LevelLimit;
using testing::LevelName;
using testing::RunnableLevels;

// Checks the colour conversions against expected values computed here. The YCbCr references form
// weighted sums in thousandths, which FloorThousandths rounds to whole numbers with halves going
// up, and Clamp bounds the results to a byte. RefRgb gives the expected RGB, while LumaSum, CbSum
// and CrSum serve the other direction, for single pixels and, through Ref422, for pairs that share
// their chroma. Tests that walk the vector levels create a LevelLimit before each call and keep it
// alive in that scope.
int FloorThousandths(long sum, int pixels = 1) {
    // The floor matters for negative sums: -1501 becomes -1.001 and gives -2, where integer
    // division would give -1. With two pixels the divisor and the added half both double, so a sum
    // of 3000 becomes 4000 / 2000 = 2.
    return int(std::floor((double(sum) + 500.0 * pixels) / (1000.0 * pixels)));
}
uint8_t Clamp(int v) { return uint8_t(std::min(255, std::max(0, v))); }

struct Rgb8 {
    int r, g, b;
};
// Each channel is summed in full before its single rounding. Luma 235 with neutral chroma gives
// 1164 * 219 = 254916, which rounds to 255; out-of-range combinations end at 0 or 255.
Rgb8 RefRgb(int y, int cb, int cr) {
    const long l = 1164L * (y - 16), u = cb - 128, v = cr - 128;
    return {Clamp(FloorThousandths(l + 1596 * v)), Clamp(FloorThousandths(l - 813 * v - 392 * u)),
            Clamp(FloorThousandths(l + 2017 * u))};
}
// The weights add up to 859, so white gives 219045, rounded to 219. Callers add the offset of 16
// after rounding and before clamping, which makes 235.
long LumaSum(int r, int g, int b) { return 257L * r + 504L * g + 98L * b; }
// The weights of this sum and of CrSum each add up to zero, so equal channels give exactly 0 and
// the callers' offset makes it 128.
long CbSum(int r, int g, int b) { return -148L * r - 291L * g + 439L * b; }
long CrSum(int r, int g, int b) { return 439L * r - 368L * g - 71L * b; }

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    // A fixed seed repeats the same bytes on each call, so all vector levels are tested on the
    // same input.
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
}

// The weights land on the channels the order names: the BGR cases are the BGRa8
// intermediate's pixels, the RGB cases the demosaic's.
TEST(Gray8, WeightsFollowTheChannelOrder) {
    struct Case {
        std::vector<uint8_t> pixel;
        ColorOrder order;
        int expected;
    };
    // Full red is (9798 * 255 + 16384) >> 15 = 76 and full blue is (3736 * 255 + 16384) >> 15 =
    // 29. The three weights add up to 32769, one more than 2^15, yet white still gives 8372479 >>
    // 15 = 255.
    const Case cases[] = {
        {{0, 0, 255, 9}, ColorOrder::Bgr, 76},   // red only; the fourth channel is ignored
        {{255, 0, 0, 9}, ColorOrder::Bgr, 29},   // blue only
        {{0, 255, 0, 0}, ColorOrder::Bgr, 150},  // (19235 * 255 + 16384) >> 15
        {{255, 0, 0}, ColorOrder::Rgb, 76},      {{0, 0, 255}, ColorOrder::Rgb, 29},
        {{255, 255, 255}, ColorOrder::Rgb, 255},
    };
    for (const Case& c : cases) {
        uint8_t out = 0;
        // The pixel's length doubles as the channel count, so the same weights are tried with
        // three and four channels.
        ASSERT_EQ(ColorToGray8(c.pixel.data(), int(c.pixel.size()), c.order, &out, 1, 1), kOk);
        EXPECT_EQ(out, c.expected) << "channels " << c.pixel.size();
    }
}

// At every vector level the processor runs.
TEST(Gray8, EveryPixelEqualsTheFixedPointFormula) {
    // Both sizes are odd, giving 1261 pixels, so the count is no multiple of an even block size.
    const int w = 97, h = 13;
    for (VectorCode level : RunnableLevels())
        for (int channels : {3, 4})
            for (ColorOrder order : {ColorOrder::Rgb, ColorOrder::Bgr}) {
                SCOPED_TRACE(LevelName(level));
                const LevelLimit limit(level);
                const auto src = RandomBytes(size_t(w) * h * channels, 5 + channels);
                std::vector<uint8_t> out(size_t(w) * h);
                ASSERT_EQ(ColorToGray8(src.data(), channels, order, out.data(), w, h), kOk);
                for (size_t i = 0; i < out.size(); ++i) {
                    const uint8_t* p = &src[i * channels];
                    // Only red and blue trade places between the orders; green is p[1] in both.
                    const int r = order == ColorOrder::Rgb ? p[0] : p[2], b = order == ColorOrder::Rgb ? p[2] : p[0];
                    ASSERT_EQ(out[i], (9798 * r + 19235 * p[1] + 3736 * b + 16384) >> 15) << "pixel " << i;
                }
            }
}

// The 16-bit weights are single precision: the nearest integer, with an exact half
// (within the float's error) allowed either way.
void ExpectGray16(const uint16_t* rgb, uint16_t got) {
    // For example {500, 0, 0} gives 149.5, so 149 and 150 both pass, while {1000, 0, 0} gives 299
    // and nothing else is accepted.
    const double v = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const double frac = v - std::floor(v);
    if (std::fabs(frac - 0.5) < 0.01)
        EXPECT_TRUE(got == std::floor(v) || got == std::ceil(v)) << v << " gave " << got;
    else
        EXPECT_EQ(got, std::lround(v)) << rgb[0] << "," << rgb[1] << "," << rgb[2];
}

TEST(Gray16, NamedValuesEqualSamplesAndRandomPixels) {
    uint16_t out = 0;
    // Red gives 0.299 * 65535 = 19594.965, rounded to 19595; the mix gives 299 + 1174 + 342 =
    // 1815.
    const uint16_t red[3] = {65535, 0, 0}, mix[3] = {1000, 2000, 3000};
    ASSERT_EQ(RgbToGray16(red, &out, 1, 1), kOk);
    EXPECT_EQ(out, 19595);
    ASSERT_EQ(RgbToGray16(mix, &out, 1, 1), kOk);
    EXPECT_EQ(out, 1815);

    std::vector<uint16_t> grey(3 * 65536), gray(65536);
    for (int v = 0; v < 65536; ++v) grey[3 * v] = grey[3 * v + 1] = grey[3 * v + 2] = uint16_t(v);
    ASSERT_EQ(RgbToGray16(grey.data(), gray.data(), 256, 256), kOk);
    for (int v = 0; v < 65536; ++v) ASSERT_EQ(gray[v], v) << "equal samples keep their value";

    std::mt19937 gen(3);
    std::vector<uint16_t> rgb(3 * 4096);
    for (auto& s : rgb) s = uint16_t(gen());
    // The output vector is still 65536 long from the grey ramp; this call refills its first 4096
    // entries, and only those are compared.
    ASSERT_EQ(RgbToGray16(rgb.data(), gray.data(), 64, 64), kOk);
    for (size_t i = 0; i < 4096; ++i) ExpectGray16(&rgb[3 * i], gray[i]);
}

// Every vector level gives the plain loop's bytes: random pixels, the extremes, and
// a count that leaves a tail for the plain loop.
TEST(Gray16, EveryLevelGivesThePlainLoopsBytes) {
    std::mt19937 gen(5);
    std::vector<uint16_t> rgb(3 * 4099);
    for (auto& s : rgb) s = uint16_t(gen());
    const uint16_t extremes[][3] = {{65535, 65535, 65535}, {0, 0, 0},         {65535, 0, 0}, {0, 65535, 0},
                                    {0, 0, 65535},         {65535, 65535, 0}, {1, 1, 1},     {65534, 65535, 65535}};
    // The extremes replace pixels 100 to 107, well away from the end of the line, so they are not
    // part of the last three pixels left over after 4096.
    for (size_t k = 0; k < std::size(extremes); ++k)
        for (int c = 0; c < 3; ++c) rgb[3 * (100 + k) + c] = extremes[k][c];
    std::vector<uint16_t> plain(4099);
    {
        // The inner scope ends this limit before the loop below sets its own.
        const LevelLimit limit(VectorCode::kBaseline);
        ASSERT_EQ(RgbToGray16(rgb.data(), plain.data(), 4099, 1), kOk);
    }
    for (VectorCode level : RunnableLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelLimit limit(level);
        std::vector<uint16_t> gray(4099);
        ASSERT_EQ(RgbToGray16(rgb.data(), gray.data(), 4099, 1), kOk);
        for (size_t i = 0; i < gray.size(); ++i)
            ASSERT_EQ(gray[i], plain[i]) << rgb[3 * i] << "," << rgb[3 * i + 1] << "," << rgb[3 * i + 2];
    }
}

// The 16-to-8 scaling at every vector level.
TEST(RangeScaling, AllSixteenBitValuesAndAllBytes) {
    std::vector<uint16_t> words(65536);
    for (int v = 0; v < 65536; ++v) words[v] = uint16_t(v);
    for (VectorCode level : RunnableLevels())
        for (int channels : {1, 4}) {
            SCOPED_TRACE(LevelName(level));
            const LevelLimit limit(level);
            std::vector<uint8_t> bytes(65536);
            // Dividing the width by the channel count keeps the total at 65536 samples, so both
            // channel counts cover the same values.
            ASSERT_EQ(Scale16To8(words.data(), bytes.data(), 65536 / channels, 1, channels), kOk);
            // The scale equals v / 257, and since 257 is odd no value lands on an exact half,
            // leaving one nearest integer: 32767 gives 127 and 32768 gives 128.
            for (int v = 0; v < 65536; ++v) ASSERT_EQ(bytes[v], std::lround(v * 255.0 / 65535.0)) << v;
            EXPECT_EQ(bytes[0x8000], 128);
        }
    std::vector<uint8_t> all(256);
    for (int v = 0; v < 256; ++v) all[v] = uint8_t(v);
    for (int channels : {1, 4}) {
        std::vector<uint16_t> wide(256);
        ASSERT_EQ(Scale8To16(all.data(), wide.data(), 256 / channels, 1, channels), kOk);
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 1 becomes
        // 0x0101.
        for (int v = 0; v < 256; ++v) ASSERT_EQ(wide[v], v * 257);
    }
}

// Every one of the 2^24 triples both ways, as one 4096 x 4096 image.
TEST(Ycbcr444, AllTriplesBothWays) {
    const int w = 4096, h = 4096;
    std::vector<uint8_t> in(size_t(w) * h * 3), out(in.size());
    for (uint32_t t = 0; t < (1u << 24); ++t) {
        // The index is the triple itself, first channel in the high byte, so the number in a
        // failure message can be split back into its three samples.
        in[3 * t] = uint8_t(t >> 16);
        in[3 * t + 1] = uint8_t(t >> 8);
        in[3 * t + 2] = uint8_t(t);
    }
    ASSERT_EQ(YcbcrToRgb(in.data(), out.data(), w, h), kOk);
    // The count runs on through both directions and stops the comparisons at five reports, so a
    // widespread mismatch does not flood the log. Five mismatches in the first direction leave the
    // second loop nothing to do.
    int bad = 0;
    for (uint32_t t = 0; t < (1u << 24) && bad < 5; ++t) {
        const Rgb8 e = RefRgb(in[3 * t], in[3 * t + 1], in[3 * t + 2]);
        if (out[3 * t] != e.r || out[3 * t + 1] != e.g || out[3 * t + 2] != e.b) {
            ADD_FAILURE() << "YCbCr " << t << " gave " << int(out[3 * t]) << "," << int(out[3 * t + 1]) << ","
                          << int(out[3 * t + 2]);
            ++bad;
        }
    }
    // The same triples are now read as RGB; they are intact because the first conversion wrote to
    // a separate buffer.
    ASSERT_EQ(RgbToYcbcr(in.data(), out.data(), w, h), kOk);
    for (uint32_t t = 0; t < (1u << 24) && bad < 5; ++t) {
        const int r = in[3 * t], g = in[3 * t + 1], b = in[3 * t + 2];
        const int y = Clamp(FloorThousandths(LumaSum(r, g, b)) + 16);
        // The offset goes on before the clamp, since the rounded sum may be negative: full blue
        // gives 112 + 128 = 240, full yellow -112 + 128 = 16.
        const int cb = Clamp(FloorThousandths(CbSum(r, g, b)) + 128);
        const int cr = Clamp(FloorThousandths(CrSum(r, g, b)) + 128);
        if (out[3 * t] != y || out[3 * t + 1] != cb || out[3 * t + 2] != cr) {
            ADD_FAILURE() << "RGB " << t << " gave " << int(out[3 * t]) << "," << int(out[3 * t + 1]) << ","
                          << int(out[3 * t + 2]);
            ++bad;
        }
    }
}

TEST(Ycbcr444, StudioRangeEnds) {
    const uint8_t black[3] = {16, 128, 128}, white[3] = {235, 128, 128};
    // The ones make sure that black's zeros are really written. Each result in rgb feeds the next
    // conversion back, so the calls depend on their order.
    uint8_t rgb[3] = {1, 1, 1}, back[3] = {};
    ASSERT_EQ(YcbcrToRgb(black, rgb, 1, 1), kOk);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{0, 0, 0}));
    ASSERT_EQ(RgbToYcbcr(rgb, back, 1, 1), kOk);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{16, 128, 128}));
    ASSERT_EQ(YcbcrToRgb(white, rgb, 1, 1), kOk);
    EXPECT_EQ(std::vector<uint8_t>(rgb, rgb + 3), (std::vector<uint8_t>{255, 255, 255}));
    ASSERT_EQ(RgbToYcbcr(rgb, back, 1, 1), kOk);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), (std::vector<uint8_t>{235, 128, 128}));
}

struct Order422 {
    Ycbcr422Order order;
    int cb, y0, cr, y1;  // byte offsets in a pixel pair
};
// ChromaFirst therefore lays a pair out as Cb Y0 Cr Y1, and LumaFirst as Y0 Cb Y1 Cr.
const Order422 kOrders[] = {{Ycbcr422Order::ChromaFirst, 0, 1, 2, 3}, {Ycbcr422Order::LumaFirst, 1, 0, 3, 2}};

// The expected 4:2:2 bytes of `n` BGRx pixels (n even).
std::vector<uint8_t> Ref422(const std::vector<uint8_t>& src, size_t n, const Order422& o) {
    std::vector<uint8_t> out(2 * n);
    // Each step takes eight source bytes, two BGRx pixels, and makes four output bytes; an odd
    // last pixel would be left out.
    for (size_t p = 0; p < n / 2; ++p) {
        const uint8_t* a = &src[8 * p];
        const uint8_t* b = a + 4;
        uint8_t* d = &out[4 * p];
        d[o.y0] = Clamp(FloorThousandths(LumaSum(a[2], a[1], a[0])) + 16);
        d[o.y1] = Clamp(FloorThousandths(LumaSum(b[2], b[1], b[0])) + 16);
        // One chroma pair from the sum of both pixels' sums.
        d[o.cb] = Clamp(FloorThousandths(CbSum(a[2], a[1], a[0]) + CbSum(b[2], b[1], b[0]), 2) + 128);
        // Rounding once for the pair is not the same as averaging rounded values: sums of 600 and
        // 0 give 1600 / 2000, so 0, while rounding each first gives 1 and 0, whose mean rounds up
        // to 1.
        d[o.cr] = Clamp(FloorThousandths(CrSum(a[2], a[1], a[0]) + CrSum(b[2], b[1], b[0]), 2) + 128);
    }
    return out;
}

TEST(Ycbcr422, BothByteOrdersToBgrAndBack) {
    const int w = 64, h = 9;
    const size_t n = size_t(w) * h;
    for (VectorCode level : RunnableLevels())
        for (const Order422& o : kOrders) {
            SCOPED_TRACE(LevelName(level));
            const LevelLimit limit(level);
            const auto yuv = RandomBytes(2 * n, 11);
            std::vector<uint8_t> bgrx(4 * n);
            ASSERT_EQ(Ycbcr422ToBgrx(yuv.data(), o.order, bgrx.data(), w, h, 7), kOk);
            for (size_t p = 0; p < n / 2; ++p) {
                const uint8_t* q = &yuv[4 * p];
                for (int k = 0; k < 2; ++k) {
                    // The two pixels differ only in luma; both take the pair's single Cb and Cr.
                    const Rgb8 e = RefRgb(q[k ? o.y1 : o.y0], q[o.cb], q[o.cr]);
                    const uint8_t* d = &bgrx[8 * p + 4 * k];
                    ASSERT_EQ(d[0], e.b);
                    ASSERT_EQ(d[1], e.g);
                    ASSERT_EQ(d[2], e.r);
                    ASSERT_EQ(d[3], 7) << "the constant fourth channel";
                }
            }
            const auto src = RandomBytes(4 * n, 12);
            std::vector<uint8_t> back(2 * n);
            // The way back starts from fresh random pixels, not from the decoded ones, because
            // shared chroma and clamping keep a round trip from restoring its input.
            ASSERT_EQ(BgrxToYcbcr422(src.data(), back.data(), o.order, w, h), kOk);
            ASSERT_EQ(back, Ref422(src, n, o));
        }
}

// 4:2:2 to BGR with every colour's sum on both sides of a rounding step, at
// every vector level: pairs (Cb, Y, Cr, Y) whose red (from Y and Cr), blue (from
// Y and Cb) or green sum + 500 is 0 or 999 modulo 1000 (green on every 5th Cr).
TEST(Ycbcr422, ToBgrRoundingEdgesAtEveryLevel) {
    std::vector<uint8_t> uyvy;
    auto edge = [](long sum) {
        // The remainder of a negative number is negative or zero in C++, so it is shifted into
        // 0..999. A sum of 500 gives 0, the first value that rounds to 1, and 499 gives 999, the
        // last that rounds to 0.
        const long m = ((sum + 500) % 1000 + 1000) % 1000;
        return m == 0 || m == 999;
    };
    for (int y = 0; y < 256; ++y)
        for (int c = 0; c < 256; ++c) {
            const long l = 1164L * (y - 16), d = c - 128;
            // Red does not depend on Cb, so that byte is free and y ^ c merely varies it; the blue
            // case below does the same with Cr.
            if (edge(l + 1596 * d)) uyvy.insert(uyvy.end(), {uint8_t(y ^ c), uint8_t(y), uint8_t(c), uint8_t(y)});
            if (edge(l + 2017 * d)) uyvy.insert(uyvy.end(), {uint8_t(c), uint8_t(y), uint8_t(y ^ c), uint8_t(y)});
            // The start moves with y and c, so neighbouring combinations try different Cr values
            // and no fixed fifth is favoured.
            for (int cr = (y + c) % 5; cr < 256; cr += 5)
                if (edge(l - 813L * (cr - 128) - 392 * d))
                    uyvy.insert(uyvy.end(), {uint8_t(c), uint8_t(y), uint8_t(cr), uint8_t(y)});
        }
    const size_t pairs = uyvy.size() / 4;
    for (const Order422& o : kOrders) {
        std::vector<uint8_t> src(uyvy.size()), expected(8 * pairs);
        for (size_t p = 0; p < pairs; ++p) {
            const uint8_t* q = &uyvy[4 * p];  // Cb Y0 Cr Y1
            // The list is kept as Cb Y0 Cr Y1 and rearranged here for the order under test, while
            // the expected pixels are computed from the list itself.
            src[4 * p + o.cb] = q[0], src[4 * p + o.y0] = q[1], src[4 * p + o.cr] = q[2], src[4 * p + o.y1] = q[3];
            for (int k = 0; k < 2; ++k) {
                const Rgb8 e = RefRgb(q[1 + 2 * k], q[0], q[2]);
                uint8_t* d = &expected[8 * p + 4 * k];
                d[0] = uint8_t(e.b), d[1] = uint8_t(e.g), d[2] = uint8_t(e.r), d[3] = 9;
            }
        }
        for (VectorCode level : RunnableLevels()) {
            SCOPED_TRACE(LevelName(level));
            const LevelLimit limit(level);
            std::vector<uint8_t> out(8 * pairs);
            // All pairs form one line, so the width is twice their number and even.
            ASSERT_EQ(Ycbcr422ToBgrx(src.data(), o.order, out.data(), int(2 * pairs), 1, 9), kOk);
            ASSERT_EQ(out, expected);
        }
    }
}

// Every sum at its ends and on both sides of each rounding step, at every vector
// level: each ordered pair of colours whose channels are 0, 1, 127, 128, 254 or
// 255 (black, white, the primaries, the most negative and positive chroma);
// every colour whose luma or gray sum lies on a step or just below it; and pixel
// pairs whose summed Cb or Cr sum does (an off-by-one bias shows only there).
std::vector<uint8_t> EdgePixels() {
    std::vector<uint8_t> src;
    // The fourth byte is nonzero although the references ignore it, so a conversion that let it
    // into a sum would differ.
    auto pixel = [&](int b, int g, int r) { src.insert(src.end(), {uint8_t(b), uint8_t(g), uint8_t(r), 0xA5}); };
    const int values[] = {0, 1, 127, 128, 254, 255};
    for (int b0 : values)
        for (int g0 : values)
            for (int r0 : values)
                for (int b1 : values)
                    for (int g1 : values)
                        for (int r1 : values) pixel(b0, g0, r0), pixel(b1, g1, r1);
    // Colours in pairs with themselves (so their pairs' chroma is checked too),
    // solved for blue: 98 B = 2 * 49 B and 3736 B = 8 * 467 B, with 49 prime to
    // 500 and 467 to 4096.
    struct Solver {
        long unit = 1, modulus, inverse = 1;
        // Splits the weight into a power of two and an odd part, then searches for the odd part's
        // inverse: 98 with modulus 1000 becomes 2 * 49 with modulus 500, and the inverse is 449.
        // The modulus must be divisible by that power of two and the odd part prime to what
        // remains, or the search would never end.
        Solver(long weight, long m) : modulus(m) {
            while (weight % 2 == 0) weight /= 2, unit *= 2, modulus /= 2;
            while (weight * inverse % modulus != 1) ++inverse;
        }
        long operator()(long target) const {  // the blue in 0..255 that gives target, or -1
            // For target -500 with weight 98 this is 500; halved and multiplied by 449 modulo 500
            // it gives blue 250, and 98 * 250 + 500 = 25000 lies on a step. A target that is no
            // multiple of unit has no solution, and 256 marks it for the -1 below.
            const long t = (target % (unit * modulus) + unit * modulus) % (unit * modulus);
            const long b = t % unit ? 256 : t / unit * inverse % modulus;
            return b <= 255 ? b : -1L;
        }
    };
    const Solver lumaBlue(98, 1000), grayBlue(3736, 32768);
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (long edge : {0, -1}) {
                // Moving the rounding half and the red and green terms to the other side leaves
                // the remainder that blue must supply; edge 0 lands on the step and -1 just below
                // it.
                const long luma = lumaBlue(edge - 500 - 257L * r - 504L * g);
                // Adding the pixel twice also keeps the pixel count even, so the pairs that follow
                // stay aligned.
                if (luma >= 0) pixel(int(luma), g, r), pixel(int(luma), g, r);
                const long gray = grayBlue(edge - 16384 - 9798L * r - 19235L * g);
                if (gray >= 0) pixel(int(gray), g, r), pixel(int(gray), g, r);
            }
    // Summed channels R, G, B (0..510) with the sum + 1000 at 0 or -1 modulo 2000,
    // solved for the channel of weight 439 (odd and prime to 2000), every 7th kept.
    int inverse = 1;
    while (439 * inverse % 2000 != 1) ++inverse;
    // Each channel sum is shared out as two bytes, 255 as 127 and 128 and 510 as 255 twice. The
    // chroma sums are linear, so the pair still yields the solved total.
    auto split = [&](int bs, int gs, int rs) {
        pixel(bs / 2, gs / 2, rs / 2), pixel(bs - bs / 2, gs - gs / 2, rs - rs / 2);
    };
    for (int edge : {0, 1999})
        for (int u = 0; u <= 510; ++u)
            for (int v = u % 7; v <= 510; v += 7) {
                // Cb: 439 B = edge - 1000 + 148 R + 291 G; Cr: 439 R = edge - 1000 + 368 G + 71 B.
                const int cb = int(((long(edge) - 1000 + 148 * u + 291 * v) % 2000 + 2000) % 2000 * inverse % 2000);
                // With edge 0, red sum 14 and green sum 0 the solution is 48: 439 * 48 - 148 * 14
                // = 19000, and adding 1000 gives 20000, a multiple of 2000. Solutions above 510
                // cannot be made from two bytes and are dropped.
                if (cb <= 510) split(cb, v, u);
                // Here u stands for the green sum and v for the blue, unlike in the Cb case, hence
                // the different argument order in the split.
                const int cr = int(((long(edge) - 1000 + 368 * u + 71 * v) % 2000 + 2000) % 2000 * inverse % 2000);
                if (cr <= 510) split(v, u, cr);
            }
    return src;
}

TEST(Ycbcr422, RoundingEdgesAtEveryLevel) {
    const std::vector<uint8_t> src = EdgePixels();
    const size_t n = src.size() / 4;
    std::vector<uint8_t> gray(n);
    for (size_t i = 0; i < n; ++i)
        gray[i] = uint8_t((9798 * src[4 * i + 2] + 19235 * src[4 * i + 1] + 3736 * src[4 * i] + 16384) >> 15);
    // The references do not depend on the vector level, so they are computed once, in the order of
    // kOrders that the loop below indexes.
    const std::vector<uint8_t> expected[] = {Ref422(src, n, kOrders[0]), Ref422(src, n, kOrders[1])};
    for (VectorCode level : RunnableLevels()) {
        SCOPED_TRACE(LevelName(level));
        const LevelLimit limit(level);
        for (int k = 0; k < 2; ++k) {
            std::vector<uint8_t> out(2 * n);
            // Passing all pixels as one line needs an even n, which holds because EdgePixels adds
            // its pixels two at a time.
            ASSERT_EQ(BgrxToYcbcr422(src.data(), out.data(), kOrders[k].order, int(n), 1), kOk);
            ASSERT_EQ(out, expected[k]);
        }
        std::vector<uint8_t> out(n);
        ASSERT_EQ(ColorToGray8(src.data(), 4, ColorOrder::Bgr, out.data(), int(n), 1), kOk);
        ASSERT_EQ(out, gray);
    }
}

TEST(Refusals, NullPointersSizesAndChannels) {
    uint8_t b[64] = {};
    uint16_t s[64] = {};
    // The calls are stored as closures and run in the loop below, which requires only a negative
    // status; the checks after it name the exact code.
    const std::vector<std::pair<std::string, std::function<Status()>>> cases = {
        {"gray8 null src", [&] { return ColorToGray8(nullptr, 3, ColorOrder::Rgb, b, 1, 1); }},
        {"gray8 null dst", [&] { return ColorToGray8(b, 3, ColorOrder::Rgb, nullptr, 1, 1); }},
        {"gray8 width 0", [&] { return ColorToGray8(b, 3, ColorOrder::Rgb, b, 0, 1); }},
        {"gray8 height -1", [&] { return ColorToGray8(b, 3, ColorOrder::Rgb, b, 1, -1); }},
        {"gray16 null", [&] { return RgbToGray16(nullptr, s, 1, 1); }},
        {"gray16 height 0", [&] { return RgbToGray16(s, s, 1, 0); }},
        {"scale16 null", [&] { return Scale16To8(s, nullptr, 1, 1, 1); }},
        {"scale16 width 0", [&] { return Scale16To8(s, b, 0, 1, 1); }},
        {"scale8 null", [&] { return Scale8To16(nullptr, s, 1, 1, 4); }},
        {"422 null", [&] { return Ycbcr422ToBgrx(nullptr, Ycbcr422Order::LumaFirst, b, 2, 1, 0); }},
        {"422 width 0", [&] { return BgrxToYcbcr422(b, b, Ycbcr422Order::LumaFirst, 0, 1); }},
        {"444 null", [&] { return YcbcrToRgb(b, nullptr, 1, 1); }},
        {"444 height 0", [&] { return RgbToYcbcr(b, b, 1, 0); }},
    };
    for (const auto& [name, call] : cases) EXPECT_LT(call(), 0) << name;
    EXPECT_EQ(ColorToGray8(b, 2, ColorOrder::Rgb, b, 1, 1), kErrChannel);
    EXPECT_EQ(Scale16To8(s, b, 1, 1, 3), kErrChannel);
    EXPECT_EQ(Scale8To16(b, s, 1, 1, 2), kErrChannel);
    EXPECT_EQ(Ycbcr422ToBgrx(b, Ycbcr422Order::ChromaFirst, b, 3, 1, 0), kErrSize) << "a line of whole pairs";
    // Two pixels in total are not enough: with a width of 1 a pair would have to span two lines.
    EXPECT_EQ(BgrxToYcbcr422(b, b, Ycbcr422Order::ChromaFirst, 1, 2), kErrSize);
}

TEST(Init, SucceedsUnlessTheHookFailsIt) {
    EXPECT_EQ(Init(), kOk);
    SetInitFailureForTesting(true);
    EXPECT_LT(Init(), 0);
    // The hook is cleared before the test ends, so the forced failure does not reach later tests,
    // and the last check shows that Init recovers.
    SetInitFailureForTesting(false);
    EXPECT_EQ(Init(), kOk);
}

}  // namespace
}  // namespace imageprim
