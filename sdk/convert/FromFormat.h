#pragma once
// The first half of the BGRa8 road: one converter per source family turns a
// tightly packed width x height image into BGRa8 (B, G, R, 0; 4 x width x height
// bytes, lines without padding).
//
// Depth rules: 10-bit values keep bits 9..2, 12-bit ones bits 11..4 (never
// rounded); 16-bit samples scale as round(s x 255 / 65535); 24-bit samples keep
// byte 2. Gray sources give B = G = R; R, G, B sources trade R and B; luma/chroma
// is BT.601 studio range. A source is read only inside its image's byte length,
// width x height x bits / 8 rounded down: a sample bit beyond it reads as 0, a
// chroma byte beyond it as 128 (PixelRuns.h on 4:2:2 pairs across line ends).
//
// Bayer: the mosaic is brought to 8 bits by the rule of its depth, demosaiced
// (algorithm 1 homogeneity-directed, 0 CFA interpolation) with the tile's grid
// and reordered. fromBayer8 refuses any other algorithm before it demosaics
// ("Conversion error, unknown algorithm"); the deeper ones take any value but 1
// as CFA.
//
// The 16- and 24-bit luma/chroma wrappers keep the most significant byte of every
// sample (byte 1 or byte 2) and run the 8-bit converter: the 4:1:1 ones in the
// first scratch buffer, the others in an array of their own per call.
//
// Threads: called under ConversionMutex; each converter that uses the scratch
// buffers holds a ScratchLock for its run. fromUYV411 holds one when called on
// its own; its wrappers run it under the lock they already hold.
// Failures: RuntimeException "Conversion error" naming the converter
// (ConversionError.h) when a primitive refuses the image (an empty image, a
// mosaic below the demosaic's minimum, a run too long for the primitives); the
// destination may be partly written, the scratch buffers keep their storage.
// Out of memory is std::bad_alloc.

#include <cstdint>

#include <Pellix/BayerAlgorithm.h>
#include "sdk/convert/ImagePrimitives.h"

namespace Pellix::Conversion {

void fromMono8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromMono24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

void fromBayer8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                BayerGrid grid);
void fromBayer10(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid);
void fromBayer10p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                  BayerGrid grid);
void fromBayer10Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                       BayerGrid grid);
void fromBayer12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid);
void fromBayer12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                  BayerGrid grid);
void fromBayer12Packed(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                       BayerGrid grid);
void fromBayer16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid);
void fromBayer24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm,
                 BayerGrid grid);

void fromRGB8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromBGR8(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromRGB12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromBGR12p(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromRGB12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromBGR12(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromRGB16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromBGR16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromRGB24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromBGR24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// 4:1:1 chroma first (U Y0 Y1 V Y2 Y3) and luma first (Y0 Y1 U Y2 Y3 V).
void fromUYV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromYUV411(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
// 4:2:2 chroma first (U Y0 V Y1) and luma first (Y0 U Y1 V).
void fromUYV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromYUV422(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
// 4:4:4 chroma first (U Y V) and luma first (Y U V).
void fromUYV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromYUV444(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// The chroma-first layouts with 16- and 24-bit samples.
void fromUYV411_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromUYV411_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromUYV422_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromUYV422_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromUYV444_16(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void fromUYV444_24(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
