#pragma once
// The conversion engine's calls into the image primitives: Bayer demosaicing and
// interleaved channel reordering, each true when the primitive reports status 0.
//
// Demosaic: one-channel Bayer samples (8 bits, or 16-bit words) over the whole
// width x height image into interleaved R, G, B; CFA interpolation takes at least
// 2 x 2 pixels, adaptive homogeneity-directed demosaicing at least 5 x 5 and
// allocates its working memory per call (std::bad_alloc when that fails).
//
// ConvertChannels8: destination channel k takes source channel order[k] of
// {order0, order1, order2, 3}; counts 3 or 4 on either side: 3 to 3 and 4 to 4
// swap (4 to 4 keeps channel 3 in place), 3 to 4 writes 0 into the fourth channel,
// 4 to 3 drops the fourth. ConvertChannels16: the same on 16-bit channels with the
// counts given in bytes a pixel (6 or 8); its order is {first, 1, third, 3}: the
// middle channel always takes source channel 1, whatever `middle` says.
//
// Callers use the orders {2, 1, 0} (RGB to BGR and back), {0, 1, 2} (copy) and
// {1, 0, 2} (U Y V to Y U V and back). Nothing is locked; false for a null
// pointer, a size below the minimum or counts it cannot serve.

#include <cstdint>

namespace Pellix::Conversion {

// The Bayer order of the top-left tile, as the demosaics number it.
enum BayerGrid : int { BayerBG = 0, BayerRG = 1, BayerGB = 2, BayerGR = 3 };

bool DemosaicCfa8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
// CFA interpolation straight into B, G, R, 0 (DemosaicCfa8 and the reorder in one pass).
bool DemosaicCfa8ToBgra(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
// CFA interpolation straight into the 8-bit BT.601 gray value (DemosaicCfa8 and
// the gray step in one pass).
bool DemosaicCfa8ToGray(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
bool DemosaicAhd8(const uint8_t* src, uint8_t* dst, int width, int height, BayerGrid grid);
bool DemosaicCfa16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid);
bool DemosaicAhd16(const uint16_t* src, uint16_t* dst, int width, int height, BayerGrid grid);

bool ConvertChannels8(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                      int order0, int order1, int order2);
bool ConvertChannels16(const uint8_t* src, int srcBytesPerPixel, uint8_t* dst, int dstBytesPerPixel, int width,
                       int height, int first, int middle, int third);

}  // namespace Pellix::Conversion
