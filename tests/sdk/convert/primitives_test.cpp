// The engine's calls into the image primitives: the order arrays the channel
// conversions build, the byte-per-pixel counts of the 16-bit form, the grid
// numbering, and true only on success.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sdk/convert/ImagePrimitives.h"

namespace Pellix::Conversion {
namespace {

// Each case converts one row of two pixels. o0, o1 and o2 give the source channel copied into
// destination channels 0, 1 and 2, so the order 1, 0, 2 turns 1, 2, 3 into 2, 1, 3. The fourth
// channel has no order argument: it is 0 when the source has three channels and copied when both
// sides have four.
TEST(ConvertChannels8, OrdersAndCounts) {
    const uint8_t rgb[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const uint8_t* src;
        int srcChannels, dstChannels, o0, o1, o2;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {rgb, 3, 4, 2, 1, 0, {3, 2, 1, 0, 6, 5, 4, 0}},  // R, G, B to B, G, R, 0
        {rgb, 3, 3, 2, 1, 0, {3, 2, 1, 6, 5, 4}},        {rgb, 3, 3, 1, 0, 2, {2, 1, 3, 5, 4, 6}},  // U Y V to Y U V
        {rgba, 4, 3, 2, 1, 0, {3, 2, 1, 7, 6, 5}},        // the fourth dropped
        {rgba, 4, 4, 2, 1, 0, {3, 2, 1, 4, 7, 6, 5, 8}},  // the fourth in place
        {rgba, 4, 4, 0, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        // The 0xEE fill makes an unwritten byte visible, above all in the fourth channel, where a
        // fresh zeroed buffer would pass by accident.
        std::vector<uint8_t> dst(c.expected.size(), 0xEE);
        ASSERT_TRUE(ConvertChannels8(c.src, c.srcChannels, dst.data(), c.dstChannels, 2, 1, c.o0, c.o1, c.o2));
        EXPECT_EQ(dst, c.expected) << c.srcChannels << " to " << c.dstChannels;
    }
    uint8_t dst[8];
    // The orders 0, 1, 0 would fit a two-channel source, so this refusal comes from the channel
    // count itself. The calls after it each break one other rule: an order past the last channel,
    // a null source, a zero width.
    EXPECT_FALSE(ConvertChannels8(rgb, 2, dst, 3, 1, 1, 0, 1, 0));
    EXPECT_FALSE(ConvertChannels8(rgb, 3, dst, 3, 1, 1, 3, 1, 0)) << "no channel 3 in the source";
    EXPECT_FALSE(ConvertChannels8(nullptr, 3, dst, 3, 1, 1, 2, 1, 0));
    EXPECT_FALSE(ConvertChannels8(rgb, 3, dst, 3, 0, 1, 2, 1, 0));
}

TEST(ConvertChannels16, MiddleChannelAlwaysFromChannelOne) {
    const uint16_t rgb[3] = {100, 200, 300};
    const uint16_t rgba[4] = {100, 200, 300, 400};
    // Sizes here are bytes per pixel, not channels: 6 is three 16-bit samples and 8 is four. One
    // pixel is converted, so dstBytes / 2 samples hold the whole result.
    auto run = [](const uint16_t* src, int srcBytes, int dstBytes, int first, int middle, int third) {
        std::vector<uint16_t> dst(size_t(dstBytes / 2), 0xEEEE);
        EXPECT_TRUE(ConvertChannels16(reinterpret_cast<const uint8_t*>(src), srcBytes,
                                      reinterpret_cast<uint8_t*>(dst.data()), dstBytes, 1, 1, first, middle, third));
        return dst;
    };
    // The middle argument is 0, yet 200 from channel 1 comes out, not 100. The next call passes 2
    // and still gets 200, with a 0 added as fourth sample.
    EXPECT_EQ(run(rgb, 6, 6, 2, 0, 0), (std::vector<uint16_t>{300, 200, 100})) << "middle argument ignored";
    EXPECT_EQ(run(rgb, 6, 8, 2, 2, 0), (std::vector<uint16_t>{300, 200, 100, 0}));
    EXPECT_EQ(run(rgba, 8, 6, 2, 1, 0), (std::vector<uint16_t>{300, 200, 100}));
    EXPECT_EQ(run(rgba, 8, 8, 2, 1, 0), (std::vector<uint16_t>{300, 200, 100, 400}));
    uint16_t dst[4];
    // 5 bytes per pixel is not a whole number of 16-bit samples.
    EXPECT_FALSE(
        ConvertChannels16(reinterpret_cast<const uint8_t*>(rgb), 5, reinterpret_cast<uint8_t*>(dst), 6, 1, 1, 2, 1, 0));
    EXPECT_FALSE(ConvertChannels16(reinterpret_cast<const uint8_t*>(rgb), 6, nullptr, 6, 1, 1, 2, 1, 0));
}

// The grid code names the colour of the top-left site: a lone sample at (0, 0)
// comes out red for RG, blue for BG, green for GB and GR.
TEST(Demosaic, GridCodesAndRefusals) {
    EXPECT_EQ(int(BayerBG), 0);
    EXPECT_EQ(int(BayerRG), 1);
    EXPECT_EQ(int(BayerGB), 2);
    EXPECT_EQ(int(BayerGR), 3);
    struct Case {
        BayerGrid grid;
        int channel;
    };
    // channel indexes the output pixel, which is stored R, G, B: 0 is red, 1 green, 2 blue.
    const Case cases[] = {{BayerBG, 2}, {BayerRG, 0}, {BayerGB, 1}, {BayerGR, 1}};
    for (const Case& c : cases) {
        // 6 x 6 sites give 36 samples in and 36 * 3 = 108 out. Pixel 0 starts at index 0, so
        // channel is also its index in the output.
        std::vector<uint8_t> m8(36, 0), rgb8(108);
        std::vector<uint16_t> m16(36, 0), rgb16(108);
        m8[0] = 200;
        m16[0] = 50000;
        ASSERT_TRUE(DemosaicCfa8(m8.data(), rgb8.data(), 6, 6, c.grid));
        EXPECT_EQ(rgb8[size_t(c.channel)], 200) << "grid " << int(c.grid);
        ASSERT_TRUE(DemosaicAhd8(m8.data(), rgb8.data(), 6, 6, c.grid));
        EXPECT_EQ(rgb8[size_t(c.channel)], 200) << "grid " << int(c.grid);
        ASSERT_TRUE(DemosaicCfa16(m16.data(), rgb16.data(), 6, 6, c.grid));
        EXPECT_EQ(rgb16[size_t(c.channel)], 50000) << "grid " << int(c.grid);
        ASSERT_TRUE(DemosaicAhd16(m16.data(), rgb16.data(), 6, 6, c.grid));
        EXPECT_EQ(rgb16[size_t(c.channel)], 50000) << "grid " << int(c.grid);
    }
    std::vector<uint8_t> b(64 * 3);
    std::vector<uint16_t> s(64 * 3);
    // The destination starts just past the mosaic's samples (8 for 1 x 8, 16 for 4 x 4), so the
    // two ranges share no storage and overlap cannot be the cause of a refusal.
    EXPECT_FALSE(DemosaicCfa8(b.data(), b.data() + 8, 1, 8, BayerRG));
    EXPECT_FALSE(DemosaicCfa16(s.data(), s.data() + 8, 8, 1, BayerRG));
    EXPECT_FALSE(DemosaicAhd8(b.data(), b.data() + 16, 4, 4, BayerRG));
    EXPECT_FALSE(DemosaicAhd16(s.data(), s.data() + 16, 4, 4, BayerRG));
    EXPECT_FALSE(DemosaicCfa8(nullptr, b.data(), 4, 4, BayerRG));
}

}  // namespace
}  // namespace Pellix::Conversion
