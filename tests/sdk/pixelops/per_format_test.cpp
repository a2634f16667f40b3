// The per-format objects: bit selection with gain and look-up tables for each
// layout, the binding of the 166 formats, the factory's refusals and the exports.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "sdk/image/SdkInitialized.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/FormatImplementations.h"
#include "sdk/pixelops/IImplementation.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/pixelops/source_image.h"

namespace {

using namespace tavric::testing;
using Pellix::IImage;
using Pellix::ImageFactory;
namespace Code = Pellix::PixelFormatCode;

using PerFormat = FactoryImages;

using Output = OperationResult;
// Tests bit selection and software look-up tables in two ways: through the ImageFactory exports
// with small sources and exact expected bytes, and through the object CreatePixelFormatImpl makes
// for each format in the implementation list. Words and Table build sources and tables with the
// low byte first, and ExpectedOutput derives the name of the output format for the sweep over the
// list. OutputOf turns a call into its output or its refusal message, so the loops compare plain
// values. The last test clears the SDK's initialized flag for two calls and sets it again.
constexpr auto OutputOf = ResultOf;

// Writes the low byte first and drops what lies above 16 bits: 0x1234 becomes 0x34, 0x12.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> b;
    for (uint32_t w : words) b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8)});
    return b;
}

// The expected bytes follow sample * 2^scale / 2^(depth - 8), cut to an integer and capped at 255.
// Mono8 at 0.5 turns 100 into 141.4 and so 141; Mono12 at 4 multiplies and divides by 16, so 200
// stays 200 and 4095 saturates. Mono10 is not masked to its depth first: 2048 / 4 is 512, which
// gives 255, where a mask to 10 bits would have given 0.
TEST_F(PerFormat, BitSelectionScalesEveryLayout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        uint64_t format, width, height;
        // Packed sources are unpacked before scaling. The BayerGB10Packed bytes 0x01, 0x21, 0x02
        // hold 5 and 10, and the factor 2^5 / 4 = 8 makes 40 and 80. The same bytes read as
        // Mono12p hold 257 and 34, and at scale 4 they give 255 and 34.
        std::vector<uint8_t> source;
        // An exponent of two, not a factor: 0 keeps the top eight bits, 1 doubles and -1 halves. A
        // NaN must give 0, and infinity must leave 0 at 0 while any sample above it saturates, as
        // 1 does here.
        double scale;
        // The output keeps the layout of the source and changes just the depth, so a Bayer source
        // stays Bayer and the order of the YCbCr components is preserved.
        uint64_t resultFormat;
        std::vector<uint8_t> result;
    } cases[] = {
        {"Mono8 at 0 copies", Code::Mono8, 3, 1, {0, 100, 255}, 0, Code::Mono8, {0, 100, 255}},
        {"Mono8 at 1 doubles", Code::Mono8, 3, 1, {128, 100, 127}, 1, Code::Mono8, {255, 200, 254}},
        {"Mono8 at -1 halves", Code::Mono8, 1, 1, {255}, -1, Code::Mono8, {127}},
        {"Mono8 at 0.5", Code::Mono8, 1, 1, {100}, 0.5, Code::Mono8, {141}},
        {"Mono12 at 0", Code::Mono12, 2, 1, Words({4095, 15}), 0, Code::Mono8, {255, 0}},
        {"Mono12 at 4", Code::Mono12, 2, 1, Words({200, 4095}), 4, Code::Mono8, {200, 255}},
        {"Mono16 at 0", Code::Mono16, 1, 1, Words({0x1234}), 0, Code::Mono8, {0x12}},
        {"Mono16 at 8", Code::Mono16, 2, 1, Words({0x0034, 0x1234}), 8, Code::Mono8, {0x34, 255}},
        {"Mono10 unmasked", Code::Mono10, 1, 1, Words({2048}), 0, Code::Mono8, {255}},
        {"BayerGB10Packed at 5", Code::BayerGB10Packed, 2, 1, {0x01, 0x21, 0x02}, 5, Code::BayerGB8, {40, 80}},
        {"Mono12p at 4", Code::Mono12p, 2, 1, {0x01, 0x21, 0x02}, 4, Code::Mono8, {255, 34}},
        {"Mono12Packed at 0", Code::Mono12Packed, 2, 1, {0xAB, 0x3C, 0x12}, 0, Code::Mono8, {0xAB, 0x12}},
        {"Mono10p at 0", Code::Mono10p, 4, 1, {0xFF, 0x07, 0x00, 0x60, 0x55}, 0, Code::Mono8, {0xFF, 0x00, 0x80, 0x55}},
        {"Mono24 at 0", Code::Mono24, 1, 1, {0x56, 0x34, 0x12}, 0, Code::Mono8, {0x12}},
        {"YCbCr411_8 4 x 2", Code::YCbCr411_8, 4, 2, std::vector<uint8_t>(12, 7), 0, Code::YCbCr411_8,
         std::vector<uint8_t>(12, 7)},
        {"YCbCr422_16_CbYCrY",
         Code::YCbCr422_16_CbYCrY,
         2,
         1,
         Words({0x100, 0x200, 0x300, 0x400}),
         0,
         Code::YCbCr422_8_CbYCrY,
         {1, 2, 3, 4}},
        {"DolpAolp 12 in two words",
         Code::PolarizedDolpAolp_Mono12,
         1,
         1,
         Words({0x800, 0x010}),
         0,
         Code::PolarizedDolpAolp_Mono8,
         {0x80, 0x01}},
        {"a NaN scale", Code::Mono8, 2, 1, {0, 200}, nan, Code::Mono8, {0, 0}},
        {"an infinite scale saturates", Code::Mono8, 2, 1, {0, 1}, INFINITY, Code::Mono8, {0, 255}},
        {"no pixels", Code::Mono8, 0, 1, {}, 0, Code::Mono8, {}},
    };
    for (const auto& c : cases) {
        SourceImage source(c.format, c.width, c.height, c.source);
        const Output o = OutputOf([&] { return ImageFactory::SelectBitsAndScale(&source.image, 8, c.scale); });
        EXPECT_EQ(o.message, "") << c.name;
        EXPECT_EQ(o.format, c.resultFormat) << c.name;
        EXPECT_EQ(o.bytes, c.result) << c.name;
    }
}

