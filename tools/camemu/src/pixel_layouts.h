#pragma once
// The pixel formats the emulated camera streams, one table entry each, and the
// packing of its 12-bit sensor samples into a format's bytes (the layouts are
// described in camemu/beam.h).

#include <cstdint>
#include <vector>

#include "camera_features.h"

namespace tavric::camemu {

enum class SampleLayout {
    Byte,        // one byte a pixel
    Word,        // one little-endian 16-bit word a pixel, the value in its low bits
    PfncPacked,  // PFNC "p": one least-significant-bit-first stream of `depth` bits a pixel
    GevPacked,   // GigE Vision "Packed": two pixels in three bytes, high bits outside
};

struct PixelLayout {
    const char* name;
    int64_t code;    // PFNC code
    unsigned depth;  // bits of a pixel's value
    unsigned bits;   // bits a pixel takes in the payload
    SampleLayout layout;
};

// Every format of the PixelFormat feature, Mono8 first.
const std::vector<PixelLayout>& PixelLayouts();
// The entry of a code, or null.
const PixelLayout* FindPixelLayout(int64_t code);
// The PixelFormat feature's enumeration entries, from the table.
std::vector<EnumEntry> PixelFormatEntries();

// Bytes of `pixels` pixels of a format: ceil(pixels x bits / 8).
uint64_t PayloadBytes(int64_t code, uint64_t pixels);
// The 12-bit sensor samples as the format's values (s shifted to its depth),
// packed into PayloadBytes(code, samples.size()) bytes.
std::vector<uint8_t> PackSamples(int64_t code, const std::vector<uint16_t>& samples12);

}  // namespace tavric::camemu
