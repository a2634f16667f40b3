// Channel swaps for every pair of channel counts at both depths, against a
// reference loop here, and the gray spreads.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imageprim/channels.h"

namespace imageprim {
namespace {

// Fills a source image with seeded random samples, swaps it at 8 or 16 bits according to the
// sample type, and compares each output sample with the source sample the order selects, or with
// the fill. CheckSwaps runs the whole kSwaps table for one fill value, while the remaining tests
// use small hand-written pixels and check the error codes for refused arguments.
struct SwapCase {
    int src, dst;
    int order[4];
};
// The orders the converters use ({2, 1, 0} RGB <-> BGR, {0, 1, 2} plain copy,
// {1, 0, 2} U Y V <-> Y U V) plus four-channel orders that move channel 3.
const SwapCase kSwaps[] = {
    {3, 3, {2, 1, 0, 3}}, {3, 3, {1, 0, 2, 3}}, {3, 3, {0, 1, 2, 3}}, {3, 3, {0, 0, 2, 3}},
    {3, 4, {2, 1, 0, 3}}, {3, 4, {0, 1, 2, 3}}, {4, 3, {2, 1, 0, 3}}, {4, 3, {3, 1, 0, 3}},
    {4, 4, {2, 1, 0, 3}}, {4, 4, {3, 2, 1, 0}}, {4, 4, {0, 1, 2, 3}},
};

template <typename T>
void CheckSwaps(T fill) {
    // A line of 37 pixels and an image of 185 are both odd, so neither divides into blocks of 2,
    // 4, 8 or more and leftover pixels get compared too.
    const int w = 37, h = 5;
    const size_t n = size_t(w) * h;
    std::mt19937 gen(2);
    for (const SwapCase& c : kSwaps) {
        // The eight extra samples keep 0x5A unless the swap writes beyond n * c.dst samples.
        std::vector<T> src(n * c.src), dst(n * c.dst + 8, T(0x5A));
        for (auto& v : src) v = T(gen());
        Status s = kOk;
        // The branch must be chosen at compile time, because the other depth's call would not
        // accept pointers to T.
        if constexpr (sizeof(T) == 1)
            s = SwapChannels8(src.data(), c.src, dst.data(), c.dst, w, h, c.order, fill);
        else
            s = SwapChannels16(src.data(), c.src, dst.data(), c.dst, w, h, c.order, fill);
        ASSERT_EQ(s, kOk) << c.src << " to " << c.dst;
        for (size_t i = 0; i < n; ++i)
            for (int k = 0; k < c.dst; ++k) {
                // For 3 to 4 channels with {2, 1, 0, 3}, output channel 0 reads source channel 2
                // and channel 3 takes the fill; indexing with order[3] there would reach into the
                // next pixel.
                const T expected = k == 3 && c.src == 3 ? fill : src[i * c.src + size_t(c.order[k])];
                ASSERT_EQ(dst[i * c.dst + k], expected)
                    << c.src << " to " << c.dst << " pixel " << i << " channel " << k;
            }
        for (size_t i = n * c.dst; i < dst.size(); ++i) ASSERT_EQ(dst[i], T(0x5A)) << "written past the image";
    }
}

TEST(SwapChannels, EveryCountPairAtEightBits) { CheckSwaps<uint8_t>(0); }
TEST(SwapChannels, EveryCountPairAtSixteenBits) { CheckSwaps<uint16_t>(0); }
TEST(SwapChannels, TheAddedChannelTakesTheFill) {
    CheckSwaps<uint8_t>(0xEE);
    // The two bytes of 0xBEEF differ, so a fill cut to eight bits or byte-swapped would show.
    CheckSwaps<uint16_t>(0xBEEF);
}

TEST(SwapChannels, RgbToBgrWithAConstantFourth) {
    const uint8_t rgb[3] = {10, 20, 30};
    uint8_t out[4] = {9, 9, 9, 9};
    const int order[4] = {2, 1, 0, 3};
    // No fill is passed, so the expected 0 in the fourth byte pins the default argument.
    ASSERT_EQ(SwapChannels8(rgb, 3, out, 4, 1, 1, order), kOk);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{30, 20, 10, 0}));
}

TEST(SwapChannels, RefusesOrdersAndCountsItCannotServe) {
    uint8_t b[16] = {};
    uint16_t s[16] = {};
    const int bgr[4] = {2, 1, 0, 3};
    const int past3[4] = {3, 1, 0, 3};     // channel 3 of a three-channel source
    const int not_fill[4] = {2, 1, 0, 1};  // a three-to-four swap fills channel 3
    const int negative[4] = {-1, 1, 0, 3};
    EXPECT_EQ(SwapChannels8(b, 3, b + 8, 3, 1, 1, past3), kErrChannel);
    EXPECT_EQ(SwapChannels8(b, 3, b + 8, 4, 1, 1, not_fill), kErrChannel);
    EXPECT_EQ(SwapChannels8(b, 4, b + 8, 4, 1, 1, negative), kErrChannel);
    // The order is valid here, so the refusal comes from the count of two source channels.
    EXPECT_EQ(SwapChannels8(b, 2, b + 8, 3, 1, 1, bgr), kErrChannel);
    EXPECT_EQ(SwapChannels16(s, 3, s + 8, 5, 1, 1, bgr), kErrChannel);
    EXPECT_EQ(SwapChannels8(b, 3, b + 8, 3, 1, 1, nullptr), kErrNullPointer);
    EXPECT_EQ(SwapChannels8(nullptr, 3, b, 3, 1, 1, bgr), kErrNullPointer);
    EXPECT_EQ(SwapChannels16(s, 3, nullptr, 3, 1, 1, bgr), kErrNullPointer);
    EXPECT_EQ(SwapChannels16(s, 3, s + 8, 3, 0, 1, bgr), kErrSize);
    EXPECT_EQ(SwapChannels8(b, 3, b + 8, 3, 1, 0, bgr), kErrSize);
}

TEST(GraySpread, EightBitsToFourChannelsAndSixteenToThree) {
    const uint8_t gray8[3] = {0, 128, 255};
    uint8_t bgrx[12 + 2] = {};
    // Two guard bytes follow the 12 that three pixels need, and the comparison below covers all
    // 14.
    bgrx[12] = bgrx[13] = 0x77;
    ASSERT_EQ(GrayToBgrx8(gray8, bgrx, 3, 1, 0), kOk);
    EXPECT_EQ(std::vector<uint8_t>(bgrx, bgrx + 14),
              (std::vector<uint8_t>{0, 0, 0, 0, 128, 128, 128, 0, 255, 255, 255, 0, 0x77, 0x77}));
    const uint16_t gray16[2] = {1, 65535};
    uint16_t rgb[6] = {};
    ASSERT_EQ(GrayToRgb16(gray16, rgb, 1, 2), kOk);
    EXPECT_EQ(std::vector<uint16_t>(rgb, rgb + 6), (std::vector<uint16_t>{1, 1, 1, 65535, 65535, 65535}));
    EXPECT_EQ(GrayToBgrx8(nullptr, bgrx, 1, 1, 0), kErrNullPointer);
    EXPECT_EQ(GrayToRgb16(gray16, rgb, 0, 1), kErrSize);
}

}  // namespace
}  // namespace imageprim
