// BGRa8 to the luma/chroma targets with BT.601 studio range: 4:2:2 straight into
// the destination, 4:1:1 through 4:2:2 in scratch, 4:4:4 through R G B and packed
// Y Cb Cr in scratch. The 16- and 24-bit wrappers widen the 8-bit result.

#include <cstring>
#include <vector>

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/ImagePrimitives.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/convert/Yuv411Repack.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

using imageprim::Ycbcr422Order;
using Repack411 = void (*)(const uint8_t*, uint8_t*, uint64_t, uint32_t, uint32_t);

// 4:2:2 of the image, one pixel more for an odd count (the lone pixel's own pair),
// in the first scratch buffer, then folded into 4:1:1 inside the target's length.
bool To411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Repack411 repack, Ycbcr422Order order) {
    const uint64_t count = PixelCount(width, height), spread = count + count % 2;
    RunShape run;
    if (!ShapeOfCount(spread, &run)) return false;
    ScratchLock lock;
    uint8_t* pairs = lock.Grow(0, 2 * spread, ScratchFill::Zeroed);
    if (!BgraToYcbcr422(src, pairs, order, count, true)) return false;
    repack(pairs, dst, ImageBytes(count, 12), run.width, run.height);
    return true;
}

// Each of `samples` 8-bit samples as the top byte of a `stride`-byte sample, and
// the bytes of the target beyond the last whole sample 0.
void Widen(const uint8_t* narrow, uint64_t samples, uint8_t* dst, uint64_t dstBytes, unsigned stride) {
    PlaceByte(narrow, dst, stride, stride - 1, samples);
    if (dstBytes > samples * stride) std::memset(dst + samples * stride, 0, size_t(dstBytes - samples * stride));
}

// The 8-bit image of `narrowBytes` bytes in an array of the call's own, then widened
// into a target of `dstBits` a pixel.
void ToWide(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, unsigned narrowBits, unsigned dstBits,
            unsigned stride, void (*convert)(const uint8_t*, uint8_t*, uint32_t, uint32_t)) {
    const uint64_t count = PixelCount(width, height), samples = ImageBytes(count, narrowBits);
    std::vector<uint8_t> narrow(samples, 0);
    convert(src, narrow.data(), width, height);
    Widen(narrow.data(), samples, dst, ImageBytes(count, dstBits), stride);
}

// 4:2:2 in the first scratch buffer (toUYV422 uses none itself), then widened.
void ToWide422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, unsigned stride) {
    const uint64_t count = PixelCount(width, height);
    ScratchLock lock;
    uint8_t* narrow = lock.Grow(0, 2 * count, ScratchFill::Zeroed);
    toUYV422(src, narrow, width, height);
    Widen(narrow, 2 * count, dst, ImageBytes(count, 16 * stride), stride);
}

}  // namespace

void toUYV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(BgraToYcbcr422(src, dst, Ycbcr422Order::ChromaFirst, PixelCount(width, height), false),
                            "toUYV422");
}
void toYUV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(BgraToYcbcr422(src, dst, Ycbcr422Order::LumaFirst, PixelCount(width, height), false),
                            "toYUV422");
}
void toUYV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To411(src, dst, width, height, UyvyToUyyvyy411, Ycbcr422Order::ChromaFirst), "toUYV411");
}
void toYUV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To411(src, dst, width, height, YuyvToYyuyyv411, Ycbcr422Order::LumaFirst), "toYUV411");
}

void toUYV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* rgb = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(ConvertChannels8(src, 4, rgb, 3, w, h, 2, 1, 0), "toUYV444");
    uint8_t* yuv = lock.Grow(1, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(imageprim::RgbToYcbcr(rgb, yuv, w, h) == imageprim::kOk, "toUYV444");
    PELLIX_CONVERSION_CHECK(ConvertChannels8(yuv, 3, dst, 3, w, h, 1, 0, 2), "toUYV444");
}

void toYUV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* rgb = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(ConvertChannels8(src, 4, rgb, 3, w, h, 2, 1, 0), "toYUV444");
    PELLIX_CONVERSION_CHECK(imageprim::RgbToYcbcr(rgb, dst, w, h) == imageprim::kOk, "toYUV444");
}

void toUYV411_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide(src, dst, width, height, 12, 24, 2, toUYV411);
}
void toUYV411_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide(src, dst, width, height, 12, 36, 3, toUYV411);
}
void toUYV422_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide422(src, dst, width, height, 2);
}
void toUYV422_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide422(src, dst, width, height, 3);
}
void toUYV444_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide(src, dst, width, height, 24, 48, 2, toUYV444);
}
void toUYV444_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ToWide(src, dst, width, height, 24, 72, 3, toUYV444);
}

}  // namespace Pellix::Conversion
