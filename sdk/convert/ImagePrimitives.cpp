/*
 * Adapts the imageprim routines to the conversion code: grids and channel orders are put into the
 * library's form, and its status comes back as true or false. Running out of memory is the
 * exception to that and is thrown.
 */
#include "sdk/convert/ImagePrimitives.h"

#include <new>

#include "imageprim/channels.h"
#include "imageprim/demosaic.h"

namespace Pellix::Conversion {
namespace {

// The working memory of the homogeneity-directed demosaic fails as the allocator does.
bool Succeeded(imageprim::Status status) {
    // Thrown here, a lack of memory does not reach the callers as false, which they report as a
    // failed conversion. Any other status but kOk gives false, warnings included, unlike the
    // scaling in fromMono16.
    if (status == imageprim::kErrNoMemory) throw std::bad_alloc();
    return status == imageprim::kOk;
}

// Converts by number, so both enums must give each grid the same value; renumbering one would
// still compile and mix up the colours.
imageprim::BayerGrid Grid(BayerGrid grid) { return imageprim::BayerGrid(int(grid)); }

}  // namespace

bool DemosaicCfa8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::CfaToRgb8(src, dst, width, height, Grid(grid)));
}
bool DemosaicCfa8ToBgra(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::CfaToBgrx8(src, dst, width, height, Grid(grid), 0));
}
bool DemosaicCfa8ToGray(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::CfaToGray8(src, dst, width, height, Grid(grid)));
}
bool DemosaicAhd8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::AhdToRgb8(src, dst, width, height, Grid(grid)));
}
bool DemosaicCfa16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::CfaToRgb16(src, dst, width, height, Grid(grid)));
}
bool DemosaicAhd16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid) {
    return Succeeded(imageprim::AhdToRgb16(src, dst, width, height, Grid(grid)));
}

bool ConvertChannels8(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                      int order0, int order1, int order2) {
    // Entry i names the source channel that goes to destination channel i: 2, 1, 0 turns R, G, B
    // into B, G, R. Index 3 lies past a three-channel source, and a fourth destination byte then
    // becomes 0.
    const int order[4] = {order0, order1, order2, 3};
    return Succeeded(imageprim::SwapChannels8(src, srcChannels, dst, dstChannels, width, height, order, 0));
}

bool ConvertChannels16(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                       int height, int first, int middle, int third) {
    static_cast<void>(middle);  // the middle channel always comes from source channel 1
    const int order[4] = {first, 1, third, 3};
    // Sizes come in bytes but the library counts 16-bit channels, so 6 and 8 bytes become 3 and 4
    // channels. An odd size has no whole number of them and fails before anything is written.
    if (srcBytesPerPixel % 2 || dstBytesPerPixel % 2) return false;
    return Succeeded(imageprim::SwapChannels16(reinterpret_cast<const uint16_t*>(src), srcBytesPerPixel / 2,
                                               reinterpret_cast<uint16_t*>(dst), dstBytesPerPixel / 2, width, height,
                                               order, 0));
}

}  // namespace Pellix::Conversion
