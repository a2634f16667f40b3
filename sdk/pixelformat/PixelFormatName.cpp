#include <Pellix/PixelFormat.h>

#include "sdk/pixelformat/PixelFormatTable.h"

namespace Pellix {

// Every error path names formats through here: no allocation, no lock, no throw.
const char* GetPixelFormatName(uint32_t pixelFormat) noexcept {
    if (pixelFormat == 0) return "InvalidPixelFormat";
    const PixelFormatEntry* entry = FindPixelFormat(pixelFormat);
    return entry ? entry->name : "UnknownPixelFormat";
}

}  // namespace Pellix
