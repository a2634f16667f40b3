// The direct converters' worked values, the relations between members of a
// family (which hold on the whole image, border included), their refusals with
// each converter's own name, and their use of the scratch buffers.

#include <gtest/gtest.h>

#include <random>

#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/convert/direct_reference.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix::Conversion {
namespace {

using namespace reference;
namespace Code = PixelFormatCode;
using Direct = scratch_testing::CountingScratch;
using scratch_testing::g_allocations;
using Bytes = std::vector<uint8_t>;

Bytes Words(std::initializer_list<uint16_t> words) {
    Bytes out;
    for (uint16_t w : words) out.insert(out.end(), {uint8_t(w), uint8_t(w >> 8)});
    return out;
}

// Runs the pair's converter (from whichever map holds it) on `src`; the
// destination holds the target image's bytes between guards.
Bytes Convert(uint32_t source, uint32_t target, const Bytes& src, uint32_t width, uint32_t height,
              int algorithm = BayerCfaInterpolation) {
    const uint64_t n = uint64_t(width) * height;
    Guarded dst(ImageBytesOf(FormatOf(target), n));
    const ConverterKey key = MakeConverterKey(source, target);
    if (FormatOf(source).family == Family::Bayer)
        BayerConverters().at(key)(src.data(), dst.data(), width, height, _EBayerAlgorithm(algorithm));
    else
        MonoConverters().at(key)(src.data(), dst.data(), width, height);
    EXPECT_TRUE(dst.GuardsIntact()) << source << " " << target;
    return Bytes(dst.data(), dst.data() + dst.size);
}

struct ValueCase {
    const char* what;
    uint32_t source, target, width, height;
    Bytes src, want;
};

TEST_F(Direct, WorkedValues) {
    const ValueCase cases[] = {
        {"12 to 10 bits drops two bits", Code::Mono12, Code::Mono10, 1, 1, Words({0xFFF}), Words({0x3FF})},
        {"10 to 12 bits adds two zero bits", Code::Mono10, Code::Mono12, 1, 1, Words({0x3FF}), Words({0xFFC})},
        {"Mono16 keeps its top 12 bits",
         Code::Mono16,
         Code::Mono12Packed,
         2,
         1,
         Words({0x1234, 0x1234}),
         {0x12, 0x33, 0x12}},
        {"and comes back without the low four",
         Code::Mono12Packed,
         Code::Mono16,
         2,
         1,
         {0x12, 0x33, 0x12},
         Words({0x1230, 0x1230})},
        {"Mono10 keeps only its low ten bits",
         Code::Mono10,
         Code::Mono10p,
         4,
         1,
         Words({0xFFFF, 0x0155, 0x0200, 0x03FF}),
         {0xFF, 0x57, 0x05, 0xE0, 0xFF}},
        {"and Mono10p gives them back",
         Code::Mono10p,
         Code::Mono10,
         4,
         1,
         {0xFF, 0x57, 0x05, 0xE0, 0xFF},
         Words({0x3FF, 0x155, 0x200, 0x3FF})},
        // An odd count: the last pixel's low bits lie beyond the image's four bytes.
        {"an odd count ends in the last pixel's top byte",
         Code::Mono12,
         Code::Mono12Packed,
         3,
         1,
         Words({0xABC, 0x123, 0x456}),
         {0xAB, 0x3C, 0x12, 0x45}},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(Convert(c.source, c.target, c.src, c.width, c.height), c.want) << c.what;
}

// The same order's 16-bit mosaic.
uint32_t Deep(const Format& s) {
    for (const Format& f : AllFormats())
        if (f.family == Family::Bayer && f.depth == 16 && f.grid == s.grid) return f.code;
    return 0;
}

Bytes LeftAlignedWords(const std::vector<uint32_t>& values, unsigned depth) {
    Bytes out;
    for (uint32_t v : values) {
        const uint32_t l = LeftAligned(v, depth);
        out.insert(out.end(), {uint8_t(l), uint8_t(l >> 8)});
    }
    return out;
}

// v << shift, or v >> -shift.
std::vector<uint32_t> Shifted(std::vector<uint32_t> values, int shift) {
    for (uint32_t& v : values) v = shift >= 0 ? v << shift : v >> -shift;
    return values;
}

// The results of one mosaic at every target relate as the targets' depths do,
// and a 10- or 12-bit mosaic gives what the 16-bit one of its left-aligned
// samples gives. On a mosaic with an odd pixel count, both algorithms, the
// border included.
TEST_F(Direct, FamilyMembersAgreeOnTheWholeImage) {
    std::mt19937 gen(6);
    constexpr uint32_t w = 9, h = 7;
    constexpr uint64_t n = uint64_t(w) * h;
    const Format &mono8 = FormatOf(Code::Mono8), &mono16 = FormatOf(Code::Mono16);
    for (const int algorithm : {BayerCfaInterpolation, BayerAdaptiveHomogeneity}) {
        for (const auto& [key, convert] : BayerConverters()) {
            const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
            const std::string label = ConverterNameOf(s.name, t.name) + " algorithm " + std::to_string(algorithm);
            const Bytes src = RandomBytes(ImageBytesOf(s, n), gen);
            const Bytes got = Convert(s.code, t.code, src, w, h, algorithm);
            if (s.depth == 8) {
                const std::vector<uint32_t> gray = Decode(mono8, Convert(s.code, Code::Mono8, src, w, h, algorithm), n);
                EXPECT_EQ(got, Encode(t, Shifted(gray, int(t.depth) - 8), got.size())) << label;
            } else if (s.depth < 16) {
                const Bytes words = LeftAlignedWords(Decode(s, src, n), s.depth);
                EXPECT_EQ(got, Convert(Deep(s), t.code, words, w, h, algorithm)) << label << " against 16 bits";
            } else if (t.family == Family::Mono && t.depth < 16) {
                const std::vector<uint32_t> gray =
                    Decode(mono16, Convert(s.code, Code::Mono16, src, w, h, algorithm), n);
                EXPECT_EQ(got, Encode(t, Shifted(gray, int(t.depth) - 16), got.size())) << label;
            }
        }
    }
    // Bayer8: Mono10Packed and Mono12Packed share one layout.
    const Bytes mosaic = RandomBytes(n, gen);
    EXPECT_EQ(Convert(Code::BayerGB8, Code::Mono10Packed, mosaic, w, h),
              Convert(Code::BayerGB8, Code::Mono12Packed, mosaic, w, h));
    // The order decides where red and blue are, and they weigh apart.
    EXPECT_NE(Convert(Code::BayerRG8, Code::Mono8, mosaic, w, h), Convert(Code::BayerBG8, Code::Mono8, mosaic, w, h));
}

// The message of a pair's conversion error. The converters that carry a 10- or
// 12-bit mosaic into 10- or 12-bit mono, and those to or from 16-bit colour, name
// themselves plainly; the others behind the unnamed-namespace prefix.
std::string ConversionErrorOf(const Format& s, const Format& t) {
    const bool plain = s.family == Family::Colour || t.family == Family::Colour ||
                       (s.family == Family::Bayer && s.depth > 8 && s.depth < 16 && t.depth < 16);
    return std::string("RuntimeException: Conversion error (ImageFactoryConvert, ") +
           (plain ? "" : "`anonymous-namespace'::") + ConverterNameOf(s.name, t.name) + ")";
}

// The message a call raises, or "no exception".
template <typename Call>
std::string Refusal(Call call) {
    try {
        call();
    } catch (const GenICam::RuntimeException& e) {
        return e.what();
    }
    return "no exception";
}

// A mosaic one pixel wide or high, and one without pixels (whose source is never
// read: it is null here), is refused with the converter's own name, the
// destination untouched and the scratch lock free; the next conversion works.
TEST_F(Direct, BayerRefusalsNameTheConverter) {
    std::mt19937 gen(8);
    for (const auto& [key, convert] : BayerConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        const std::string want = ConversionErrorOf(s, t);
        for (const Size size : {Size{1, 8}, Size{8, 1}}) {
            const Bytes src = RandomBytes(ImageBytesOf(s, 8), gen);
            Guarded dst(ImageBytesOf(t, 8), 0x3C);
            EXPECT_EQ(Refusal([&] { convert(src.data(), dst.data(), size.width, size.height, BayerCfaInterpolation); }),
                      want);
            EXPECT_EQ(dst.bytes, Guarded(ImageBytesOf(t, 8), 0x3C).bytes) << want << " wrote its destination";
            EXPECT_TRUE(scratch_testing::ScratchMutexFree()) << want;
        }
        const Bytes src = RandomBytes(ImageBytesOf(s, 16), gen);
        Guarded dst(ImageBytesOf(t, 16));
        EXPECT_EQ(Refusal([&] { convert(src.data(), dst.data(), 4, 4, BayerAdaptiveHomogeneity); }), want)
            << "homogeneity-directed demosaicing takes at least 5 x 5";
        EXPECT_EQ(Refusal([&] { convert(src.data(), dst.data(), 4, 4, BayerCfaInterpolation); }), "no exception");
        for (const Size empty : {Size{0, 5}, Size{5, 0}})
            EXPECT_EQ(Refusal([&] { convert(nullptr, dst.data(), empty.width, empty.height, BayerCfaInterpolation); }),
                      want);
        EXPECT_TRUE(scratch_testing::ScratchMutexFree()) << want;
    }
}

// The converters to and from 16-bit colour refuse an image without pixels,
// reading no source byte; the repackers convert nothing.
TEST_F(Direct, MonoRefusalsNameTheConverter) {
    uint8_t dst[8] = {};
    for (const auto& [key, convert] : MonoConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        const bool colour = s.family == Family::Colour || t.family == Family::Colour;
        for (const Size empty : {Size{0, 3}, Size{3, 0}})
            EXPECT_EQ(Refusal([&] { convert(nullptr, dst, empty.width, empty.height); }),
                      colour ? ConversionErrorOf(s, t) : "no exception");
        EXPECT_TRUE(scratch_testing::ScratchMutexFree());
    }
}

// The scratch buffers each shape takes, in units of n bytes: grown to exactly
// that at the first image, reused for a smaller one, grown again for a larger.
struct ScratchCase {
    uint32_t source, target;
    std::vector<uint64_t> perPixel;
};

TEST_F(Direct, ScratchBuffersFollowTheShapes) {
    const ScratchCase cases[] = {
        {Code::BayerRG8, Code::Mono8, {3}},      {Code::BayerGR8, Code::Mono12p, {3, 1}},
        {Code::BayerRG16, Code::Mono16, {6}},    {Code::BayerBG12p, Code::Mono16, {2, 6}},
        {Code::BayerGB16, Code::Mono10, {6, 2}}, {Code::Mono10, Code::Mono12p, {2}},
        {Code::Mono16, Code::Mono12p, {}},       {Code::Mono10Packed, Code::Mono16, {}},
    };
    const Size sizes[] = {{16, 9}, {8, 5}, {32, 17}};
    for (const ScratchCase& c : cases) {
        const Format &s = FormatOf(c.source), &t = FormatOf(c.target);
        ClearSdkInitialized();
        SetSdkInitialized();
        std::vector<uint64_t> want;
        for (const Size size : sizes) {
            const uint64_t n = uint64_t(size.width) * size.height;
            g_allocations.clear();
            Convert(c.source, c.target, Bytes(ImageBytesOf(s, n), 0x11), size.width, size.height);
            if (size.width == 8) {
                EXPECT_TRUE(g_allocations.empty()) << ConverterNameOf(s.name, t.name) << " on a smaller image";
                continue;
            }
            want.clear();
            for (uint64_t k : c.perPixel) want.push_back(k * n);
            EXPECT_EQ(g_allocations, want) << ConverterNameOf(s.name, t.name) << " " << size.width;
        }
    }
}

}  // namespace
}  // namespace Pellix::Conversion
