#include <GCBase/GCException.h>
#include <Pellix/PixelFormat.h>

#include <string>

#include "sdk/pixelformat/PixelFormatTable.h"

namespace Pellix {

namespace {

// The exceptions of this unit name it as their source.
constexpr const char* kSource = "PFNCCustom";

[[noreturn]] void NotImplemented(const char* function, uint64_t pixelFormat, int line) {
    const std::string message = std::string(function) + " not implemented for " +
                                GetPixelFormatName(static_cast<uint32_t>(pixelFormat & 0xFFFFFFFFu));
    throw GenICam::InvalidArgumentException(message.c_str(), kSource, line);
}

// The entry of a format that has all four properties (step and bits per channel).
const PixelFormatEntry& WithStep(const char* function, uint64_t pixelFormat, int line) {
    const PixelFormatEntry* entry = FindPixelFormat(pixelFormat);
    if (!entry || entry->bitsPerChannel == 0) NotImplemented(function, pixelFormat, line);
    return *entry;
}

}  // namespace

uint64_t GetBitsPerPixel(uint64_t pixelFormat) { return (pixelFormat >> 16) & 0xFF; }

uint64_t GetNumChannels(uint64_t pixelFormat) {
    const PixelFormatEntry* entry = FindPixelFormat(pixelFormat);
    if (!entry || entry->channels == 0) NotImplemented("GetNumChannels", pixelFormat, __LINE__);
    return entry->channels;
}

uint64_t GetBitsPerChannel(uint64_t pixelFormat) {
    return WithStep("GetBitsPerChannel", pixelFormat, __LINE__).bitsPerChannel;
}

uint64_t GetBytesPerStep(uint64_t pixelFormat) {
    return WithStep("GetBytesPerStep", pixelFormat, __LINE__).bytesPerStep;
}

uint64_t GetPixelsPerStep(uint64_t pixelFormat) {
    return WithStep("GetPixelsPerStep", pixelFormat, __LINE__).pixelsPerStep;
}

}  // namespace Pellix
