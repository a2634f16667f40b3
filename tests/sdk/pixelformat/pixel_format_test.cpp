// Pixel-format names and properties: the codes the SDK lists, the ones it does
// not, and the whole messages of the refusals.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/PixelFormat.h>

#include <functional>
#include <string>

namespace {

// Checks the free functions over pixel-format codes against tables of literal codes and expected
// answers: the name lookup first, then the property queries, then their refusals. GetBitsPerPixel
// also answers for zero and for codes the other queries refuse, while the other four raise for a
// code outside their table. Refusal turns such an exception into its description, so the refusal
// table compares plain strings. The tests share no state and can run in any order.
TEST(PixelFormatName, NamesTheListedCodesByAllTheirBits) {
    const struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0, "InvalidPixelFormat"},
        {0x01080001, "Mono8"},
        {0x01100005, "Mono12"},
        {0x01100007, "Mono16"},
        {0x02180014, "RGB8"},
        {0x02180015, "BGR8"},
        {0x01080008, "BayerGR8"},
        {0x01080009, "BayerRG8"},
        {0x0108000A, "BayerGB8"},
        {0x0108000B, "BayerBG8"},
        {0x0218005B, "YCbCr8"},
        {0x0218003A, "YCbCr8_CbYCr"},
        {0x023000B9, "Coord3D_ABC16"},
        {0x82400403, "Coord3D_ABCY16"},
        {0x82804556, "TavricXYTP128f"},
        {0x81080A00, "QOI_Mono8"},
        {0x81080B00, "QOI_BayerGR8"},
        {0x81080B01, "QOI_BayerRG8"},
        {0x81080B02, "QOI_BayerGB8"},
        {0x81080B03, "QOI_BayerBG8"},
        {0x82180A01, "QOI_RGB8"},
        {0x82180A02, "QOI_BGR8"},
        {0x82180A03, "QOI_YCbCr8"},
        {0x82180A04, "QOI_YCbCr8_CbYCr"},
        // Neither bit 31 nor the bits-per-pixel field is masked before the match.
        {0x8108FFFF, "UnknownPixelFormat"},
        {0x0108FFFF, "UnknownPixelFormat"},
        {0x82100A01, "UnknownPixelFormat"},
    };
    for (const auto& c : cases) EXPECT_STREQ(Pellix::GetPixelFormatName(c.code), c.name) << std::hex << c.code;
}

TEST(PixelFormatProperties, AnswerForTheTabledFormats) {
    // Mono12 shows why the columns are separate: its samples have 12 bits but sit in 16-bit words,
    // so 0x01100005 expects 16 bits per pixel, 12 bits per channel and 2 bytes per step.
    const struct {
        uint64_t code;
        uint64_t bitsPerPixel, channels, bitsPerChannel, bytesPerStep, pixelsPerStep;
    } cases[] = {
        {0x01080001, 8, 1, 8, 1, 1},   {0x01100005, 16, 1, 12, 2, 1}, {0x01100007, 16, 1, 16, 2, 1},
        {0x01080008, 8, 1, 8, 1, 1},   {0x01080009, 8, 1, 8, 1, 1},   {0x0108000A, 8, 1, 8, 1, 1},
        {0x0108000B, 8, 1, 8, 1, 1},   {0x02180014, 24, 3, 8, 3, 1},  {0x02180015, 24, 3, 8, 3, 1},
        {0x0218005B, 24, 3, 8, 3, 1},  {0x0218003A, 24, 3, 8, 3, 1},  {0x023000B9, 48, 3, 16, 6, 1},
        {0x82400403, 64, 4, 16, 8, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Pellix::GetPixelFormatName(static_cast<uint32_t>(c.code)));
        EXPECT_EQ(Pellix::GetBitsPerPixel(c.code), c.bitsPerPixel);
        EXPECT_EQ(Pellix::GetNumChannels(c.code), c.channels);
        EXPECT_EQ(Pellix::GetBitsPerChannel(c.code), c.bitsPerChannel);
        EXPECT_EQ(Pellix::GetBytesPerStep(c.code), c.bytesPerStep);
        EXPECT_EQ(Pellix::GetPixelsPerStep(c.code), c.pixelsPerStep);
        // Whole bytes per step.
        EXPECT_EQ(c.bytesPerStep * 8, c.pixelsPerStep * c.bitsPerPixel);
    }
}

// The size is read from bits 16 to 23 without looking the code up: 0x82804556 has 0x80 there,
// which is 128, although GetBitsPerChannel refuses that same code below.
TEST(PixelFormatProperties, BitsPerPixelIsTheFieldOfAnyValue) {
    EXPECT_EQ(Pellix::GetBitsPerPixel(0), 0u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x82804556), 128u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x0120FFFF), 32u);
    EXPECT_EQ(Pellix::GetBitsPerPixel(0x81080A00), 8u);
}

// A query that returns normally yields "no refusal", which matches no expected message and so
// fails the case. An exception of another type is not caught here and fails the test itself. The
// source name is checked with a non-fatal EXPECT, so the description is still returned.
std::string Refusal(const std::function<uint64_t()>& query) {
    try {
        query();
    } catch (const GenICam::InvalidArgumentException& e) {
        EXPECT_STREQ(e.GetSourceFileName(), "PFNCCustom");
        return e.GetDescription();
    }
    return "no refusal";
}

TEST(PixelFormatProperties, RefuseOtherCodesWithTheWholeMessage) {
    // The value is 0x101080001, whose low 32 bits are Mono8. The query must compare the whole
    // 64-bit value and refuse it, while the name in its message comes out as Mono8, from the low
    // 32 bits.
    const uint64_t mono8WithHighBits = (uint64_t{1} << 32) | 0x01080001;
    const struct {
        std::function<uint64_t()> query;
        std::string message;
    } cases[] = {
        {[] { return Pellix::GetNumChannels(0x81080A00); }, "GetNumChannels not implemented for QOI_Mono8"},
        {[] { return Pellix::GetNumChannels(0x82180A01); }, "GetNumChannels not implemented for QOI_RGB8"},
        {[] { return Pellix::GetNumChannels(0); }, "GetNumChannels not implemented for InvalidPixelFormat"},
        {[] { return Pellix::GetNumChannels(0x0108FFFF); }, "GetNumChannels not implemented for UnknownPixelFormat"},
        {[=] { return Pellix::GetNumChannels(mono8WithHighBits); }, "GetNumChannels not implemented for Mono8"},
        {[] { return Pellix::GetBitsPerChannel(0x82804556); },
         "GetBitsPerChannel not implemented for TavricXYTP128f"},
        {[] { return Pellix::GetBytesPerStep(0x81080B00); }, "GetBytesPerStep not implemented for QOI_BayerGR8"},
        {[] { return Pellix::GetPixelsPerStep(0); }, "GetPixelsPerStep not implemented for InvalidPixelFormat"},
    };
    for (const auto& c : cases) EXPECT_EQ(Refusal(c.query), c.message);
}

}  // namespace
