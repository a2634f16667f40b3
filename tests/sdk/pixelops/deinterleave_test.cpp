// Deinterleaving channels: the planes each family makes, the refusals, every packed
// format against a plain split written here, and the three exports.
#include <gtest/gtest.h>

#include <Pellix/ImageFactory.h>
#include <Pellix/PixelFormat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sdk/image/Image.h"
#include "sdk/image/SdkInitialized.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/DeinterleaveRules.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/pixelops/source_image.h"

namespace {

using namespace tavric::testing;
using Pellix::IImage;
using Pellix::ImageFactory;
namespace Code = Pellix::PixelFormatCode;

using Deinterleave = FactoryImages;

// Drives the three deinterleaving exports over sources in exactly sized allocations and compares
// the format, size and bytes that come back. DeinterleaveOf goes through ResultOf, so a refusal
// arrives as message text and a success as an empty message, which lets one table loop serve both.
// Expected bytes are written by hand for the plane families; for the packed layouts they come from
// Pack, which is independent of the code under test. The last test clears the SDK's initialized
// flag and has to set it again before it ends.
OperationResult DeinterleaveOf(SourceImage& source) {
    return ResultOf([&] { return ImageFactory::DeinterleaveChannels(&source.image); });
}

// Planes are stacked from top to bottom. DualMono8 at 4 x 1 holds the pairs 1, 2 and 3, 4; plane 0
// takes 1, 3 and plane 1 takes 2, 4, giving 2 x 2. Dual and quad sources divide the width by the
// number of planes, while the polarized sources hold the whole group in each pixel, so their width
// stays and the height alone grows, as from 2 x 1 to 2 x 4 for the four angles.
TEST_F(Deinterleave, EachFamilyGivesItsPlanes) {
    const struct {
        const char* name;
        uint64_t format, width, height;
        // These are bytes, not samples. The QuadMono16 source is the four little-endian words 10,
        // 20, 30 and 40; each plane gets one of them, so the bytes keep their order and just the
        // shape changes from 4 x 1 to 1 x 4.
        std::vector<uint8_t> source;
        uint64_t resultFormat, resultWidth, resultHeight;
        // In the Stokes case the two middle planes also have their top bit flipped: 0x00 becomes
        // 0x80 and 0xFF becomes 0x7F, while the first and last values pass unchanged.
        std::vector<uint8_t> result;
    } cases[] = {
        {"DualMono8", Code::DualMono8, 4, 1, {1, 2, 3, 4}, Code::Mono8, 2, 2, {1, 3, 2, 4}},
        {"QuadMono16",
         Code::QuadMono16,
         4,
         1,
         {10, 0, 20, 0, 30, 0, 40, 0},
         Code::Mono16,
         1,
         4,
         {10, 0, 20, 0, 30, 0, 40, 0}},
        {"Stokes",
         Code::PolarizedStokes_S0_S1_S2_S3_Mono8,
         1,
         1,
         {0x10, 0x00, 0xFF, 0x20},
         Code::Mono8,
         1,
         4,
         {0x10, 0x80, 0x7F, 0x20}},
        {"angles",
         Code::PolarizedAngles_0d_45d_90d_135d_BayerRG8,
         2,
         1,
         {1, 2, 3, 4, 5, 6, 7, 8},
         Code::BayerRG8,
         2,
         4,
         {1, 5, 2, 6, 3, 7, 4, 8}},
        {"DolpAolp in rows",
         Code::PolarizedDolpAolp_Mono8,
         2,
         2,
         {1, 9, 2, 8, 3, 7, 4, 6},
         Code::Mono8,
         2,
         4,
         {1, 2, 3, 4, 9, 8, 7, 6}},
        {"DolpAngle 16", Code::PolarizedDolpAngle_BayerRG16, 1, 1, {1, 2, 3, 4}, Code::BayerRG16, 1, 2, {1, 2, 3, 4}},
        {"DualMono10Packed",
         Code::DualMono10Packed,
         2,
         1,
         {0xAA, 0x13, 0x55},
         Code::Mono10Packed,
         1,
         2,
         {0xAA, 0x13, 0x55}},
        // samples 0xABC, 0x123 | 0x456, 0x789: planes 0xABC, 0x456 and 0x123, 0x789
        {"DolpAngle 12p",
         Code::PolarizedDolpAngle_Mono12p,
         2,
         1,
         {0xBC, 0x3A, 0x12, 0x56, 0x94, 0x78},
         Code::Mono12p,
         2,
         2,
         {0xBC, 0x6A, 0x45, 0x23, 0x91, 0x78}},
    };
    for (const auto& c : cases) {
        SourceImage source(c.format, c.width, c.height, c.source);
        const OperationResult r = DeinterleaveOf(source);
        // An empty message means the call succeeded; checking it first puts the reason for a
        // refusal ahead of the mismatches that follow from it.
        EXPECT_EQ(r.message, "") << c.name;
        EXPECT_EQ(r.format, c.resultFormat) << c.name;
        EXPECT_EQ(r.width, c.resultWidth) << c.name;
        EXPECT_EQ(r.height, c.resultHeight) << c.name;
        EXPECT_EQ(r.bytes, c.result) << c.name;
    }
}

// The first two cases differ in where they stop: PolarizeMono8 gets as far as a handler, the
// fallback one, while Mono8 already fails when the result's height is asked for. The packed dual
// of width 1 has enough bytes, but half of its width is 0, and no empty image can be created with
// that.
TEST_F(Deinterleave, RefusesWhatHasNoPlanes) {
    const struct {
        const char* name;
        uint64_t format, width, height;
        // The short cases are one byte below the need: DualMono8 at 4 x 2 takes 8 bytes, four
        // 16-bit words take 8, and four 12-bit samples take 48 bits, or 6 bytes.
        size_t bytes;
        std::string message;
    } cases[] = {
        {"one value per pixel", Code::PolarizeMono8, 2, 2, 4,
         "InvalidArgumentException: deinterleave channels algorithm not available for pixel format PolarizeMono8 "
         "(ImageFactoryInternal, PixelFormatContractSelection::implNone)"},
        {"no channels", Code::Mono8, 2, 2, 4,
         "OutOfRangeException: unhandled pixel format (ImageFactoryDeinterleaveChannels, "
         "ImageFactoryDeinterleaveChannels::Height)"},
        {"a byte short", Code::DualMono8, 4, 2, 7,
         "OutOfRangeException: invalid pixel format (ImageFactoryDeinterleaveChannels, "
         "ImageFactoryDeinterleaveChannels::implDual8)"},
        {"words short", Code::QuadBayerGB12, 4, 1, 7,
         "OutOfRangeException: invalid pixel format (ImageFactoryDeinterleaveChannels, "
         "ImageFactoryDeinterleaveChannels::implQuad16)"},
        {"a packed source short", Code::DualMono12p, 2, 2, 5,
         "OutOfRangeException: invalid pixel format (ImageFactoryDeinterleaveChannels, "
         "ImageFactoryDeinterleaveChannels::implDual12p)"},
        {"a packed dual of width 1", Code::DualMono12Packed, 1, 2, 3,
         "InvalidArgumentException: Param is 0 (Pellix::ImageFactory::CreateEmpty) (ImageFactory, "
         "`anonymous-namespace'::CheckParam)"},
    };
    for (const auto& c : cases) {
        SourceImage source(c.format, c.width, c.height, std::vector<uint8_t>(c.bytes, 1));
        EXPECT_EQ(DeinterleaveOf(source).message, c.message) << c.name;  // ASan: the result and temporaries are freed
    }
}

// The test's own packers of the packed layouts: PFNC streams least significant bit
// first, GigE Vision keeps the high bits in the outer bytes.
std::vector<uint8_t> Pack(const std::string& layout, const std::vector<uint16_t>& s) {
    std::vector<uint8_t> out;
    if (layout == "10p" || layout == "12p") {
        const unsigned depth = layout == "10p" ? 10 : 12;
        // Samples enter above the bits still held and leave from the bottom. For 12p, 0xABC emits
        // 0xBC and leaves 0xA; 0x123 then makes 0x123A, which emits 0x3A and 0x12.
        uint64_t bits = 0;
        unsigned held = 0;
        for (uint16_t v : s) {
            bits |= uint64_t(v) << held;
            for (held += depth; held >= 8; held -= 8, bits >>= 8) out.push_back(uint8_t(bits));
        }
        // Bits left over go into a last byte whose upper bits are zero. Six 10-bit samples are 60
        // bits, so they fill seven bytes and half of an eighth.
        if (held) out.push_back(uint8_t(bits));
        return out;
    }
    // The number of low bits each sample puts into the shared middle byte: 2 of 10, or 4 of 12.
    const unsigned low = layout == "10Packed" ? 2 : 4;
    for (size_t i = 0; i < s.size(); i += 2) {
        // Two samples share three bytes. An odd count is completed with a zero sample, so the last
        // group still has its three bytes.
        const uint16_t a = s[i], b = i + 1 < s.size() ? s[i + 1] : 0;
        out.push_back(uint8_t(a >> low));
        // The shift binds tighter than the bitwise or, so just the second sample's bits move to
        // bit 4. For 10Packed, 0x2AB and 0x155 give 0xAA, 0x13 and 0x55.
        out.push_back(uint8_t((a & ((1 << low) - 1)) | (b & ((1 << low) - 1)) << 4));
        out.push_back(uint8_t(b >> low));
    }
    return out;
}

// Every packed dual, quad and two-value 12p source: random samples, split plainly
// here (group j's sample m to entry j of plane m) and packed again, equal the
// result, also where the last packed group is partial (a dual 10p image of six
// samples: the result's length is cut to whole bytes as the source's is); sizes
// whose planes do not line up stay inside every buffer (ASan).
TEST_F(Deinterleave, PackedSourcesEqualAPlainSplit) {
    // The fixed seed gives the same samples in each run, so a failure can be repeated.
    std::mt19937 rng(62);
    int formats = 0;
    // Called once for each row of the rules list. It reads the layout, the group size and the
    // sample depth from the format's name, so a new format has to follow the same naming to be
    // tested correctly.
    auto check = [&](const std::string& name, uint32_t code, const std::string& routine) {
        std::string layout;
        // The size comparison comes first because the subtraction after it would wrap around for a
        // name shorter than the suffix.
        for (const char* l : {"10Packed", "12Packed", "10p", "12p"})
            if (name.size() > strlen(l) && name.compare(name.size() - strlen(l), std::string::npos, l) == 0) {
                layout = l;
                break;
            }
        // Rows that are not packed, or that have no routine, leave before the count goes up, so
        // the total at the end covers just the formats really tested.
        if (layout.empty() || routine == "None") return;
        ++formats;
        const unsigned c = name.rfind("Quad", 0) == 0 ? 4 : 2;
        // A polarized pixel carries both of its values, while a dual or quad pixel carries one
        // sample of a group that spans several pixels. This factor makes n the number of samples
        // in either case.
        const unsigned perPixel = name.rfind("Polarized", 0) == 0 ? 2 : 1;
        const unsigned depth = layout.rfind("10", 0) == 0 ? 10 : 12;
        // Widths are whole groups: 1 and 3 for the polarized formats, 2 and 4 for dual, 4 and 8
        // for quad. This makes n a multiple of c, which the plain split below relies on.
        const uint64_t widths[] = {perPixel == 2 ? 1u : c, perPixel == 2 ? 3u : 2 * c};
        const uint64_t heights[] = {3, 2};
        for (size_t k = 0; k < 2; ++k) {
            const uint64_t w = widths[k], h = heights[k], n = w * h * perPixel;
            std::vector<uint16_t> samples(n);
            for (uint16_t& s : samples) s = uint16_t(rng() & ((1u << depth) - 1));
            std::vector<uint16_t> planes;
            // With six samples and two planes, the indices come out as 0, 2, 4 and then 1, 3, 5.
            // The planes are joined before packing, so a packed group may straddle the border
            // between two planes.
            for (unsigned m = 0; m < c; ++m)
                for (uint64_t j = 0; j < n / c; ++j) planes.push_back(samples[j * c + m]);
            SourceImage source(code, w, h, Pack(layout, samples));
            const OperationResult r = DeinterleaveOf(source);
            EXPECT_EQ(r.message, "") << name;
            std::vector<uint8_t> expected = Pack(layout, planes);
            // Pack rounds up to a whole byte, while the image length rounds down: 60 bits are 8
            // bytes from Pack but 7 in the result.
            expected.resize(w * h * ((code >> 16) & 0xFF) / 8);
            EXPECT_EQ(r.bytes, expected) << name << " " << w << "x" << h;
        }
        // For dual formats these are 3 x 3, 5 x 1 and 1 x 1, which cannot be cut into whole
        // groups. The byte count rounds down too, so a single 10-bit pixel gets one byte. Refusal
        // and success are both accepted; the point is that no access leaves an allocation.
        for (const auto& [w, h] : {std::pair<uint64_t, uint64_t>{c + 1, 3}, {2 * c + 1, 1}, {1, 1}}) {
            std::vector<uint8_t> bytes(w * h * ((code >> 16) & 0xFF) / 8);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            SourceImage odd(code, w, h, bytes);
            DeinterleaveOf(odd);  // whatever it gives for planes that do not line up, it stays inside
        }
    };
// The rules list passes seven columns, and this test uses the source format and the routine's
// name. The expected bytes therefore do not depend on the other columns.
#define CHECK_FORMAT(source, result, unpackedSource, unpackedResult, widthDivisor, heightFactor, routine) \
    check(#source, Code::source, #routine);
    PELLIX_DEINTERLEAVE_RULES(CHECK_FORMAT)
#undef CHECK_FORMAT
    EXPECT_EQ(formats, 2 * 4 * 5 + 4);  // dual and quad of four packings each, and the two-value 12p
}

TEST_F(Deinterleave, TheExportsCheckTheirArguments) {
    SourceImage dual(Code::DualMono8, 4, 1, {1, 2, 3, 4});
    // Mono8 has no planes and DeinterleaveChannels refuses it, yet the length export still answers
    // 5 * 3 = 15 for it.
    SourceImage mono(Code::Mono8, 5, 3, std::vector<uint8_t>(15));
    // Two bytes more than the four the result needs. The image then reports the full 6, and the
    // nines at the end show that the surplus is left untouched.
    std::vector<uint8_t> destination(6, 9);
    EXPECT_EQ(ImageFactory::DeinterleaveChannelsLen(&mono.image), 15u);
    EXPECT_EQ(ImageFactory::DeinterleaveChannelsLen(&dual.image), 4u);
    IImage* result = ImageFactory::DeinterleaveChannelsShallow(destination.data(), destination.size(), &dual.image);
    EXPECT_EQ(result->GetDataSize(), 6u);
    ImageFactory::Destroy(result);
    EXPECT_EQ(destination, (std::vector<uint8_t>{1, 3, 2, 4, 9, 9}));
    const std::string param = " (ImageFactory, `anonymous-namespace'::CheckParam)";
    const struct {
        const char* name;
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {"short destination", [&] { ImageFactory::DeinterleaveChannelsShallow(destination.data(), 3, &dual.image); },
         "AccessException: insufficient buffer (ImageFactoryInternal, PixelFormatContractSelection::createShallow)"},
        {"no destination", [&] { ImageFactory::DeinterleaveChannelsShallow(nullptr, 6, &dual.image); },
         "InvalidArgumentException: Ddata is null (Pellix::ImageFactory::DeinterleaveChannelsShallow)" + param},
        {"no length", [&] { ImageFactory::DeinterleaveChannelsShallow(destination.data(), 0, &dual.image); },
         "InvalidArgumentException: Param is 0 (Pellix::ImageFactory::DeinterleaveChannelsShallow)" + param},
        {"no source", [&] { ImageFactory::DeinterleaveChannelsShallow(destination.data(), 6, nullptr); },
         "InvalidArgumentException: Image is null (Pellix::ImageFactory::DeinterleaveChannelsShallow)" + param},
        {"no source, new image", [&] { ImageFactory::DeinterleaveChannels(nullptr); },
         "InvalidArgumentException: Image is null (Pellix::ImageFactory::DeinterleaveChannels)" + param},
        {"no source, length", [&] { ImageFactory::DeinterleaveChannelsLen(nullptr); },
         "InvalidArgumentException: Image is null (Pellix::ImageFactory::DeinterleaveChannelsLen)" + param},
    };
    for (const auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.message) << c.name;
    // Cleared after the argument cases, because those expect argument errors and not the
    // initialization error. The check that follows is non-fatal, so the flag is set again even
    // when it fails.
    Pellix::ClearSdkInitialized();
    EXPECT_EQ(MessageOf([&] { ImageFactory::DeinterleaveChannels(&dual.image); }),
              "RuntimeException: Pellix SDK never initialized, open system (Pellix::OpenSystem) to initialize "
              "(Pellix::ImageFactory::DeinterleaveChannels) (ImageFactory, `anonymous-namespace'::CheckInit)");
    Pellix::SetSdkInitialized();
}

}  // namespace
