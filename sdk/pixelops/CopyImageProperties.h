#pragma once
// Fills a new result image of a pixel-format contract: the given data, length
// (all three sizes), width, height and format, and the source's other values
// (see PixelFormatContractSelection.h). Reads the source through its operations,
// which may raise for a delivered source whose producer query fails.

#include <Pellix/IImage.h>

#include <cstdint>

#include "sdk/image/Image.h"

namespace Pellix {

void CopyImageProperties(IImage* source, Image* result, uint64_t pixelFormat, uint8_t* data, uint64_t length,
                         uint64_t width, uint64_t height);

}  // namespace Pellix