// A table whose entry v of table k is f(k, v), in entries of `bytes` bytes.
std::vector<uint8_t> Table(unsigned tables, uint64_t entries, unsigned bytes,
                           const std::function<uint32_t(unsigned, uint64_t)>& f, uint64_t extra = 0) {
    std::vector<uint8_t> t(tables * entries * bytes + extra);
    // The tables lie one after another, each entry with its low byte first. In the four 16-bit
    // tables, entry 2 of table 1 starts at byte (65536 + 2) * 2 = 131076 and holds 1002 as 0xEA,
    // 0x03.
    for (unsigned k = 0; k < tables; ++k)
        for (uint64_t v = 0; v < entries; ++v)
            for (unsigned b = 0; b < bytes; ++b) t[(k * entries + v) * bytes + b] = uint8_t(f(k, v) >> (8 * b));
    return t;
}

// A table is chosen by component, with luma through table 0, Cb through 1 and Cr through 2
// wherever they stand in memory: CbYCrY turns 1, 2, 3, 4 into 101, 2, 203, 4. RGB8 and BGR8 give
// equal results because their tables go by position in the pixel. If the length is that of a
// single table, each channel uses it, as in the RGB8 case with the inverting table.
TEST_F(PerFormat, LookUpTablesMapEverySampleThroughItsTable) {
    const auto identity = Table(1, 256, 1, [](unsigned, uint64_t v) { return uint32_t(v); });
    const auto invert = Table(1, 256, 1, [](unsigned, uint64_t v) { return uint32_t(255 - v); });
    // Table k maps v to k * 100 + v % 100, so the table a sample went through shows.
    const auto three = Table(3, 256, 1, [](unsigned k, uint64_t v) { return uint32_t(k * 100 + v % 100); });
    const auto two = Table(2, 256, 1, [](unsigned k, uint64_t v) { return uint32_t(k * 100 + v % 100); });
    const auto rgba16 = Table(4, 65536, 2, [](unsigned k, uint64_t v) { return uint32_t(k * 1000 + v); });
    // Has 1024 entries, so the index must be cut to 10 bits: 1024 becomes entry 0 and gives 7,
    // where an uncut index would read past the table.
    const auto ten = Table(1, 1024, 2, [](unsigned, uint64_t v) { return uint32_t(v + 7); });
    // The entry for 0xABC is wider than a 12p sample. It has to be cut to 0xFFF before it is
    // packed, or its upper bits would spill into the 0x123 that shares the middle byte.
    const auto twelve = Table(1, 4096, 2, [](unsigned, uint64_t v) { return uint32_t(v == 0xABC ? 0xFFFF : v); });
    const auto sixteen = Table(1, 65536, 2, [](unsigned, uint64_t v) { return uint32_t(65535 - v); });
    const struct {
        const char* name;
        uint64_t format, width, height;
        std::vector<uint8_t> source;
        // Points at one of the tables above, so that cases can share the large ones; they have to
        // outlive the loop.
        const std::vector<uint8_t>* table;
        std::vector<uint8_t> result;
    } cases[] = {
        {"Mono8 identity", Code::Mono8, 3, 1, {0, 100, 255}, &identity, {0, 100, 255}},
        {"Mono8 inverted", Code::Mono8, 3, 1, {0, 100, 255}, &invert, {255, 155, 0}},
        {"RGB8 per channel", Code::RGB8, 1, 1, {10, 20, 30}, &three, {10, 120, 230}},
        {"BGR8 per channel", Code::BGR8, 1, 1, {10, 20, 30}, &three, {10, 120, 230}},
        {"RGB8 one table", Code::RGB8, 1, 1, {10, 20, 30}, &invert, {245, 235, 225}},
        {"YCbCr422_8_CbYCrY", Code::YCbCr422_8_CbYCrY, 2, 1, {1, 2, 3, 4}, &three, {101, 2, 203, 4}},
        {"YCbCr422_8", Code::YCbCr422_8, 2, 1, {1, 2, 3, 4}, &three, {1, 102, 3, 204}},
        {"YCbCr411_8", Code::YCbCr411_8, 4, 1, {1, 2, 3, 4, 5, 6}, &three, {1, 2, 103, 4, 5, 206}},
        {"YUV411_8_UYYVYY", Code::YUV411_8_UYYVYY, 4, 1, {1, 2, 3, 4, 5, 6}, &three, {101, 2, 3, 204, 5, 6}},
        {"RGBa16 per channel", Code::RGBa16, 1, 1, Words({1, 2, 3, 4}), &rgba16, Words({1, 1002, 2003, 3004})},
        {"Mono10 by the low 10 bits", Code::Mono10, 2, 1, Words({1024, 5}), &ten, Words({7, 12})},
        {"Mono12 by the low 12 bits", Code::Mono12, 1, 1, Words({4097}), &twelve, Words({1})},
        {"a 12p entry cannot reach its neighbour",
         Code::Mono12p,
         2,
         1,
         {0xBC, 0x3A, 0x12},
         &twelve,
         {0xFF, 0x3F, 0x12}},
        {"DolpAolp_BayerRG8 per channel", Code::PolarizedDolpAolp_BayerRG8, 1, 1, {5, 6}, &two, {5, 106}},
        {"Coord3D_C16", Code::Coord3D_C16, 1, 1, Words({1}), &sixteen, Words({65534})},
        {"Confidence16", Code::Confidence16, 1, 1, Words({0}), &sixteen, Words({65535})},
    };
    for (const auto& c : cases) {
        SourceImage source(c.format, c.width, c.height, c.source);
        // The shared tables are const, so the export is given the data of a copy, and no case can
        // change a table for the next.
        std::vector<uint8_t> table = *c.table;
        const Output o =
            OutputOf([&] { return ImageFactory::ProcessSoftwareLUT(&source.image, table.data(), table.size()); });
        EXPECT_EQ(o.message, "") << c.name;
        // Unlike bit selection, a look-up keeps the source's format, since each sample is replaced
        // at its own depth.
        EXPECT_EQ(o.format, c.format) << c.name;
        EXPECT_EQ(o.bytes, c.result) << c.name;
    }
}

