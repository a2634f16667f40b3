// The direct converters of mono and 16-bit colour sources. Every step works on
// one sample or pixel at a time, so the steps go strip by strip over the image,
// the intermediate of a strip in the head of its scratch buffer, read back while
// it is still in the cache; each strip's steps write every scratch byte they read.

#include "imageprim/channels.h"
#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/DirectConverters.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/ScratchSequence.h"

namespace Pellix::Conversion {
namespace {

bool Ok(imageprim::Status status) { return status == imageprim::kOk; }
const uint16_t* Words(const uint8_t* bytes) { return reinterpret_cast<const uint16_t*>(bytes); }
uint16_t* Words(uint8_t* bytes) { return reinterpret_cast<uint16_t*>(bytes); }
uint8_t* Bytes(uint16_t* words) { return reinterpret_cast<uint8_t*>(words); }

// Red and blue exchanged over a run of 16-bit colour pixels.
bool Reorder(const uint8_t* src, uint8_t* dst, uint64_t pixels) {
    return ConvertChannels16(src, 6, dst, 6, PrimitiveSize(pixels), 1, 2, 1, 0);
}

// The next scratch buffer as 16-bit words; each strip writes what it reads back.
uint16_t* NextWords(ScratchSequence& scratch, uint64_t bytes) {
    return Words(scratch.Next(bytes, ScratchFill::CallerWritesAll));
}

void Repack(SampleCoding source, SampleCoding target, const uint8_t* src, uint8_t* dst, uint32_t width,
            uint32_t height) {
    const uint64_t n = PixelCount(width, height);
    const uint64_t srcBytes = ImageBytes(n, WireBits(source)), dstBytes = ImageBytes(n, WireBits(target));
    if (source == SampleCoding::k16) return NarrowRun(target, Words(src), dst, dstBytes, 0, width, height);
    if (target == SampleCoding::k16) return WidenRun(source, src, srcBytes, 0, width, height, Words(dst));
    ScratchSequence scratch(true);
    uint16_t* samples = NextWords(scratch, ScratchNeed(width, height, 16));
    ForEachStrip(n, [&](uint64_t first, uint64_t pixels) {
        WidenRun(source, src, srcBytes, first, uint32_t(pixels), 1, samples);
        NarrowRun(target, samples, dst, dstBytes, first, uint32_t(pixels), 1);
        return true;
    });
}

bool MonoToColour(SampleCoding source, SampleCoding target, const uint8_t* src, uint8_t* dst, uint32_t width,
                  uint32_t height) {
    const uint64_t n = PixelCount(width, height), srcBytes = ImageBytes(n, WireBits(source));
    const bool widen = source != SampleCoding::k16, reorder = target == SampleCoding::kBgr16;
    ScratchSequence scratch(widen || reorder);
    uint16_t* samples = widen ? NextWords(scratch, ScratchNeed(width, height, 16)) : nullptr;
    uint16_t* rgb = reorder ? NextWords(scratch, ScratchNeed(width, height, 48)) : nullptr;
    return ForEachStrip(n, [&](uint64_t first, uint64_t pixels) {
        const uint16_t* gray = Words(src) + first;
        if (widen) {
            WidenRun(source, src, srcBytes, first, uint32_t(pixels), 1, samples);
            gray = samples;
        }
        uint8_t* out = dst + 6 * first;
        if (!Ok(imageprim::GrayToRgb16(gray, reorder ? rgb : Words(out), PrimitiveSize(pixels), 1))) return false;
        return !reorder || Reorder(Bytes(rgb), out, pixels);
    });
}

bool ColourToMono(SampleCoding source, SampleCoding target, const uint8_t* src, uint8_t* dst, uint32_t width,
                  uint32_t height) {
    const uint64_t n = PixelCount(width, height), dstBytes = ImageBytes(n, WireBits(target));
    const bool reorder = source == SampleCoding::kBgr16, narrow = target != SampleCoding::k16;
    ScratchSequence scratch(reorder || narrow);
    uint16_t* rgb = reorder ? NextWords(scratch, ScratchNeed(width, height, 48)) : nullptr;
    uint16_t* gray = narrow ? NextWords(scratch, ScratchNeed(width, height, 16)) : nullptr;
    return ForEachStrip(n, [&](uint64_t first, uint64_t pixels) {
        const uint16_t* colour = Words(src) + 3 * first;
        if (reorder) {
            if (!Reorder(src + 6 * first, Bytes(rgb), pixels)) return false;
            colour = rgb;
        }
        if (!Ok(imageprim::RgbToGray16(colour, narrow ? gray : Words(dst) + first, PrimitiveSize(pixels), 1)))
            return false;
        if (narrow) NarrowRun(target, gray, dst, dstBytes, first, uint32_t(pixels), 1);
        return true;
    });
}

}  // namespace

void ConvertMonoDirect(SampleCoding source, SampleCoding target, const char* name, const uint8_t* src, uint8_t* dst,
                       uint32_t width, uint32_t height) {
    if (IsColour(target)) return CheckConversion(MonoToColour(source, target, src, dst, width, height), name, __LINE__);
    if (IsColour(source)) return CheckConversion(ColourToMono(source, target, src, dst, width, height), name, __LINE__);
    Repack(source, target, src, dst, width, height);
}

}  // namespace Pellix::Conversion
