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
    // clang-format off
    const ValueCase cases[] = {
        {"12 to 10 bits drops two bits", Code::Mono12, Code::Mono10, 1, 1, Words({0xFFF}), Words({0x3FF})},
        {"10 to 12 bits adds two zero bits", Code::Mono10, Code::Mono12, 1, 1, Words({0x3FF}), Words({0xFFC})},
        {"Mono16 keeps its top 12 bits", Code::Mono16, Code::Mono12Packed, 2, 1,
         Words({0x1234, 0x1234}), {0x12, 0x33, 0x12}},
        {"and comes back without the low four", Code::Mono12Packed, Code::Mono16, 2, 1,
         {0x12, 0x33, 0x12}, Words({0x1230, 0x1230})},
        {"Mono10 keeps only its low ten bits", Code::Mono10, Code::Mono10p, 4, 1,
         Words({0xFFFF, 0x0155, 0x0200, 0x03FF}), {0xFF, 0x57, 0x05, 0xE0, 0xFF}},
        {"and Mono10p gives them back", Code::Mono10p, Code::Mono10, 4, 1,
         {0xFF, 0x57, 0x05, 0xE0, 0xFF}, Words({0x3FF, 0x155, 0x200, 0x3FF})},
        // An odd count: the last pixel's low bits lie beyond the image's four bytes.
        {"an odd count ends in the last pixel's top byte", Code::Mono12, Code::Mono12Packed, 3, 1,
         Words({0xABC, 0x123, 0x456}), {0xAB, 0x3C, 0x12, 0x45}},
        {"a 10-bit value at the top of every channel", Code::Mono10, Code::RGB16, 1, 1,
         Words({0x0155}), Words({0x5540, 0x5540, 0x5540})},
        {"and the same bytes as BGR16", Code::Mono10, Code::BGR16, 1, 1,
         Words({0x0155}), Words({0x5540, 0x5540, 0x5540})},
        {"the zero bits of a 10Packed middle byte are ignored", Code::Mono10Packed, Code::RGB16, 2, 1,
         {0xFF, 0xFD, 0x80}, Words({0xFF40, 0xFF40, 0xFF40, 0x80C0, 0x80C0, 0x80C0})},
        {"a 12Packed pair", Code::Mono12Packed, Code::RGB16, 2, 1,
         {0xAB, 0x0C, 0x00}, Words({0xABC0, 0xABC0, 0xABC0, 0, 0, 0})},
        // One 12Packed pixel's image holds one byte; its low nibble lies beyond.
        {"a lone 12Packed pixel", Code::Mono12Packed, Code::RGB16, 1, 1,
         {0xAB}, Words({0xAB00, 0xAB00, 0xAB00})},
        {"red weighs 0.299", Code::RGB16, Code::Mono16, 1, 1, Words({65535, 0, 0}), Words({19595})},
        {"red is last in BGR16", Code::BGR16, Code::Mono16, 1, 1, Words({0, 0, 65535}), Words({19595})},
        {"white stays white", Code::RGB16, Code::Mono16, 1, 1, Words({65535, 65535, 65535}), Words({65535})},
        {"the weights together", Code::RGB16, Code::Mono16, 1, 1, Words({1000, 2000, 3000}), Words({1815})},
        {"luma to 10 bits", Code::RGB16, Code::Mono10, 1, 1, Words({65535, 0, 0}), Words({306})},
        {"luma to 12 bits", Code::RGB16, Code::Mono12, 1, 1, Words({65535, 0, 0}), Words({1224})},
        {"bits below the top 12 stay out of the middle byte", Code::RGB16, Code::Mono12Packed, 2, 1,
         Words({0xABC0, 0xABC0, 0xABC0, 0x123F, 0x123F, 0x123F}), {0xAB, 0x3C, 0x12}},
        {"bits below the top 10 stay out of the middle byte", Code::RGB16, Code::Mono10Packed, 2, 1,
         Words({0, 0, 0, 63, 63, 63}), {0, 0, 0}},
        {"likewise from BGR16", Code::BGR16, Code::Mono10Packed, 2, 1, Words({0, 0, 0, 63, 63, 63}), {0, 0, 0}},
    };
    // clang-format on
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
            } else if (t.bgr) {
                // BGR16 is RGB16 with the first and third sample of each pixel exchanged.
                Bytes rgb = Convert(s.code, Code::RGB16, src, w, h, algorithm);
                for (uint64_t i = 0; i < n; ++i) {
                    std::swap(rgb[6 * i], rgb[6 * i + 4]);
                    std::swap(rgb[6 * i + 1], rgb[6 * i + 5]);
                }
                EXPECT_EQ(got, rgb) << label;
            }
        }
    }
    // A 10Packed group's zero bits are ignored: FF FD 80 enters as 0xFF40, 0x80C0.
    EXPECT_EQ(Convert(Code::BayerRG10Packed, Code::RGB16, {0xFF, 0xFD, 0x80, 0xFF, 0xFD, 0x80}, 2, 2),
              Convert(Code::BayerRG16, Code::RGB16, Words({0xFF40, 0x80C0, 0xFF40, 0x80C0}), 2, 2));
    // Bayer8: Mono10Packed and Mono12Packed share one layout.
    const Bytes mosaic = RandomBytes(n, gen);
    EXPECT_EQ(Convert(Code::BayerGB8, Code::Mono10Packed, mosaic, w, h),
              Convert(Code::BayerGB8, Code::Mono12Packed, mosaic, w, h));
    // The order decides where red and blue are, and they weigh apart.
    EXPECT_NE(Convert(Code::BayerRG8, Code::Mono8, mosaic, w, h), Convert(Code::BayerBG8, Code::Mono8, mosaic, w, h));
}

