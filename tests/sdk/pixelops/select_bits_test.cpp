// Select bits: the byte each layout makes of a sample, the result format of every
// accepted source, the refusals, and the three exports with their checks.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "sdk/image/Image.h"
#include "sdk/image/SdkInitialized.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/ContractFormats.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/pixelops/source_image.h"

namespace {

using namespace tavric::testing;
using Pellix::IImage;
using Pellix::ImageFactory;
namespace Code = Pellix::PixelFormatCode;

using SelectBits = FactoryImages;

// Sources carry frame id 77, which every result keeps.
struct Source : SourceImage {
    // The id 77 differs from the 0 that SourceImage and OperationResult both default to, so a
    // result that lost its frame id cannot pass for one that kept it.
    Source(uint64_t pixelFormat, uint64_t width, uint64_t height, const std::vector<uint8_t>& bytes)
        : SourceImage(pixelFormat, width, height, bytes, 77) {}
};

// What SelectBits makes of a source; every result keeps the source's frame id.
OperationResult Select(Source& source, int offset) {
    const OperationResult r = ResultOf([&] { return ImageFactory::SelectBits(&source.image, 8, offset); });
    // A refused call leaves r.frameId at 0, so the id is checked only when there is a result. The
    // refusal text goes back to the caller, which must compare it.
    if (r.message.empty()) {
        EXPECT_EQ(r.frameId, 77u);
    }
    return r;
}

// Offset 0 takes the top byte of a deep sample and a larger offset moves the window towards the
// low bits. Mono12 and Mono12Packed shift zeros in: 0xABC at 1 is 0xAB << 1, kept as 0x56. Mono12p
// brings in the next real bit: 0xABC >> 3 ends in 0x57.
TEST_F(SelectBits, EachLayoutKeepsItsWindowOfEverySample) {
    const struct {
        const char* name;
        uint64_t format;
        uint64_t width, height;
        // Unpacked samples lie low byte first, so {0xBC, 0x0A} is 0x0ABC. Bits above the depth
        // fall away: the BayerGB12 sample 0x1010 gives 0x101 after a shift by 4, and its byte is
        // 0x01.
        std::vector<uint8_t> source;
        // For Mono8 the offset shifts the sample down instead: at 4, 0xF0 becomes 0x0F and 0x0F
        // becomes 0x00. RGB8 is copied whatever the offset.
        int offset;
        uint64_t resultFormat;
        // There is one byte per sample, not per pixel: two RGB12p pixels give six bytes, and four
        // 4:1:1 pixels of 16-bit samples also give six.
        std::vector<uint8_t> result;
    } cases[] = {
        {"Mono12 at 0", Code::Mono12, 2, 1, {0xBC, 0x0A, 0x23, 0x01}, 0, Code::Mono8, {0xAB, 0x12}},
        {"Mono12 at 1", Code::Mono12, 2, 1, {0xBC, 0x0A, 0x23, 0x01}, 1, Code::Mono8, {0x56, 0x24}},
        {"Mono12 drops the low nibble", Code::Mono12, 1, 1, {0xBF, 0x0A}, 4, Code::Mono8, {0xB0}},
        {"Mono12p at 0", Code::Mono12p, 2, 1, {0xBC, 0x3A, 0x12}, 0, Code::Mono8, {0xAB, 0x12}},
        {"Mono12p at 1", Code::Mono12p, 2, 1, {0xBC, 0x3A, 0x12}, 1, Code::Mono8, {0x57, 0x24}},
        {"Mono12Packed at 0", Code::Mono12Packed, 2, 1, {0xAB, 0x3C, 0x12}, 0, Code::Mono8, {0xAB, 0x12}},
        {"Mono12Packed at 1", Code::Mono12Packed, 2, 1, {0xAB, 0x3C, 0x12}, 1, Code::Mono8, {0x56, 0x24}},
        {"Mono16 at 0", Code::Mono16, 1, 1, {0x34, 0x12}, 0, Code::Mono8, {0x12}},
        {"Mono16 at 8", Code::Mono16, 1, 1, {0x34, 0x12}, 8, Code::Mono8, {0x34}},
        {"Mono24 at 0", Code::Mono24, 1, 1, {0x56, 0x34, 0x12}, 0, Code::Mono8, {0x12}},
        {"Mono24 at 16", Code::Mono24, 1, 1, {0x56, 0x34, 0x12}, 16, Code::Mono8, {0x56}},
        {"Mono10 full scale", Code::Mono10, 2, 1, {0xFF, 0x03, 0x55, 0x01}, 0, Code::Mono8, {0xFF, 0x55}},
        {"Mono10 at 1", Code::Mono10, 1, 1, {0x55, 0x01}, 1, Code::Mono8, {0xAA}},
        // 0x3FF, 0x001, 0x200, 0x155 in one 40-bit group
        {"Mono10p", Code::Mono10p, 4, 1, {0xFF, 0x07, 0x00, 0x60, 0x55}, 0, Code::Mono8, {0xFF, 0x00, 0x80, 0x55}},
        {"Mono10Packed", Code::Mono10Packed, 2, 1, {0xFF, 0x13, 0x55}, 0, Code::Mono8, {0xFF, 0x55}},
        {"Mono8 at 4", Code::Mono8, 2, 1, {0xF0, 0x0F}, 4, Code::Mono8, {0x0F, 0x00}},
        {"BayerGB12", Code::BayerGB12, 3, 2, std::vector<uint8_t>(12, 0x10), 0, Code::BayerGB8,
         std::vector<uint8_t>(6, 0x01)},
        {"BayerRG24", Code::BayerRG24, 1, 2, {0, 0, 0xFE, 0, 0, 0x01}, 0, Code::BayerRG8, {0xFE, 0x01}},
        {"RGB12p keeps three samples per pixel",
         Code::RGB12p,
         2,
         1,
         {0xBC, 0x3A, 0x12, 0, 0, 0, 0, 0, 0xF0},
         0,
         Code::RGB8,
         {0xAB, 0x12, 0x00, 0x00, 0x00, 0xF0}},
        {"YCbCr422_8_CbYCrY", Code::YCbCr422_8_CbYCrY, 2, 1, {1, 2, 3, 4}, 0, Code::YUV422_8_UYVY, {1, 2, 3, 4}},
        {"RGBY8", Code::RGBY8, 1, 1, {9, 8, 7, 6}, 0, Code::RGBY8, {9, 8, 7, 6}},
        {"the copy ignores the offset", Code::RGB8, 1, 1, {9, 8, 7}, 3, Code::RGB8, {9, 8, 7}},
        {"YCbCr411_16_CbYYCrYY",
         Code::YCbCr411_16_CbYYCrYY,
         4,
         1,
         {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6},
         0,
         Code::YUV411_8_UYYVYY,
         {1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        Source source(c.format, c.width, c.height, c.source);
        const OperationResult s = Select(source, c.offset);
        // An unexpected refusal shows its text here. The checks do not stop the test, so the
        // remaining rows still run.
        EXPECT_EQ(s.message, "") << c.name;
        EXPECT_EQ(s.format, c.resultFormat) << c.name;
        EXPECT_EQ(s.bytes, c.result) << c.name;
    }
}

// Three stages refuse: the length calculation for formats it does not know, the selection of a
// routine for colour-filter arrays, and the routine itself for a bad offset or a short source. The
// class and method in each message tell which one raised it.
TEST_F(SelectBits, RefusesWhatItCannotSelect) {
    const struct {
        const char* name;
        uint64_t format;
        std::vector<uint8_t> source;
        // The limit belongs to the layout and is not simply the depth less 8. Mono12Packed refuses
        // 4, which Mono12 accepts in the test above, and RGB24 refuses 17, where Mono24 accepts
        // 16.
        int offset;
        std::string message;
    } cases[] = {
        {"a colour-filter array", Code::CFA_RBGG12, std::vector<uint8_t>(2), 0,
         "InvalidArgumentException: select bits algorithm not available for pixel format CFA_RBGG12 "
         "(ImageFactoryInternal, PixelFormatContractSelection::implNone)"},
        {"a 3-D format", Code::Coord3D_ABC16, std::vector<uint8_t>(6), 0,
         "OutOfRangeException: unhandled pixel format (ImageFactorySelectBits, ImageFactorySelectBits::Len)"},
        {"a format outside the list", Code::Mono1p, std::vector<uint8_t>(1), 0,
         "OutOfRangeException: unhandled pixel format (ImageFactorySelectBits, ImageFactorySelectBits::Len)"},
        {"offset 5 on 10 bits", Code::Mono10, std::vector<uint8_t>(2), 5,
         "OutOfRangeException: bit offset 5 out of range for Mono10 (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implMono10)"},
        {"offset 5 on 12p", Code::Mono12p, std::vector<uint8_t>(2), 5,
         "OutOfRangeException: bit offset 5 out of range for Mono12p (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implMono12p)"},
        {"offset 4 on 12Packed", Code::Mono12Packed, std::vector<uint8_t>(2), 4,
         "OutOfRangeException: bit offset 4 out of range for Mono12Packed (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implMono12Packed)"},
        {"offset 8 on 8 bits", Code::BayerRG8, std::vector<uint8_t>(1), 8,
         "OutOfRangeException: bit offset 8 out of range for BayerRG8 (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implBayerRG8)"},
        {"offset 17 on 24 bits", Code::RGB24, std::vector<uint8_t>(3), 17,
         "OutOfRangeException: bit offset 17 out of range for RGB24 (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implRGB24)"},
        {"a negative offset", Code::Mono16, std::vector<uint8_t>(2), -1,
         "OutOfRangeException: bit offset -1 out of range for Mono16 (ImageFactorySelectBits, "
         "ImageFactorySelectBits::implMono16)"},
        {"a source shorter than its size", Code::Mono16, std::vector<uint8_t>(1), 0,
         "OutOfRangeException: invalid pixel format (ImageFactorySelectBits, ImageFactorySelectBits::implMono16)"},
    };
    for (const auto& c : cases) {
        // Every case is a single pixel, so Mono16 needs two bytes. The last row gives it one, at
        // the valid offset 0, so that only the length can be at fault.
        Source source(c.format, 1, 1, c.source);
        EXPECT_EQ(Select(source, c.offset).message, c.message) << c.name;
    }
}

// The result format of every source from its name: the depth becomes 8, the
// luma/chroma layouts of deeper samples take the YUV name of their byte order.
std::string ExpectedResult(const std::string& name) {
    static const std::map<std::string, std::string> renamed = {
        {"YCbCr16_CbYCr", "YCbCr8_CbYCr"},           {"YCbCr24_CbYCr", "YCbCr8_CbYCr"},
        {"YCbCr411_8_CbYYCrYY", "YUV411_8_UYYVYY"},  {"YCbCr411_16_CbYYCrYY", "YUV411_8_UYYVYY"},
        {"YCbCr411_24_CbYYCrYY", "YUV411_8_UYYVYY"}, {"YCbCr422_8_CbYCrY", "YUV422_8_UYVY"},
        {"YCbCr422_16_CbYCrY", "YUV422_8_UYVY"},     {"YCbCr422_24_CbYCrY", "YUV422_8_UYVY"},
    };
    // The table has to be consulted first: its names also begin with YCbCr, and the prefix test
    // below would return them unchanged.
    if (auto it = renamed.find(name); it != renamed.end()) return it->second;
    // The match is case sensitive and covers only the start of the name, so RGBa names stay as
    // they are while RGB12p goes on to the depth replacement.
    if (std::regex_search(name, std::regex("^(YCbCr|YUV|RGBa|BGRa|RGBY|BGRY)"))) return name;
    // The end anchor makes the whole suffix match, not just its digits: Mono12Packed becomes
    // Mono8, not Mono8Packed. A name already ending in 8 comes out the same.
    return std::regex_replace(name, std::regex("(8|10|10p|10Packed|12|12p|12Packed|16|24)$"), "8");
}

// Every source the contract has a handler for, at three sizes with partial last
// groups: the result format and length, or the refusal; under ASan nothing is read
// or written outside the images.
TEST_F(SelectBits, EveryAcceptedSourceGivesItsResultAtEverySize) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Both are raised once per format, outside the loop over sizes. The first also counts the CFA
    // formats, although selecting from them is refused; the second leaves them out.
    size_t accepted = 0, withRoutine = 0;
    auto check = [&](const char* name, uint32_t code) {
        const bool coord = std::regex_search(name, std::regex("^(Coord3D|Confidence)"));
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        const bool cfa = std::string(name).rfind("CFA", 0) == 0;
        accepted += !coord;
        withRoutine += !coord && !cfa;
        // The pixel counts are 1, 15 and 7. With four samples to a 10p group, for example, 15
        // pixels leave three over.
        for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{1, 1}, {3, 5}, {7, 1}}) {
            // Bits 16 to 23 of a format code hold its bits per pixel. The product is formed before
            // the division, which rounds down: 3x5 pixels at 12 bits are 180 / 8 = 22 bytes, half
            // a byte short of the last sample, and such a source must still be accepted.
            std::vector<uint8_t> bytes(w * h * ((code >> 16) & 0xFF) / 8);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            Source source(code, w, h, bytes);
            // The offset limits differ between layouts, so this sweep stays at 0 and leaves them
            // to the refusal test.
            const OperationResult s = Select(source, 0);
            if (coord) {
                EXPECT_EQ(s.message,
                          "OutOfRangeException: unhandled pixel format (ImageFactorySelectBits, "
                          "ImageFactorySelectBits::Len)")
                    << name;
            } else if (cfa) {
                EXPECT_EQ(s.message, std::string("InvalidArgumentException: select bits algorithm not available for "
                                                 "pixel format ") +
                                         name + " (ImageFactoryInternal, PixelFormatContractSelection::implNone)");
            } else {
                EXPECT_EQ(s.message, "") << name;
                EXPECT_EQ(Pellix::GetPixelFormatName(uint32_t(s.format)), ExpectedResult(name)) << name;
                // The length follows the bits per pixel of the result's format, not the source's,
                // and is rounded down in the same way: 15 pixels give 15 bytes in Mono8 and 22 in
                // a 12-bit 4:1:1 layout.
                EXPECT_EQ(s.bytes.size(), w * h * ((s.format >> 16) & 0xFF) / 8) << name << " " << w << "x" << h;
            }
        }
    };
// One token supplies both the text of the name and its constant, so the name expected in the
// messages cannot drift from the code under test.
#define CHECK_FORMAT(name) check(#name, Code::name);
    PELLIX_CONTRACT_FORMATS(CHECK_FORMAT)
#undef CHECK_FORMAT
    EXPECT_EQ(accepted, 266u);
    // The difference from the count above, 266 - 186 = 80, is the CFA formats. Adding a format to
    // the contract list or removing one means updating these totals.
    EXPECT_EQ(withRoutine, 186u);
    // A 4:1:1 image of 15 pixels: 22 bytes, not the 24 of four whole groups.
    Source yuv411(Code::YCbCr411_8, 15, 1, std::vector<uint8_t>(22, 3));
    // Comparing all the bytes shows that the incomplete last group is copied too.
    EXPECT_EQ(Select(yuv411, 0).bytes, std::vector<uint8_t>(22, 3));
}