// The length has to match exactly, not merely suffice: 512 bytes are refused for a one-channel
// format that needs 256. The lengths in the 12-bit and 16-bit messages are entries times two
// bytes, 4096 * 2 = 8192 and 65536 * 2 = 131072, times the number of channels when each has its
// own table.
TEST_F(PerFormat, LookUpTablesOfAnotherLengthAreRefused) {
    // The shared end of the messages. Each case adds the suffix of the routine, so the text also
    // shows which routine the format was bound to.
    const std::string file = " (ProcessSoftwareLUTImpl, Pellix::ProcessSoftwareLUTImpl::ProcessSoftwareLUT_";
    const struct {
        const char* name;
        uint64_t format;
        uint64_t length;
        std::string message;
    } cases[] = {
        {"255 bytes", Code::Mono8, 255,
         "InvalidArgumentException: 8-bit LUT requires 256-byte length (255 input)" + file + "8Bits)"},
        {"a 2-channel table for one channel", Code::PolarizedDolpAolp_Mono8, 512,
         "InvalidArgumentException: 8-bit LUT requires 256-byte length (512 input)" + file + "8Bits)"},
        {"RGB24 per channel without the 50 bytes", Code::RGB24, 150994944,
         "InvalidArgumentException: 24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per "
         "value, channels same) or 150,994,994-byte (channels differ) length (150994944 input)" +
             file + "24Bits3Ch)"},
        {"RGB24 per channel", Code::RGB24, 150994994, ""},
        {"12p 3-channel", Code::RGB12p, 100,
         "InvalidArgumentException: 12-bit 3-channel LUT requires 8192-byte (4096 values, 2 bytes per value, "
         "channels same) or 24,576-byte (channels differ) length (100 input)" +
             file + "12pBits3Ch)"},
        {"16-bit 4-channel", Code::RGBa16, 100,
         "InvalidArgumentException: 16-bit 4-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, "
         "channels same) or 524,288-byte (channels differ) length (100 input)" +
             file + "16Bits4Ch)"},
    };
    for (const auto& c : cases) {
        // One pixel's worth of bytes, from the size field in bits 16 to 23 of the code: 64 / 8 = 8
        // for RGBa16.
        SourceImage source(c.format, 1, 1, std::vector<uint8_t>(((c.format >> 16) & 0xFF) / 8, 1));
        std::vector<uint8_t> table(c.length);
        EXPECT_EQ(
            OutputOf([&] { return ImageFactory::ProcessSoftwareLUT(&source.image, table.data(), c.length); }).message,
            c.message)
            << c.name;
    }
    SourceImage mono(Code::Mono8, 1, 1, {1});
    // The length is the right one for Mono8, so it is the null pointer that gets refused here.
    EXPECT_EQ(MessageOf([&] { ImageFactory::ProcessSoftwareLUT(&mono.image, nullptr, 256); }),
              "InvalidArgumentException: LUT is null" + file + "8Bits)");
}

