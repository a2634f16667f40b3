#pragma once
// The bodies of the direct converters, the one-step road that keeps up to 16 bits
// a sample between a source and a target format. Every converter of the maps
// (ConverterMaps.h) is one of these two run with its pair's codings, its Bayer
// grid and its own name; between the steps all samples are left-aligned 16-bit
// values (SampleCoding.h), and only the last step drops the bits below the
// target's depth (never rounded).
//
// ConvertMonoDirect, for a mono or 16-bit colour source:
//   mono to mono     the source widened and narrowed again strip by strip through
//                    the first scratch buffer; a Mono16 side needs neither the
//                    scratch nor the lock
//   mono to colour   each sample copied into the three channels
//   colour to mono   the 16-bit gray value, 0.299 R + 0.587 G + 0.114 B in single
//                    precision to the nearest integer (a BGR16 source reordered
//                    first), then narrowed
// ConvertBayerDirect, for a Bayer mosaic (a mono coding) demosaiced with `grid`:
//   8-bit mosaic     demosaiced to RGB8, the 8-bit gray value
//                    (9798 R + 19235 G + 3736 B + 16384) >> 15, widened as g << 2,
//                    g << 4 or g << 8 (packed likewise); CFA interpolation gives
//                    the gray value in one pass, without the RGB8 image
//   deeper mosaic    widened, demosaiced to RGB16, then either the colour image
//                    (BGR16 reordered) or its 16-bit gray value narrowed
//   Algorithm 1 demosaics by adaptive homogeneity (at least 5 x 5 pixels, its
//   working memory allocated per call), any other value by CFA interpolation (at
//   least 2 x 2).
//
// Sizes: n = width x height in 64 bits. The source is read and the destination
// written only inside their images' bytes, n x wire bits / 8 rounded down. The
// destination is written only by the last step, after everything that can fail.
// Scratch: the buffers are taken in order (first, second, third) for the
// intermediates in the order the steps make them: the widened mosaic 2n bytes,
// the RGB image 3n or 6n, the gray image n or 2n; the mono and colour strips
// borrow the head of 2n- and 6n-byte buffers. Every intermediate is written in
// full by the step that makes it, so none is zeroed first.
//
// Threads: called under ConversionMutex; a converter that uses scratch holds a
// ScratchLock for its whole run.
// Failures: RuntimeException "Conversion error (ImageFactoryConvert, <name>)"
// (ConversionError.h) when a demosaic, gray or reordering step refuses the image:
// a mosaic below the demosaic's minimum, an image without pixels (then no source
// byte is read), or a size beyond what the primitives take. The mono repackers
// cannot fail. Out of memory is std::bad_alloc, the lock released.

#include <cstdint>

#include <Pellix/BayerAlgorithm.h>
#include "sdk/convert/ImagePrimitives.h"
#include "sdk/convert/SampleCoding.h"

namespace Pellix::Conversion {

void ConvertMonoDirect(SampleCoding source, SampleCoding target, const char* name, const uint8_t* src, uint8_t* dst,
                       uint32_t width, uint32_t height);

void ConvertBayerDirect(SampleCoding source, SampleCoding target, BayerGrid grid, const char* name, const uint8_t* src,
                        uint8_t* dst, uint32_t width, uint32_t height, _EBayerAlgorithm algorithm);

}  // namespace Pellix::Conversion
