// Gray sources to BGRa8: the gray value at 8 bits (in the first scratch buffer
// unless the source is 8-bit already), then spread over B, G, R with a = 0. The two
// steps go strip by strip over the image, the same bytes as one after the other.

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

bool GrayToBgra(const uint8_t* gray, uint8_t* dst, uint64_t pixels) {
    return imageprim::GrayToBgrx8(gray, dst, PrimitiveSize(pixels), 1, 0) == imageprim::kOk;
}

// The 8-bit gray image in the first scratch buffer; reduce(gray, first, pixels)
// writes the gray values of pixels first .. first + pixels - 1 at gray.
template <typename Reduce>
bool ViaGray(uint8_t* dst, uint32_t width, uint32_t height, ScratchFill fill, Reduce reduce) {
    ScratchLock lock;
    uint8_t* gray = lock.Grow(0, ScratchNeed(width, height, 8), fill);
    return ForEachStrip(PixelCount(width, height), [&](uint64_t first, uint64_t pixels) {
        return reduce(gray + first, first, uint32_t(pixels)) && GrayToBgra(gray + first, dst + 4 * first, pixels);
    });
}

const uint16_t* Words(const uint8_t* src) { return reinterpret_cast<const uint16_t*>(src); }

// A depth shift of 16-bit words.
template <void (*Narrow)(const uint16_t*, uint8_t*, uint32_t, uint32_t)>
auto Narrowed(const uint8_t* src) {
    return [src](uint8_t* gray, uint64_t first, uint32_t pixels) {
        Narrow(Words(src) + first, gray, pixels, 1);
        return true;
    };
}

// A packed layout of `bits` a pixel, read inside the image's bytes; a strip starts
// on a group, so at a whole byte.
template <void (*Unpack)(const uint8_t*, uint64_t, uint8_t*, uint32_t, uint32_t)>
auto Unpacked(const uint8_t* src, uint32_t width, uint32_t height, unsigned bits) {
    const uint64_t bytes = ImageBytes(PixelCount(width, height), bits);
    return [=](uint8_t* gray, uint64_t first, uint32_t pixels) {
        const uint64_t at = first * bits / 8;
        Unpack(src + at, bytes - at, gray, pixels, 1);
        return true;
    };
}

}  // namespace

void fromMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(GrayToBgra(src, dst, PixelCount(width, height)), "fromMono8");
}

void fromMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed, Narrowed<Narrow10To8>(src)), "fromMono10");
}

void fromMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(
        ViaGray(dst, width, height, ScratchFill::Zeroed, Unpacked<Unpack10pTo8>(src, width, height, 10)),
        "fromMono10p");
}

void fromMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(
        ViaGray(dst, width, height, ScratchFill::Zeroed, Unpacked<Unpack10PackedTo8>(src, width, height, 12)),
        "fromMono10Packed");
}

void fromMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::Zeroed, Narrowed<Narrow12To8>(src)), "fromMono12");
}

void fromMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(
        ViaGray(dst, width, height, ScratchFill::Zeroed, Unpacked<Unpack12pTo8>(src, width, height, 12)),
        "fromMono12p");
}

void fromMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(
        ViaGray(dst, width, height, ScratchFill::Zeroed, Unpacked<Unpack12PackedTo8>(src, width, height, 12)),
        "fromMono12Packed");
}

void fromMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    // A warning of the scaling still gives its result.
    const auto scaled = [src](uint8_t* gray, uint64_t first, uint32_t pixels) {
        return imageprim::Scale16To8(Words(src) + first, gray, PrimitiveSize(pixels), 1, 1) >= 0;
    };
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::CallerWritesAll, scaled), "fromMono16");
}

void fromMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    const auto top = [src](uint8_t* gray, uint64_t first, uint32_t pixels) {
        TakeByte(src + 3 * first, 3, 2, gray, pixels);
        return true;
    };
    PELLIX_CONVERSION_CHECK(ViaGray(dst, width, height, ScratchFill::CallerWritesAll, top), "fromMono24");
}

}  // namespace Pellix::Conversion