// The 8-bit format bit selection makes of each format, from the format's name.
std::string ExpectedOutput(std::string name) {
    // These names have their depth in the middle, where the suffix rule at the end cannot reach
    // it. They must be looked up before the YCbCr test, which would return them unchanged.
    static const std::map<std::string, std::string> fixed = {
        {"YCbCr411_16_CbYYCrYY", "YCbCr411_8_CbYYCrYY"},
        {"YCbCr411_24_CbYYCrYY", "YCbCr411_8_CbYYCrYY"},
        {"YCbCr422_16_CbYCrY", "YCbCr422_8_CbYCrY"},
        {"YCbCr422_24_CbYCrY", "YCbCr422_8_CbYCrY"},
    };
    if (auto it = fixed.find(name); it != fixed.end()) return it->second;
    // Bit selection on a QOI format yields the plain format, so QOI_Mono8 is expected to give
    // Mono8.
    if (name.rfind("QOI_", 0) == 0) name = name.substr(4);
    if (std::regex_search(name, std::regex("^(YCbCr|YUV)"))) return name;
    // Replaces a depth at the end of the name together with its packing, so BayerGB10Packed and
    // BayerGB10p both become BayerGB8. A name without such an ending stays as it is.
    return std::regex_replace(name, std::regex("(8|10|10p|10Packed|12|12p|12Packed|16|24)$"), "8");
}

