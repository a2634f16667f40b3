#pragma once
// How the direct converters meet their images' samples: the coding of a mono or
// Bayer image (the same codings serve both), of a 16-bit colour image, and the
// moves between a coding and the left-aligned 16-bit intermediate, in which a
// 10-bit value v travels as v << 6, a 12-bit one as v << 4 and a 16-bit sample as
// itself.
//
// A run is `width` x `height` pixels starting at pixel `first` of an image of
// `imageBytes` bytes (width x height x wire bits / 8, rounded down); `first` is a
// multiple of the coding's group (4 pixels for 10p, 2 for the 12-bit packed
// codings), so a run starts on a whole byte. Reads and writes stay inside the
// image's bytes: a packed sample bit beyond them reads as 0, and a packer drops
// the bits beyond them (MonoPacking.h).
//
// Nothing is checked, allocated or locked; source and destination do not overlap.

#include <cstdint>

namespace Pellix::Conversion {

enum class SampleCoding {
    k8,         // one byte a pixel
    k10,        // one 16-bit word a pixel, the value in its low 10 bits
    k10p,       // PFNC 10p
    k10Packed,  // GigE Vision 10Packed
    k12,        // one 16-bit word a pixel, the value in its low 12 bits
    k12p,       // PFNC 12p
    k12Packed,  // GigE Vision 12Packed
    k16,        // one 16-bit word a pixel
    kRgb16,     // three 16-bit words a pixel: R, G, B
    kBgr16,     // three 16-bit words a pixel: B, G, R
};

// Bits a pixel takes in the image's bytes (10 for 10p, 12 for the other packed
// codings, 48 for the colour ones).
unsigned WireBits(SampleCoding coding);
// Whether the coding is a three-channel 16-bit colour one.
inline bool IsColour(SampleCoding coding) { return coding == SampleCoding::kRgb16 || coding == SampleCoding::kBgr16; }

// The run's samples of a mono coding as left-aligned 16-bit samples.
void WidenRun(SampleCoding coding, const uint8_t* image, uint64_t imageBytes, uint64_t first, uint32_t width,
              uint32_t height, uint16_t* out);
// Left-aligned 16-bit samples into the run of a mono coding: each keeps only the
// coding's top bits.
void NarrowRun(SampleCoding coding, const uint16_t* in, uint8_t* image, uint64_t imageBytes, uint64_t first,
               uint32_t width, uint32_t height);
// 8-bit gray values into the run of a mono coding, as v << (depth - 8).
void NarrowRun8(SampleCoding coding, const uint8_t* in, uint8_t* image, uint64_t imageBytes, uint64_t first,
                uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
