/*
 * Answers questions about a pixel format, either by arithmetic on the code or from a constant
 * table. The table queries go through Known, which searches with Find and, on a miss, raises
 * through NotImplemented with the public function's name and line.
 */
#include <GCBase/GCException.h>
#include <Pellix/PixelFormat.h>

#include <string>

#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix {

namespace {

// The exceptions of this unit name it as their source.
constexpr const char* kSource = "PFNCCustom";

// The table fills these fields by position, so their order here and in its rows must agree.
struct FormatProperties {
    uint64_t code;
    uint64_t channels;
    uint64_t bitsPerChannel;
    uint64_t bytesPerStep;
    uint64_t pixelsPerStep;
};

using namespace PixelFormatCode;

// Formats with all four properties.
constexpr FormatProperties kProperties[] = {
    // code            channels  bits/channel  bytes/step  pixels/step
    {Mono8, 1, 8, 1, 1},
    {BayerGR8, 1, 8, 1, 1},
    {BayerRG8, 1, 8, 1, 1},
    {BayerGB8, 1, 8, 1, 1},
    {BayerBG8, 1, 8, 1, 1},
    {Mono12, 1, 12, 2, 1},
    {Mono16, 1, 16, 2, 1},
    {RGB8, 3, 8, 3, 1},
    {BGR8, 3, 8, 3, 1},
    {YCbCr8_CbYCr, 3, 8, 3, 1},
    {YCbCr8, 3, 8, 3, 1},
    {Coord3D_ABC16, 3, 16, 6, 1},
    {Coord3D_ABCY16, 4, 16, 8, 1},
};

const FormatProperties* Find(uint64_t pixelFormat) {
    for (const FormatProperties& p : kProperties)
        if (p.code == pixelFormat) return &p;
    return nullptr;
}

// The name lookup takes 32 bits, so the upper half is cut for the message only: 0x101080001 misses
// the table, yet is reported under the name of 0x01080001.
[[noreturn]] void NotImplemented(const char* function, uint64_t pixelFormat, int line) {
    const std::string message = std::string(function) + " not implemented for " +
                                GetPixelFormatName(static_cast<uint32_t>(pixelFormat & 0xFFFFFFFFu));
    throw GenICam::InvalidArgumentException(message.c_str(), kSource, line);
}

// The reference points into the constant table, so it stays valid for the whole process.
const FormatProperties& Known(const char* function, uint64_t pixelFormat, int line) {
    const FormatProperties* p = Find(pixelFormat);
    if (!p) NotImplemented(function, pixelFormat, line);
    return *p;
}

}  // namespace

// For Mono12, 0x01100005 >> 16 is 0x0110, and the mask leaves 0x10 = 16 stored bits.
uint64_t GetBitsPerPixel(uint64_t pixelFormat) { return (pixelFormat >> 16) & 0xFF; }

uint64_t GetNumChannels(uint64_t pixelFormat) { return Known("GetNumChannels", pixelFormat, __LINE__).channels; }

uint64_t GetBitsPerChannel(uint64_t pixelFormat) {
    return Known("GetBitsPerChannel", pixelFormat, __LINE__).bitsPerChannel;
}

uint64_t GetBytesPerStep(uint64_t pixelFormat) { return Known("GetBytesPerStep", pixelFormat, __LINE__).bytesPerStep; }

uint64_t GetPixelsPerStep(uint64_t pixelFormat) {
    return Known("GetPixelsPerStep", pixelFormat, __LINE__).pixelsPerStep;
}

}  // namespace Pellix
