#pragma once
// Reordering, dropping and adding interleaved channels, and spreading one gray
// channel over three.
//
// Channel swaps: destination channel k takes source channel order[k]. With a
// three-channel source and a four-channel destination, order[3] must be 3, which
// fills the fourth channel with `fill`; with four channels on both sides order[3]
// names a source channel like the others; a three-channel destination reads only
// order[0..2]. Counts are 3 or 4 on either side. An order entry that names no
// source channel is refused with kErrChannel, as is any other count.

#include <cstdint>

#include "imageprim/status.h"

namespace imageprim {

Status SwapChannels8(const uint8_t* src, int srcChannels, uint8_t* dst, int dstChannels, int width, int height,
                     const int order[4], uint8_t fill = 0);
Status SwapChannels16(const uint16_t* src, int srcChannels, uint16_t* dst, int dstChannels, int width, int height,
                      const int order[4], uint16_t fill = 0);

// One 8-bit gray channel into four: gray in channels 0..2, `fourth` in channel 3.
Status GrayToBgrx8(const uint8_t* src, uint8_t* dst, int width, int height, uint8_t fourth);
// One 16-bit gray channel into three equal channels.
Status GrayToRgb16(const uint16_t* src, uint16_t* dst, int width, int height);

}  // namespace imageprim
