// Gray sources to BGRa8: the gray value at 8 bits (in the first scratch buffer
// unless the source is 8-bit already), then spread over B, G, R with a = 0.

#include "imageprim/channels.h"
#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/DepthShift.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

bool GrayToBgra(const uint8_t* gray, uint8_t* dst, uint32_t width, uint32_t height) {
    return imageprim::GrayToBgrx8(gray, dst, PrimitiveSize(width), PrimitiveSize(height), 0) == imageprim::kOk;
}

// The 8-bit gray image in the first scratch buffer, filled by `reduce`.
template <typename Reduce>
bool ViaGray(uint8_t* dst, uint32_t width, uint32_t height, ScratchFill fill, Reduce reduce) {
    ScratchLock lock;
    uint8_t* gray = lock.Grow(0, ScratchNeed(width, height, 8), fill);
    if (!reduce(gray)) return false;
    return GrayToBgra(gray, dst, width, height);
}

const uint16_t* Words(const uint8_t* src) { return reinterpret_cast<const uint16_t*>(src); }

}  // namespace

void fromMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(GrayToBgra(src, dst, width, height), "fromMono8");
}

void fromMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Narrow10To8(Words(src), gray, width, height);
                                        return true;
                                    }),
                            "fromMono10");
}

void fromMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), 10);
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Unpack10pTo8(src, bytes, gray, width, height);
                                        return true;
                                    }),
                            "fromMono10p");
}

void fromMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), 12);
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Unpack10PackedTo8(src, bytes, gray, width, height);
                                        return true;
                                    }),
                            "fromMono10Packed");
}

void fromMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Narrow12To8(Words(src), gray, width, height);
                                        return true;
                                    }),
                            "fromMono12");
}

void fromMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), 12);
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Unpack12pTo8(src, bytes, gray, width, height);
                                        return true;
                                    }),
                            "fromMono12p");
}

void fromMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), 12);
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed,
                                    [&](uint8_t* gray) {
                                        Unpack12PackedTo8(src, bytes, gray, width, height);
                                        return true;
                                    }),
                            "fromMono12Packed");
}

void fromMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::CallerWritesAll,
                                    [&](uint8_t* gray) {
                                        // A warning of the scaling still gives its result.
                                        return imageprim::Scale16To8(Words(src), gray, PrimitiveSize(width),
                                                                     PrimitiveSize(height), 1) >= 0;
                                    }),
                            "fromMono16");
}

void fromMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::CallerWritesAll,
                                    [&](uint8_t* gray) {
                                        TakeByte(src, 3, 2, gray, PixelCount(width, height));
                                        return true;
                                    }),
                            "fromMono24");
}

}  // namespace Pellix::Conversion
