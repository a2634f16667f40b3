// Bayer mosaics to BGRa8: the mosaic at 8 bits, then demosaiced. CFA interpolation
// writes B, G, R, 0 in one pass; the homogeneity-directed demosaic writes R, G, B
// into scratch (the first buffer for an 8-bit mosaic, which is demosaiced straight
// from the source; the second for a deeper one, reduced into the first), reordered
// to B, G, R, 0.

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/ImagePrimitives.h"
#include "sdk/convert/DepthShift.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

// CFA interpolation writes B, G, R, 0 straight into the destination; the
// homogeneity-directed demosaic writes R, G, B into scratch buffer `rgbIndex`,
// which is then reordered.
bool DemosaicToBgra(const uint8_t* mosaic, uint8_t* dst, uint32_t width, uint32_t height, bool ahd, BayerGrid grid,
                    ScratchLock& lock, int rgbIndex) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    if (!ahd) return DemosaicCfa8ToBgra(mosaic, dst, w, h, grid);
    uint8_t* rgb = lock.Grow(rgbIndex, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    return DemosaicAhd8(mosaic, rgb, w, h, grid) && ConvertChannels8(rgb, 3, dst, 4, w, h, 2, 1, 0);
}

// A deeper mosaic: `reduce` writes its 8-bit form, every byte of it, into the
// first scratch buffer.
template <typename Reduce>
bool Deep(uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm, BayerGrid grid, Reduce reduce) {
    ScratchLock lock;
    uint8_t* mosaic = lock.Grow(0, ScratchNeed(width, height, 8), ScratchFill::CallerWritesAll);
    if (!reduce(mosaic)) return false;
    return DemosaicToBgra(mosaic, dst, width, height, algorithm == BayerAdaptiveHomogeneity, grid, lock, 1);
}

const uint16_t* Words(const uint8_t* src) { return reinterpret_cast<const uint16_t*>(src); }

// The reductions, one per source depth, as the gray sources use them.
auto Narrowed10(const uint8_t* src, uint32_t width, uint32_t height) {
    return [=](uint8_t* m) { return Narrow10To8(Words(src), m, width, height), true; };
}
auto Narrowed12(const uint8_t* src, uint32_t width, uint32_t height) {
    return [=](uint8_t* m) { return Narrow12To8(Words(src), m, width, height), true; };
}
template <void (*Unpack)(const uint8_t*, uint64_t, uint8_t*, uint32_t, uint32_t)>
auto Unpacked(const uint8_t* src, unsigned bits, uint32_t width, uint32_t height) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), bits);
    return [=](uint8_t* m) { return Unpack(src, bytes, m, width, height), true; };
}

}  // namespace

void fromBayer8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                BayerGrid grid) {
    if (algorithm != BayerCfaInterpolation && algorithm != BayerAdaptiveHomogeneity)
        ThrowConversionError(PELLIX_ANONYMOUS_FUNCTION("fromBayer8"), __LINE__, "Conversion error, unknown algorithm");
    ScratchLock lock;
    PELLIX_CONVERSION_CHECK(
        DemosaicToBgra(src, dst, width, height, algorithm == BayerAdaptiveHomogeneity, grid, lock, 0), "fromBayer8");
}

void fromBayer10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, Narrowed10(src, width, height)), "fromBayer10");
}

void fromBayer10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                  BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, Unpacked<Unpack10pTo8>(src, 10, width, height)),
                            "fromBayer10p");
}

void fromBayer10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                       BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(
        Deep(dst, width, height, algorithm, grid, Unpacked<Unpack10PackedTo8>(src, 12, width, height)),
        "fromBayer10Packed");
}

void fromBayer12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, Narrowed12(src, width, height)), "fromBayer12");
}

void fromBayer12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                  BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, Unpacked<Unpack12pTo8>(src, 12, width, height)),
                            "fromBayer12p");
}

void fromBayer12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                       BayerGrid grid) {
    PELLIX_CONVERSION_CHECK(
        Deep(dst, width, height, algorithm, grid, Unpacked<Unpack12PackedTo8>(src, 12, width, height)),
        "fromBayer12Packed");
}

void fromBayer16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid) {
    // A warning of the scaling still gives its result.
    const auto scaled = [=](uint8_t* m) {
        return imageprim::Scale16To8(Words(src), m, PrimitiveSize(width), PrimitiveSize(height), 1) >= 0;
    };
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, scaled), "fromBayer16");
}

void fromBayer24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid) {
    const auto top = [=](uint8_t* m) { return TakeByte(src, 3, 2, m, PixelCount(width, height)), true; };
    PELLIX_CONVERSION_CHECK(Deep(dst, width, height, algorithm, grid, top), "fromBayer24");
}

}  // namespace Pellix::Conversion
