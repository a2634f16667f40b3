// BGRa8 to the gray targets: the BT.601 gray value (in the first scratch buffer
// unless the target is Mono8), then widened or packed into the destination. The
// two steps go strip by strip over the image, the same bytes as one after the other
// (for Mono12p one pass over whole vector steps first, where the processor has it).

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

bool Gray(const uint8_t* bgra, uint8_t* gray, uint64_t pixels) {
    return imageprim::ColorToGray8(bgra, 4, imageprim::ColorOrder::Bgr, gray, PrimitiveSize(pixels), 1) ==
           imageprim::kOk;
}

// The gray image in the first scratch buffer, a strip at a time in its head (read
// back while it is still in the cache; each strip writes what it reads);
// write(gray, first, pixels) puts the gray values of pixels first .. first +
// pixels - 1 into the destination.
// Pixels before `from` are left alone (another pass has done them); from is
// below the pixel count.
template <typename Write>
bool ViaGray(const uint8_t* src, uint32_t width, uint32_t height, Write write, uint64_t from = 0) {
    ScratchLock lock;
    uint8_t* gray = lock.Grow(0, ScratchNeed(width, height, 8), ScratchFill::CallerWritesAll);
    return ForEachStrip(PixelCount(width, height) - from, [&](uint64_t first, uint64_t pixels) {
        if (!Gray(src + 4 * (from + first), gray, pixels)) return false;
        write(gray, from + first, uint32_t(pixels));
        return true;
    });
}

// Each value v as the little-endian word v << shift.
auto Words(uint8_t* dst, unsigned shift) {
    return [=](const uint8_t* g, uint64_t first, uint32_t pixels) { Widen8To16(g, dst + 2 * first, shift, pixels); };
}

// A packed layout of `bits` a pixel inside the target image's bytes; a strip
// starts on a group, so at a whole byte.
template <void (*Pack)(const uint8_t*, uint8_t*, uint64_t, uint32_t, uint32_t)>
auto Packed(uint8_t* dst, uint32_t width, uint32_t height, unsigned bits) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), bits);
    return [=](const uint8_t* g, uint64_t first, uint32_t pixels) {
        const uint64_t at = first * bits / 8;
        Pack(g, dst + at, bytes - at, pixels, 1);
    };
}

}  // namespace

void toMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(Gray(src, dst, PixelCount(width, height)), "toMono8");
}

void toMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Words(dst, 2)), "toMono10");
}

void toMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Packed<Pack8To10p>(dst, width, height, 10)), "toMono10p");
}

void toMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Packed<Pack8ToPacked>(dst, width, height, 12)),
                            "toMono10Packed");
}

void toMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Words(dst, 4)), "toMono12");
}

void toMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    // The two steps fused over whole vector steps where the processor has them
    // (the same bytes), the strips for the rest.
    const uint64_t count = PixelCount(width, height);
    const uint64_t fused = PackGrayOfBgraTo12p(src, dst, ImageBytes(count, 12), count);
    if (fused > 0 && fused == count) return;  // an empty image is the strips' to refuse
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Packed<Pack8To12p>(dst, width, height, 12), fused),
                            "toMono12p");
}

void toMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Packed<Pack8ToPacked>(dst, width, height, 12)),
                            "toMono12Packed");
}

void toMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, Words(dst, 8)), "toMono16");
}

void toMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const auto top = [dst](const uint8_t* g, uint64_t first, uint32_t pixels) {
        PlaceByte(g, dst + 3 * first, 3, 2, pixels);
    };
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, top), "toMono24");
}

}  // namespace Pellix::Conversion