TEST_F(PerFormat, EveryBoundFormatHasItsObject) {
    int formats = 0;
    // Gets the list's columns as text, where NoImpl marks an operation the format does not have.
    // For such an operation the object must still exist and raise its own message when it is
    // called.
    auto check = [&](const std::string& name, uint32_t code, const std::string& scale, const std::string& lut) {
        ++formats;
        // The factory returns a raw pointer that the caller has to delete, so it goes straight
        // into a unique_ptr.
        std::unique_ptr<Pellix::IImplementation> impl(Pellix::CreatePixelFormatImpl(code));
        // A fatal failure here returns from the lambda and not from the test, so the sweep goes on
        // with the next format.
        ASSERT_NE(impl, nullptr) << name;
        // QOI codes carry the plain format's bits per pixel.
        SourceImage source(code, 4, 2, std::vector<uint8_t>(4 * 2 * ((code >> 16) & 0xFF) / 8, 1));
        // A 4 x 2 source has eight pixels, so its byte count equals the bits per pixel and nothing
        // is rounded. The width of 4 also holds a whole 4:1:1 group.
        const Output o = OutputOf([&] { return impl->SelectBitsAndScale(&source.image, 8, 0); });
        if (scale == "NoImpl") {
            EXPECT_EQ(o.message,
                      "InvalidArgumentException: Bit selection not available (SelectBitsAndScaleImpl, "
                      "Pellix::SelectBitsAndScaleImpl::SelectBitsAndScale_NoImpl)")
                << name;
        } else {
            EXPECT_EQ(o.message, "") << name;
            EXPECT_EQ(Pellix::GetPixelFormatName(uint32_t(o.format)), ExpectedOutput(name)) << name;
        }
        const bool lutRefused = std::regex_search(name, std::regex("(10Packed|12Packed)$")) || name == "RGB12" ||
                                name == "BGR12" || name == "PolarizedDolpAolp_BayerRG12";
        // Compares both ways: a format that gains a table routine in the list fails here just as
        // one that loses it, until the name rule above is changed to match.
        EXPECT_EQ(lut == "NoImpl", lutRefused) << name;
        if (lutRefused) {
            // The length would suit a single 12-bit table, but the expected message says the
            // operation is not available, whatever the table.
            std::vector<uint8_t> table(8192);
            EXPECT_EQ(MessageOf([&] { impl->ProcessSoftwareLUT(&source.image, table.data(), table.size()); }),
                      "InvalidArgumentException: Process software LUT not available (ProcessSoftwareLUTImpl, "
                      "Pellix::ProcessSoftwareLUTImpl::ProcessSoftwareLUT_NoImpl)")
                << name;
        }
    };
#define CHECK_FORMAT(format, scale, output, lut) check(#format, Code::format, #scale, #lut);
    PELLIX_FORMAT_IMPLEMENTATIONS(CHECK_FORMAT)
#undef CHECK_FORMAT
    EXPECT_EQ(formats, 166);

    // The message gives the code in decimal, so 16842807 is 0x01010037. The last code is Mono12
    // with bit 31 set; it must not be found, which shows that the factory matches the code with
    // that bit included.
    const struct {
        uint32_t code;
        const char* message;
    } unknown[] = {
        {Code::Mono1p, "pixel format 16842807, Mono1p not implemented"},
        {0, "pixel format 0, InvalidPixelFormat not implemented"},
        {0x81100005, "pixel format 2165309445, UnknownPixelFormat not implemented"},
    };
    for (const auto& u : unknown) {
        std::string message;
        try {
            // The factory is expected to throw before there is anything to delete. If it returned
            // an object instead, the object would be freed and the empty message would fail the
            // comparison.
            delete Pellix::CreatePixelFormatImpl(u.code);
        } catch (const std::logic_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, u.message);
    }
}

