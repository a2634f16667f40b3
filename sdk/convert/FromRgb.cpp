// Three-channel sources to BGRa8: the channels at 8 bits (in the first scratch
// buffer unless they are 8-bit already), then reordered into B, G, R, 0. The
// 16-bit ones are reordered first, at 16 bits, and scaled into the destination.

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

// Destination channel order taking R, G, B or B, G, R to B, G, R.
struct Order {
    int first, third;
};
constexpr Order kFromRgb{2, 0}, kFromBgr{0, 2};

bool ToBgra(const uint8_t* three, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ConvertChannels8(three, 3, dst, 4, PrimitiveSize(width), PrimitiveSize(height), o.first, 1, o.third);
}

// The 8-bit samples in the first scratch buffer (3 bytes a pixel), filled by
// `reduce` over the run of 3 x width x height samples.
template <typename Reduce>
bool ViaSamples(uint8_t* dst, uint32_t width, uint32_t height, Order o, Reduce reduce) {
    RunShape run;
    if (!ShapeOf(width, height, 3, &run)) return false;
    ScratchLock lock;
    uint8_t* samples = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    reduce(samples, run);
    return ToBgra(samples, dst, width, height, o);
}

bool From12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), 36);
    return ViaSamples(dst, width, height, o,
                      [&](uint8_t* s, RunShape run) { Unpack12pTo8(src, bytes, s, run.width, run.height); });
}

bool From12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ViaSamples(dst, width, height, o, [&](uint8_t* s, RunShape run) {
        Narrow12To8(reinterpret_cast<const uint16_t*>(src), s, run.width, run.height);
    });
}

bool From24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ViaSamples(dst, width, height, o,
                      [&](uint8_t* s, RunShape) { TakeByte(src, 3, 2, s, 3 * PixelCount(width, height)); });
}

// 16-bit B, G, R, 0 in the first scratch buffer (8 bytes a pixel), then scaled.
bool From16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* wide = lock.Grow(0, ScratchNeed(width, height, 64), ScratchFill::Zeroed);
    return ConvertChannels16(src, 6, wide, 8, w, h, o.first, 1, o.third) &&
           imageprim::Scale16To8(reinterpret_cast<const uint16_t*>(wide), dst, w, h, 4) == imageprim::kOk;
}

}  // namespace

void fromRGB8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ToBgra(src, dst, width, height, kFromRgb), "fromRGB8");
}
void fromBGR8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ToBgra(src, dst, width, height, kFromBgr), "fromBGR8");
}
void fromRGB12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From12p(src, dst, width, height, kFromRgb), "fromRGB12p");
}
void fromBGR12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From12p(src, dst, width, height, kFromBgr), "fromBGR12p");
}
void fromRGB12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From12(src, dst, width, height, kFromRgb), "fromRGB12");
}
void fromBGR12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From12(src, dst, width, height, kFromBgr), "fromBGR12");
}
void fromRGB16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From16(src, dst, width, height, kFromRgb), "fromRGB16");
}
void fromBGR16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From16(src, dst, width, height, kFromBgr), "fromBGR16");
}
void fromRGB24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From24(src, dst, width, height, kFromRgb), "fromRGB24");
}
void fromBGR24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(From24(src, dst, width, height, kFromBgr), "fromBGR24");
}

}  // namespace Pellix::Conversion