// A uniform mosaic of v gives v at the target's depth (4 v from 10 to 12 bits),
// in every channel of a colour target: every converter, both algorithms,
// border included.
TEST_F(Direct, UniformMosaicsStayUniform) {
    constexpr uint32_t w = 16, h = 16;
    constexpr uint64_t n = uint64_t(w) * h;
    const auto valuesOf = [](unsigned depth) -> std::vector<uint32_t> {
        switch (depth) {
            case 8:
                return {0xA5};
            case 10:
                return {0x155, 0x3FF};
            case 12:
                return {0xABC};
            default:
                return {0xABCD};
        }
    };
    for (const auto& [key, convert] : BayerConverters()) {
        const Format &s = FormatOf(SourceOf(key)), &t = FormatOf(TargetOf(key));
        for (const uint32_t v : valuesOf(s.depth)) {
            const uint32_t out = s.depth == 8 ? v << (t.depth - 8) : LeftAligned(v, s.depth) >> (16 - t.depth);
            const Bytes src = Encode(s, std::vector<uint32_t>(n, v), ImageBytesOf(s, n));
            const Bytes want = Encode(t, std::vector<uint32_t>(n * SamplesPerPixel(t), out), ImageBytesOf(t, n));
            for (const int algorithm : {BayerCfaInterpolation, BayerAdaptiveHomogeneity})
                EXPECT_EQ(Convert(s.code, t.code, src, w, h, algorithm), want)
                    << ConverterNameOf(s.name, t.name) << " of " << v << ", algorithm " << algorithm;
        }
    }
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
    // clang-format off
    const ScratchCase cases[] = {
        {Code::BayerRG8, Code::Mono8, {}},            {Code::BayerGR8, Code::Mono12p, {1}},
        {Code::BayerRG16, Code::Mono16, {6}},         {Code::BayerBG12p, Code::Mono16, {2, 6}},
        {Code::BayerGB16, Code::Mono10, {6, 2}},      {Code::BayerRG10, Code::Mono12, {2, 6, 2}},
        {Code::BayerGR12Packed, Code::Mono12Packed, {2, 6, 2}},
        {Code::BayerRG16, Code::RGB16, {}},           {Code::BayerBG16, Code::BGR16, {6}},
        {Code::BayerRG12, Code::RGB16, {2}},          {Code::BayerRG12p, Code::BGR16, {2, 6}},
        {Code::Mono10, Code::Mono12p, {2}},           {Code::Mono16, Code::Mono12p, {}},
        {Code::Mono10Packed, Code::Mono16, {}},
        {Code::Mono16, Code::RGB16, {}},              {Code::RGB16, Code::Mono16, {}},
        {Code::Mono16, Code::BGR16, {6}},             {Code::BGR16, Code::Mono16, {6}},
        {Code::Mono10p, Code::RGB16, {2}},            {Code::Mono12, Code::BGR16, {2, 6}},
        {Code::RGB16, Code::Mono10Packed, {2}},       {Code::BGR16, Code::Mono12p, {6, 2}},
    };
    // clang-format on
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