TEST_F(PerFormat, TheExportsNeedNoOpenSystem) {
    SourceImage mono(Code::Mono8, 2, 1, {4, 200});
    SourceImage mono1p(Code::Mono1p, 8, 1, {0xFF});
    std::vector<uint8_t> table(256, 9);
    // Both operations must work with the flag cleared, unlike DeinterleaveChannels, which refuses
    // then. The flag is set again before the results are read, so later tests find it as they
    // expect.
    Pellix::ClearSdkInitialized();
    IImage* scaled = ImageFactory::SelectBitsAndScale(&mono.image, 8, 1);
    IImage* mapped = ImageFactory::ProcessSoftwareLUT(&mono.image, table.data(), table.size());
    Pellix::SetSdkInitialized();
    // At scale 1 the samples double: 4 gives 8, and 200 gives 400, capped at 255. The table holds
    // nothing but nines, so both mapped samples are 9.
    EXPECT_EQ(std::vector<uint8_t>(scaled->GetData(), scaled->GetData() + 2), (std::vector<uint8_t>{8, 255}));
    EXPECT_EQ(std::vector<uint8_t>(mapped->GetData(), mapped->GetData() + 2), (std::vector<uint8_t>{9, 9}));
    // The exports return new images that belong to the caller.
    ImageFactory::Destroy(scaled);
    ImageFactory::Destroy(mapped);
    const struct {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"no image", [] { ImageFactory::SelectBitsAndScale(nullptr, 8, 0); },
         "InvalidArgumentException: Image is null when selecting bits (ImageFactory, "
         "Pellix::ImageFactory::SelectBitsAndScale)"},
        {"10 bits", [&] { ImageFactory::SelectBitsAndScale(&mono.image, 10, 0); },
         "InvalidArgumentException: Bit selection only available for 8-bit transformation (ImageFactory, "
         "Pellix::ImageFactory::SelectBitsAndScale)"},
        {"no image to map", [&] { ImageFactory::ProcessSoftwareLUT(nullptr, table.data(), 256); },
         "InvalidArgumentException: Image is null when processing software LUT (ImageFactory, "
         "Pellix::ImageFactory::ProcessSoftwareLUT)"},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
    // Mono1p has no entry in the implementation list, so the factory's std::logic_error reaches
    // the caller through the export as it is, and not as an SDK exception like the refusals above.
    EXPECT_THROW(ImageFactory::SelectBitsAndScale(&mono1p.image, 8, 0), std::logic_error);
    EXPECT_THROW(ImageFactory::ProcessSoftwareLUT(&mono1p.image, table.data(), 256), std::logic_error);
}

}  // namespace
