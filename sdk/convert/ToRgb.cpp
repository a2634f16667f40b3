// BGRa8 to the RGB and BGR targets: the fourth channel dropped and the others
// reordered (in the first scratch buffer unless the target is 8-bit), then widened
// or packed into the destination. 16 bits are scaled first, then reordered.

#include "imageprim/color.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/ImagePrimitives.h"
#include "sdk/convert/MonoPacking.h"
#include "sdk/convert/PixelRuns.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix::Conversion {
namespace {

// Destination channel order taking B, G, R to R, G, B or to B, G, R.
struct Order {
    int first, third;
};
constexpr Order kToRgb{2, 0}, kToBgr{0, 2};

bool ToThree(const uint8_t* bgra, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ConvertChannels8(bgra, 4, dst, 3, PrimitiveSize(width), PrimitiveSize(height), o.first, 1, o.third);
}

// The three 8-bit channels in the first scratch buffer, then `write` over the
// run of 3 x width x height samples.
template <typename Write>
bool ViaSamples(const uint8_t* src, uint32_t width, uint32_t height, Order o, Write write) {
    RunShape run;
    if (!ShapeOf(width, height, 3, &run)) return false;
    ScratchLock lock;
    uint8_t* samples = lock.Grow(0, ScratchNeed(width, height, 24), ScratchFill::Zeroed);
    if (!ToThree(src, samples, width, height, o)) return false;
    write(samples, run, 3 * PixelCount(width, height));
    return true;
}

bool To12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ViaSamples(src, width, height, o, [&](const uint8_t* s, RunShape run, uint64_t n) {
        Pack8To12p(s, dst, ImageBytes(n, 12), run.width, run.height);
    });
}

bool To12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ViaSamples(src, width, height, o, [&](const uint8_t* s, RunShape, uint64_t n) { Widen8To16(s, dst, 4, n); });
}

bool To24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    return ViaSamples(src, width, height, o,
                      [&](const uint8_t* s, RunShape, uint64_t n) { PlaceByte(s, dst, 3, 2, n); });
}

// Four channels scaled to 16 bits in the first scratch buffer (8 bytes a pixel),
// then three of them reordered into the destination.
bool To16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, Order o) {
    const int w = PrimitiveSize(width), h = PrimitiveSize(height);
    ScratchLock lock;
    uint8_t* wide = lock.Grow(0, ScratchNeed(width, height, 64), ScratchFill::Zeroed);
    return imageprim::Scale8To16(src, reinterpret_cast<uint16_t*>(wide), w, h, 4) == imageprim::kOk &&
           ConvertChannels16(wide, 8, dst, 6, w, h, o.first, 1, o.third);
}

}  // namespace

void toRGB8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ToThree(src, dst, width, height, kToRgb), "toRGB8");
}
void toBGR8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(ToThree(src, dst, width, height, kToBgr), "toBGR8");
}
void toRGB12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To12p(src, dst, width, height, kToRgb), "toRGB12p");
}
void toBGR12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To12p(src, dst, width, height, kToBgr), "toBGR12p");
}
void toRGB12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To12(src, dst, width, height, kToRgb), "toRGB12");
}
void toBGR12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To12(src, dst, width, height, kToBgr), "toBGR12");
}
void toRGB16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To16(src, dst, width, height, kToRgb), "toRGB16");
}
void toBGR16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To16(src, dst, width, height, kToBgr), "toBGR16");
}
void toRGB24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To24(src, dst, width, height, kToRgb), "toRGB24");
}
void toBGR24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
    PELLIX_CONVERSION_CHECK(To24(src, dst, width, height, kToBgr), "toBGR24");
}

}  // namespace Pellix::Conversion