// SelectBitsShallow asks SelectBitsLen for the expected length first, so a missing image or an
// unsupported bit count is reported under the name of SelectBitsLen. A length of 0 gives "Param is
// 0" rather than a mismatch with 8, so that check comes before the comparison of lengths.
TEST_F(SelectBits, TheExportsCheckTheirArgumentsInOrder) {
    Source mono12(Code::Mono12, 4, 2, std::vector<uint8_t>(16, 0xF0));
    IImage* image = &mono12.image;
    // Eight Mono12 pixels need eight result bytes. They start at zero, so that a write by a
    // refused call would show.
    std::vector<uint8_t> destination(8);
    uint8_t* d = destination.data();
    const std::string param = " (ImageFactory, `anonymous-namespace'::CheckParam)";
    const struct {
        const char* name;
        // The calls are only stored here and run in the loop below. They capture by reference, so
        // image, d and the buffers behind them must outlive the table.
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"10 bits", [&] { ImageFactory::SelectBits(image, 10, 0); },
         "InvalidArgumentException: not implemented for 10 number of bits (ImageFactory, "
         "Pellix::ImageFactory::SelectBits)"},
        {"10 bits, length", [&] { ImageFactory::SelectBitsLen(image, 10, 0); },
         "InvalidArgumentException: not implemented for 10 number of bits (ImageFactory, "
         "Pellix::ImageFactory::SelectBitsLen)"},
        {"no source", [&] { ImageFactory::SelectBits(nullptr, 8, 0); },
         "InvalidArgumentException: Image is null (Pellix::ImageFactory::SelectBits)" + param},
        {"shallow without a source", [&] { ImageFactory::SelectBitsShallow(d, 8, nullptr, 8, 0); },
         "InvalidArgumentException: Image is null (Pellix::ImageFactory::SelectBitsLen)" + param},
        {"shallow of 16 bits", [&] { ImageFactory::SelectBitsShallow(d, 8, image, 16, 0); },
         "InvalidArgumentException: not implemented for 16 number of bits (ImageFactory, "
         "Pellix::ImageFactory::SelectBitsLen)"},
        {"shallow too long", [&] { ImageFactory::SelectBitsShallow(d, 9, image, 8, 0); },
         "InvalidArgumentException: Buffer length 9 does not match expected 8 "
         "(Pellix::ImageFactory::SelectBitsShallow) (ImageFactory, `anonymous-namespace'::CheckLen)"},
        {"shallow without a destination", [&] { ImageFactory::SelectBitsShallow(nullptr, 8, image, 8, 0); },
         "InvalidArgumentException: Ddata is null (Pellix::ImageFactory::SelectBitsShallow)" + param},
        {"shallow of no length", [&] { ImageFactory::SelectBitsShallow(d, 0, image, 8, 0); },
         "InvalidArgumentException: Param is 0 (Pellix::ImageFactory::SelectBitsShallow)" + param},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
    EXPECT_EQ(destination, std::vector<uint8_t>(8, 0)) << "no refused call writes";

    EXPECT_EQ(ImageFactory::SelectBitsLen(image, 8, 3), 8u);
    // The returned image is a wrapper over the caller's buffer: its data pointer is d itself. It
    // still has to be destroyed, which must not touch the buffer.
    IImage* result = ImageFactory::SelectBitsShallow(d, 8, image, 8, 0);
    EXPECT_EQ(result->GetData(), d);
    // Each source sample is 0xF0F0, and a shift by 4 gives 0xF0F, whose low byte is 0x0F.
    EXPECT_EQ(destination, std::vector<uint8_t>(8, 0x0F));
    ImageFactory::Destroy(result);
    EXPECT_EQ(destination, std::vector<uint8_t>(8, 0x0F)) << "Destroy leaves the destination";

    // This clears state that lies outside the test, so it must be set again before returning. The
    // check in between is an EXPECT, which carries on to that line even when it fails.
    Pellix::ClearSdkInitialized();
    EXPECT_EQ(MessageOf([&] { ImageFactory::SelectBits(image, 8, 0); }),
              "RuntimeException: Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize "
              "(Pellix::ImageFactory::SelectBits) (ImageFactory, `anonymous-namespace'::CheckInit)");
    Pellix::SetSdkInitialized();
}

}  // namespace
