// The direct converters of Bayer mosaics: the demosaic needs the whole mosaic,
// so every intermediate is a whole image in its own scratch buffer, which the
// step that makes it writes in full.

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

struct Image {
    uint32_t width, height;
    int w, h;  // as the primitives take them
    uint64_t n;
};
Image ImageOf(uint32_t width, uint32_t height) {
    return {width, height, PrimitiveSize(width), PrimitiveSize(height), PixelCount(width, height)};
}

// The next scratch buffer, zeroed, for a whole image of `bitsPerPixel`.
uint8_t* Next(ScratchSequence& scratch, const Image& im, unsigned bitsPerPixel) {
    return scratch.Next(ScratchNeed(im.width, im.height, bitsPerPixel), ScratchFill::CallerWritesAll);
}

// CFA interpolation gives the gray value in one pass, the same bytes as the RGB8
// image and its gray value one after the other.
bool FromMosaic8(SampleCoding target, BayerGrid grid, bool ahd, const uint8_t* src, uint8_t* dst, const Image& im) {
    ScratchSequence scratch(ahd || target != SampleCoding::k8);
    uint8_t* rgb = ahd ? Next(scratch, im, 24) : nullptr;
    if (ahd && !DemosaicAhd8(src, rgb, im.w, im.h, grid)) return false;
    const auto gray = [&](uint8_t* out) {
        return ahd ? Ok(imageprim::ColorToGray8(rgb, 3, imageprim::ColorOrder::Rgb, out, im.w, im.h))
                   : DemosaicCfa8ToGray(src, out, im.w, im.h, grid);
    };
    if (target == SampleCoding::k8) return gray(dst);
    uint8_t* g = Next(scratch, im, 8);
    if (!gray(g)) return false;
    NarrowRun8(target, g, dst, ImageBytes(im.n, WireBits(target)), 0, im.width, im.height);
    return true;
}

bool FromMosaic16(SampleCoding source, SampleCoding target, BayerGrid grid, bool ahd, const uint8_t* src, uint8_t* dst,
                  const Image& im) {
    const bool widen = source != SampleCoding::k16;
    const bool straight = target == SampleCoding::kRgb16;  // the demosaic writes the destination
    ScratchSequence scratch(widen || !straight);
    const uint16_t* mosaic = Words(src);
    if (widen) {
        uint16_t* samples = Words(Next(scratch, im, 16));
        const uint64_t bytes = ImageBytes(im.n, WireBits(source));
        ForEachStrip(im.n, [&](uint64_t first, uint64_t pixels) {
            WidenRun(source, src, bytes, first, uint32_t(pixels), 1, samples + first);
            return true;
        });
        mosaic = samples;
    }
    uint16_t* rgb = straight ? Words(dst) : Words(Next(scratch, im, 48));
    if (!(ahd ? DemosaicAhd16 : DemosaicCfa16)(mosaic, rgb, im.w, im.h, grid)) return false;
    switch (target) {
        case SampleCoding::kRgb16:
            return true;
        case SampleCoding::kBgr16:
            return ConvertChannels16(reinterpret_cast<const uint8_t*>(rgb), 6, dst, 6, im.w, im.h, 2, 1, 0);
        case SampleCoding::k16:
            return Ok(imageprim::RgbToGray16(rgb, Words(dst), im.w, im.h));
        default:
            break;
    }
    uint16_t* gray = Words(Next(scratch, im, 16));
    if (!Ok(imageprim::RgbToGray16(rgb, gray, im.w, im.h))) return false;
    NarrowRun(target, gray, dst, ImageBytes(im.n, WireBits(target)), 0, im.width, im.height);
    return true;
}

}  // namespace

void ConvertBayerDirect(SampleCoding source, SampleCoding target, BayerGrid grid, const char* name, const uint8_t* src,
                        uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm) {
    const bool ahd = algorithm == BayerAdaptiveHomogeneity;
    const Image im = ImageOf(width, height);
    const bool ok = source == SampleCoding::k8 ? FromMosaic8(target, grid, ahd, src, dst, im)
                                               : FromMosaic16(source, target, grid, ahd, src, dst, im);
    CheckConversion(ok, name, __LINE__);
}

}  // namespace Pellix::Conversion
