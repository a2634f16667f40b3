#pragma once
// The pixel-format codes the SDK names, as constants (PixelFormatCode::Mono8),
// made from the one list in PixelFormatList.h.

#include <cstdint>

#include "sdk/pixelformat/PixelFormatList.h"

namespace Pellix::PixelFormatCode {

#define PELLIX_PIXEL_FORMAT_CODE(name, code, channels, bitsPerChannel, bytesPerStep, pixelsPerStep) \
    inline constexpr uint32_t name = code;
PELLIX_PIXEL_FORMATS(PELLIX_PIXEL_FORMAT_CODE)
#undef PELLIX_PIXEL_FORMAT_CODE

}  // namespace Pellix::PixelFormatCode
