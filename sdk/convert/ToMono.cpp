// BGRa8 to the gray targets: the BT.601 gray value (in the first scratch buffer
// unless the target is Mono8), then widened or packed into the destination.

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

bool Gray(const uint8_t* bgra, uint8_t* gray, uint32_t width, uint32_t height) {
    return imageprim::ColorToGray8(bgra, 4, imageprim::ColorOrder::Bgr, gray, PrimitiveSize(width),
                                   PrimitiveSize(height)) == imageprim::kOk;
}

// The gray image in the first scratch buffer, then `write` from it.
template <typename Write>
bool ViaGray(const uint8_t* src, uint32_t width, uint32_t height, Write write) {
    ScratchLock lock;
    uint8_t* gray = lock.Grow(0, ScratchNeed(width, height, 8), ScratchFill::Zeroed);
    if (!Gray(src, gray, width, height)) return false;
    write(gray, PixelCount(width, height));
    return true;
}

}  // namespace

void toMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(Gray(src, dst, width, height), "toMono8");
}

void toMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, [&](const uint8_t* g, uint64_t n) { Widen8To16(g, dst, 2, n); }),
                            "toMono10");
}

void toMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height,
                                    [&](const uint8_t* g, uint64_t n) {
                                        Pack8To10p(g, dst, ImageBytes(n, 10), width, height);
                                    }),
                            "toMono10p");
}

void toMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height,
                                    [&](const uint8_t* g, uint64_t n) {
                                        Pack8ToPacked(g, dst, ImageBytes(n, 12), width, height);
                                    }),
                            "toMono10Packed");
}

void toMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, [&](const uint8_t* g, uint64_t n) { Widen8To16(g, dst, 4, n); }),
                            "toMono12");
}

void toMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height,
                                    [&](const uint8_t* g, uint64_t n) {
                                        Pack8To12p(g, dst, ImageBytes(n, 12), width, height);
                                    }),
                            "toMono12p");
}

void toMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height,
                                    [&](const uint8_t* g, uint64_t n) {
                                        Pack8ToPacked(g, dst, ImageBytes(n, 12), width, height);
                                    }),
                            "toMono12Packed");
}

void toMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, [&](const uint8_t* g, uint64_t n) { Widen8To16(g, dst, 8, n); }),
                            "toMono16");
}

void toMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(src, width, height, [&](const uint8_t* g, uint64_t n) { PlaceByte(g, dst, 3, 2, n); }),
                            "toMono24");
}

}  // namespace Pellix::Conversion
