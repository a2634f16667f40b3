// Luma/chroma sources to BGRa8 with BT.601 studio range. 4:1:1 is spread to 4:2:2
// in scratch first; 4:4:4 goes through packed Y Cb Cr and R G B in scratch. The
// 16- and 24-bit wrappers run the 8-bit converter on the samples' top bytes.

#include <vector>

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/ImagePrimitives.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/Yuv411Repack.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

using imageprim::Ycbcr422Order;
using Repack411 = void (*)(const uint8_t*, uint64_t, uint8_t*, uint32_t, uint32_t);

// 4:1:1 through 4:2:2 in scratch buffer `index`. An odd count spreads one pixel
// more, so the lone last pixel keeps its group's chroma.
bool From411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, ScratchLock& lock, int index,
             Repack411 repack, Ycbcr422Order order) {
    const uint64_t count = PixelCount(width, height), spread = count + count % 2;
    RunShape run;
    if (!ShapeOfCount(spread, &run)) return false;
    uint8_t* pairs = lock.Grow(index, 2 * spread, ScratchFill::Zeroed);
    repack(src, ImageBytes(count, 12), pairs, run.width, run.height);
    return Ycbcr422ToBgra(pairs, 2 * spread, order, dst, count);
}

// 4:1:1 chroma first in the second scratch buffer, under the caller's lock.
bool FromUyv411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, ScratchLock& lock) {
    return From411(src, dst, width, height, lock, 1, Uyyvyy411ToUyvy, Ycbcr422Order::ChromaFirst);
}

void CheckUyv411(bool ok, int line) { CheckConversion(ok, PELLIX_ANONYMOUS_FUNCTION("fromUYV411"), line); }

// The top byte of every `stride`-byte sample of a 4:1:1 image in the first
// scratch buffer, then fromUYV411 on it under the same lock.
void FromUyv411Wide(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, unsigned stride) {
    const uint64_t samples = ImageBytes(PixelCount(width, height), 12);
    ScratchLock lock;
    uint8_t* narrow = lock.Grow(0, ScratchNeed(width, height, 12) + 1, ScratchFill::Zeroed);
    TakeByte(src, stride, stride - 1, narrow, samples);
    CheckUyv411(FromUyv411(narrow, dst, width, height, lock), __LINE__);
}

// The top bytes of `perPixel` x width x height samples in an array of the call's
// own, then the 8-bit converter.
void FromWide(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, unsigned stride, unsigned perPixel,
              void (*convert)(const uint8_t*, uint8_t*, uint32_t, uint32_t)) {
    const uint64_t samples = perPixel * PixelCount(width, height);
    std::vector<uint8_t> narrow(samples, 0);
    TakeByte(src, stride, stride - 1, narrow.data(), samples);
    convert(narrow.data(), dst, width, height);
}

}  // namespace

void fromUYV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ScratchLock lock;
    CheckUyv411(FromUyv411(src, dst, width, height, lock), __LINE__);
}

void fromYUV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    ScratchLock lock;
    PELLIX_CONVERSION_CHECK(From411(src, dst, width, height, lock, 0, Yyuyyv411ToYuyv, Ycbcr422Order::LumaFirst),
                            "fromYUV411");
}

void fromUYV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t count = PixelCount(width, height);
    PELLIX_CONVERSION_CHECK(Ycbcr422ToBgra(src, 2 * count, Ycbcr422Order::ChromaFirst, dst, count), "fromUYV422");
}

void fromYUV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t count = PixelCount(width, height);
    PELLIX_CONVERSION_CHECK(Ycbcr422ToBgra(src, 2 * count, Ycbcr422Order::LumaFirst, dst, count), "fromYUV422");
}

void fromUYV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* yuv = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(ConvertChannels8(src, 3, yuv, 3, w, h, 1, 0, 2), "fromUYV444");
    uint8_t* rgb = lock.Grow(1, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(imageprim::YcbcrToRgb(yuv, rgb, w, h) == imageprim::kOk, "fromUYV444");
    PELLIX_CONVERSION_CHECK(ConvertChannels8(rgb, 3, dst, 4, w, h, 2, 1, 0), "fromUYV444");
}

void fromYUV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* rgb = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    PELLIX_CONVERSION_CHECK(imageprim::YcbcrToRgb(src, rgb, w, h) == imageprim::kOk, "fromYUV444");
    PELLIX_CONVERSION_CHECK(ConvertChannels8(rgb, 3, dst, 4, w, h, 2, 1, 0), "fromYUV444");
}

void fromUYV411_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromUyv411Wide(src, dst, width, height, 2);
}
void fromUYV411_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromUyv411Wide(src, dst, width, height, 3);
}
void fromUYV422_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromWide(src, dst, width, height, 2, 2, fromUYV422);
}
void fromUYV422_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromWide(src, dst, width, height, 3, 2, fromUYV422);
}
void fromUYV444_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromWide(src, dst, width, height, 2, 3, fromUYV444);
}
void fromUYV444_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    FromWide(src, dst, width, height, 3, 3, fromUYV444);
}

}  // namespace Pellix::Conversion
