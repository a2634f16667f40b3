/*
 * Separates images whose channels are interleaved sample by sample into planes stacked one above
 * the other. A rule table maps each source format to its result format, geometry and routine; the
 * size and format queries and the handlers all read that table. Every handler ends in
 * Deinterleave, which either splits the source directly or, for packed samples, goes through two
 * temporary images: unpack, split, pack again. Splitting only moves samples, so the result takes
 * as many bytes as the source's pixels.
 */
#include "sdk/pixelops/ImageFactoryDeinterleaveChannels.h"

#include <Pellix/ImageFactory.h>

#include <optional>
#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/RuleLookup.h"
#include "sdk/pixelops/DeinterleaveRoutines.h"
#include "sdk/pixelops/DeinterleaveRules.h"

namespace Pellix {

namespace {

constexpr const char* kFile = "ImageFactoryDeinterleaveChannels";

// The routines: how samples are stored and split. A packed routine unpacks into
// 16-bit words and runs its 16-bit twin.
enum class Routine {
    None,
    Polarized2Ch8,
    Polarized2Ch16,
    Polarized2Ch12p,
    PolarizedAngles8,
    PolarizedStokes8,
    Dual8,
    Dual16,
    Dual10p,
    Dual10Packed,
    Dual12p,
    Dual12Packed,
    Quad8,
    Quad16,
    Quad10p,
    Quad10Packed,
    Quad12p,
    Quad12Packed,
};

struct RoutineSpec {
    const char* name;  // in messages
    // For a packed routine this is the size of the unpacked word, not of the sample in the source.
    unsigned sampleBytes;
    // Also the number of planes in the result.
    unsigned channels;
    unsigned samplesPerPixel;  // per source pixel
    bool stokes;
    // Empty for a direct routine; this alone decides whether Deinterleave uses temporaries.
    std::optional<PackedLayout> packed;
    Routine plain;  // the routine that splits the (unpacked) samples
};

// A direct routine names itself as plain. A packed one names a twin that must have the same
// channels and samplesPerPixel, because the twin's values drive the split while its own drive the
// unpacking.
RoutineSpec SpecOf(Routine r) {
    using R = Routine;
    using P = PackedLayout;
    switch (r) {
        // A polarized pixel carries a sample of every channel, so samplesPerPixel equals channels
        // and the planes keep the source's width.
        case R::Polarized2Ch8:
            return {"implPolarized2Ch8", 1, 2, 2, false, {}, r};
        case R::Polarized2Ch16:
            return {"implPolarized2Ch16", 2, 2, 2, false, {}, r};
        case R::Polarized2Ch12p:
            return {"implPolarized2Ch12p", 2, 2, 2, false, P::Pfnc12p, R::Polarized2Ch16};
        case R::PolarizedAngles8:
            return {"implPolarizedAngles8", 1, 4, 4, false, {}, r};
        case R::PolarizedStokes8:
            return {"implPolarizedStokes8", 1, 4, 4, true, {}, r};
        // In dual and quad formats each pixel is a single sample and neighbours belong to
        // different channels, so the width shrinks instead.
        case R::Dual8:
            return {"implDual8", 1, 2, 1, false, {}, r};
        case R::Dual16:
            return {"implDual16", 2, 2, 1, false, {}, r};
        case R::Dual10p:
            return {"implDual10p", 2, 2, 1, false, P::Pfnc10p, R::Dual16};
        case R::Dual10Packed:
            return {"implDual10Packed", 2, 2, 1, false, P::Gev10Packed, R::Dual16};
        case R::Dual12p:
            return {"implDual12p", 2, 2, 1, false, P::Pfnc12p, R::Dual16};
        case R::Dual12Packed:
            return {"implDual12Packed", 2, 2, 1, false, P::Gev12Packed, R::Dual16};
        case R::Quad8:
            return {"implQuad8", 1, 4, 1, false, {}, r};
        case R::Quad16:
            return {"implQuad16", 2, 4, 1, false, {}, r};
        case R::Quad10p:
            return {"implQuad10p", 2, 4, 1, false, P::Pfnc10p, R::Quad16};
        case R::Quad10Packed:
            return {"implQuad10Packed", 2, 4, 1, false, P::Gev10Packed, R::Quad16};
        case R::Quad12p:
            return {"implQuad12p", 2, 4, 1, false, P::Pfnc12p, R::Quad16};
        case R::Quad12Packed:
            return {"implQuad12Packed", 2, 4, 1, false, P::Gev12Packed, R::Quad16};
        case R::None:
            break;
    }
    return {"implNone", 1, 1, 1, false, {}, R::None};
}

struct Rule {
    uint32_t source;
    uint32_t result;
    uint32_t unpackedSource;
    uint32_t unpackedResult;
    uint32_t widthDivisor;
    uint32_t heightFactor;
    Routine routine;
};

// The values are positional and must follow the order of Rule's fields; two swapped codes would
// still compile.
constexpr Rule kRules[] = {
#define PELLIX_DEINTERLEAVE_RULE(source, result, unpackedSource, unpackedResult, widthDivisor, heightFactor, routine) \
    {PixelFormatCode::source,                                                                                         \
     PixelFormatCode::result,                                                                                         \
     PixelFormatCode::unpackedSource,                                                                                 \
     PixelFormatCode::unpackedResult,                                                                                 \
     widthDivisor,                                                                                                    \
     heightFactor,                                                                                                    \
     Routine::routine},
    PELLIX_DEINTERLEAVE_RULES(PELLIX_DEINTERLEAVE_RULE)
#undef PELLIX_DEINTERLEAVE_RULE
};

const Rule& RuleOf(uint64_t pixelFormat, const char* function) {
    return FindRule(kRules, pixelFormat, kFile, function);
}

// Also raised for buffers that are too small. The line reported is the one in this helper, so the
// routine's name is what tells the callers apart.
[[noreturn]] void InvalidPixelFormat(const char* routine) {
    ThrowOwnCheck(ExceptionClass::OutOfRange, "invalid pixel format", kFile,
                  (std::string("ImageFactoryDeinterleaveChannels::") + routine).c_str(), __LINE__);
}

// A direct routine: both buffers checked against its minimum, then one pass.
void Split(const RoutineSpec& spec, IImage* source, IImage* result, uint64_t resultLength) {
    // A 640 x 480 Dual16 source has 307200 samples and needs 614400 bytes on both sides.
    const uint64_t pixels = source->GetWidth() * source->GetHeight();
    const uint64_t samples = pixels * spec.samplesPerPixel;
    const uint64_t minimum = samples * spec.sampleBytes;
    if (source->GetBufferSize() < minimum || result->GetBufferSize() < minimum) InvalidPixelFormat(spec.name);
    // The planes are spaced by resultLength rather than by the result's buffer size, so a larger
    // destination does not move them.
    SplitPlanes(source->GetData(), source->GetBufferSize(), spec.sampleBytes, spec.channels, samples,
                const_cast<uint8_t*>(result->GetData()), resultLength, spec.stokes);
}

// A temporary of the factory's, destroyed when the routine ends.
struct Temporary {
    IImage* image;
    ~Temporary() { ImageFactory::Destroy(image); }
};

IImage* MakeTemporary(uint64_t width, uint64_t height, uint32_t pixelFormat) {
    // When no length can be worked out for the format, 0 is passed on.
    const uint64_t length = ExpectedImageLength(width, height, pixelFormat).value_or(0);
    return ImageFactory::CreateEmpty(length, width, height, pixelFormat);
}

}  // namespace

ImageFactoryDeinterleaveChannels::ImageFactoryDeinterleaveChannels() = default;

ImageFactoryDeinterleaveChannels::ImageFactoryDeinterleaveChannels(uint8_t* destination, size_t destinationLength)
    : PixelFormatContractSelection(destination, destinationLength) {}

ImageFactoryDeinterleaveChannels::~ImageFactoryDeinterleaveChannels() = default;

const char* ImageFactoryDeinterleaveChannels::AlgorithmName() { return "deinterleave channels"; }

uint64_t ImageFactoryDeinterleaveChannels::Len(IImage* source) {
    // Divides once, after multiplying, because a packed row need not end on a byte: 3 x 2 pixels
    // of 12 bits are 72 bits, 9 bytes, while rounding each row down would give 8.
    return source->GetWidth() * source->GetBitsPerPixel() * source->GetHeight() / 8;
}

uint64_t ImageFactoryDeinterleaveChannels::PixelFormat(IImage* source) {
    return RuleOf(source->GetPixelFormat(), "ImageFactoryDeinterleaveChannels::PixelFormat").result;
}

uint64_t ImageFactoryDeinterleaveChannels::Width(IImage* source) {
    // Together with Height this keeps the sample count: a 640 x 480 dual image becomes 320 x 960,
    // a quad one 160 x 1920. The division drops any remainder.
    return source->GetWidth() /
           RuleOf(source->GetPixelFormat(), "ImageFactoryDeinterleaveChannels::Width").widthDivisor;
}

uint64_t ImageFactoryDeinterleaveChannels::Height(IImage* source) {
    return source->GetHeight() *
           RuleOf(source->GetPixelFormat(), "ImageFactoryDeinterleaveChannels::Height").heightFactor;
}

// The rule comes from pixelFormat, but Width and Height look up the source's own code, so both
// must be the same format.
void ImageFactoryDeinterleaveChannels::Deinterleave(uint32_t pixelFormat, IImage* source, IImage* result) {
    const Rule& rule = RuleOf(pixelFormat, "ImageFactoryDeinterleaveChannels::Deinterleave");
    // Such a rule still answers the format and geometry queries; only the pixel work is refused.
    if (rule.routine == Routine::None) return implNone(source, result);
    const RoutineSpec spec = SpecOf(rule.routine);
    if (!spec.packed) return Split(spec, source, result, Len(source));

    const uint64_t width = source->GetWidth(), height = source->GetHeight();
    const std::optional<uint64_t> packedLength = ExpectedImageLength(width, height, pixelFormat);
    // Checked before anything is allocated. Unpacking would otherwise read the absent bytes as 0
    // and give a wrong image without an error.
    if (!packedLength || source->GetBufferSize() < *packedLength) InvalidPixelFormat(spec.name);
    const Temporary unpackedSource{MakeTemporary(width, height, rule.unpackedSource)};
    const Temporary unpackedResult{MakeTemporary(Width(source), Height(source), rule.unpackedResult)};
    const uint64_t samples = width * height * spec.samplesPerPixel;
    UnpackSamples(*spec.packed, source->GetData(), source->GetBufferSize(), samples,
                  const_cast<uint8_t*>(unpackedSource.image->GetData()), unpackedSource.image->GetBufferSize());
    // The twin checks both temporaries against its own minimum, so a failure here carries its
    // name, such as implDual16 for Dual10p. The whole temporary is divided among the planes.
    Split(SpecOf(spec.plain), unpackedSource.image, unpackedResult.image, unpackedResult.image->GetBufferSize());
    const uint64_t resultSamples = unpackedResult.image->GetWidth() * unpackedResult.image->GetHeight();
    // Packs all planes as one run, so a group may hold the end of one plane and the start of the
    // next. Len(source) bounds the writes, so the result must have at least that many bytes.
    PackSamples(*spec.packed, unpackedResult.image->GetData(), unpackedResult.image->GetBufferSize(), resultSamples,
                const_cast<uint8_t*>(result->GetData()), Len(source));
}

// Each handler passes its own format's constant, so the rule table and not the handler decides
// what is done.
#define PELLIX_DEINTERLEAVE_HANDLER(name)                                               \
    void ImageFactoryDeinterleaveChannels::impl##name(IImage* source, IImage* result) { \
        Deinterleave(PixelFormatCode::name, source, result);                            \
    }
PELLIX_CONTRACT_FORMATS(PELLIX_DEINTERLEAVE_HANDLER)
#undef PELLIX_DEINTERLEAVE_HANDLER

}  // namespace Pellix
