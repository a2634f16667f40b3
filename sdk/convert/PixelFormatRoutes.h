#pragma once
// The two halves of the road through BGRa8, chosen by pixel format: the converter
// that reads a source format into BGRa8 (FromFormat.h) and the one that writes a
// target format from it (ToFormat.h).
//
// fromPixelFormat reads the 172 source formats: mono and gray-like formats by
// their depth (the polarisation intensity and angle images, Coord3D_C16,
// Coord3D_Y16, Confidence16 and the colour-filter-array formats among them), the
// Bayer mosaics with the grid of their name (the polarised Bayer images as RG),
// RGB and BGR, luma/chroma, and BGRa8 itself, which it copies. Failures, before
// anything is written: LogicalErrorException "Pixel format conversion from <name>
// not yet implemented" (Coord3D_C16s), "... not supported due to multiple-channel
// ambiguity" (the multi-value 3-D and polarisation images), "... not supported"
// (every other code, unnamed ones as UnknownPixelFormat).
//
// toPixelFormat writes the 120 targets of the road and the 12-bit packed
// polarisation intensity and angle images (as Mono12p). Failures: "To Pixel Format
// BGRa8 should never be called", "Pixel format conversion to <target> not
// available, reverse bayer interpolation not supported" (every Bayer target),
// "... to <target> not yet implemented" (Coord3D_C16s), "Pixel format conversion
// from <source> not supported due to multiple-channel ambiguity" (multi-value
// targets), "To pixel format <target> not supported".
//
// Texts are "LogicalErrorException: <text> (ImageFactoryConvert, <function>)".
// Both are called by the conversion entry under ConversionMutex; the converters'
// own failures pass through.

#include <Pellix/BayerAlgorithm.h>
#include <Pellix/IImage.h>

#include <cstdint>

namespace Pellix::Conversion {

// Width x height x 4 bytes of BGRa8 from the source's pixels.
void fromPixelFormat(IImage* source, uint8_t* bgra, _EBayerAlgorithm algorithm);
// The destination's bytes (source's width x height, format `target`) from BGRa8.
void toPixelFormat(IImage* source, IImage* destination, const uint8_t* bgra, uint64_t target);

// The 3-D and polarisation formats that carry several values a pixel (coordinates,
// Stokes parameters, angle sets, intensity with angle).
bool IsMultiValueFormat(uint32_t format);

}  // namespace Pellix::Conversion
