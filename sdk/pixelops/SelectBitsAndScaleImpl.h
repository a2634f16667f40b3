#pragma once
// Pellix::SelectBitsAndScaleImpl: the bit-selection-with-gain routines behind the
// per-format objects. Each makes a new image of one byte per source sample: with
// N the source's sample depth and s the scale, f = 2^(7 - ((N - 1) - s)) and a
// sample v becomes 255 when v x f > 255, else v x f truncated (a NaN product
// gives 0). s = 0 keeps the top eight bits, each +1 moves the window one bit
// down. Samples of 16-bit words are used as stored (no mask).
//
// Failures: SelectBitsAndScale_NoImpl logs a warning and raises
// InvalidArgumentException "Bit selection not available" (source
// "SelectBitsAndScaleImpl"); std::bad_alloc when memory runs out.
// Threads: stateless.

#include <Pellix/IImage.h>

#include <cstddef>
#include <cstdint>

#include "sdk/image/Image.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix {

// X(name, sample layout, N, samples per pixel numerator, denominator, fixed output
// format or 0 for the caller's). SelectBitsAndScale_8Bits takes every byte.
// clang-format off
#define PELLIX_SCALE_ROUTINES(X) \
    X(8Bits,        Bytes,        8, 0, 1, 0) \
    X(10Bits,       Words,       10, 1, 1, 0) \
    X(10pBits,      Pfnc10p,     10, 1, 1, 0) \
    X(10PackedBits, Gev10Packed, 10, 1, 1, 0) \
    X(12Bits,       Words,       12, 1, 1, 0) \
    X(12pBits,      Pfnc12p,     12, 1, 1, 0) \
    X(12PackedBits, Gev12Packed, 12, 1, 1, 0) \
    X(16Bits,       Words,       16, 1, 1, 0) \
    X(24Bits,       Triples,     24, 1, 1, 0) \
    X(12Bits2Ch,    Words,       12, 2, 1, 0) \
    X(12pBits2Ch,   Pfnc12p,     12, 2, 1, 0) \
    X(8Bits3Ch,     Bytes,        8, 3, 1, 0) \
    X(12Bits3Ch,    Words,       12, 3, 1, 0) \
    X(12pBits3Ch,   Pfnc12p,     12, 3, 1, 0) \
    X(16Bits3Ch,    Words,       16, 3, 1, 0) \
    X(24Bits3Ch,    Triples,     24, 3, 1, 0) \
    X(8Bits4Ch,     Bytes,        8, 4, 1, 0) \
    X(12pBits4Ch,   Pfnc12p,     12, 4, 1, 0) \
    X(16Bits4Ch,    Words,       16, 4, 1, 0) \
    X(8Bits411,     Bytes,        8, 3, 2, 0) \
    X(8Bits422,     Bytes,        8, 2, 1, 0) \
    X(16Bits411,    Words,       16, 3, 2, PixelFormatCode::YCbCr411_8_CbYYCrYY) \
    X(16Bits422,    Words,       16, 2, 1, PixelFormatCode::YCbCr422_8_CbYCrY) \
    X(24Bits411,    Triples,     24, 3, 2, PixelFormatCode::YCbCr411_8_CbYYCrYY) \
    X(24Bits422,    Triples,     24, 2, 1, PixelFormatCode::YCbCr422_8_CbYCrY)
// clang-format on

class SelectBitsAndScaleImpl {
public:
#define PELLIX_SCALE_ROUTINE(name, layout, depth, num, den, fixed) \
    static IImage* SelectBitsAndScale_##name(IImage* image, size_t bits, double scale, uint64_t outputFormat);
    PELLIX_SCALE_ROUTINES(PELLIX_SCALE_ROUTINE)
#undef PELLIX_SCALE_ROUTINE
    [[noreturn]] static IImage* SelectBitsAndScale_NoImpl(IImage* image);
    // The same, called as the other routines are.
    [[noreturn]] static IImage* SelectBitsAndScale_NoImpl(IImage* image, size_t, double, uint64_t) {
        SelectBitsAndScale_NoImpl(image);
    }
    // A result over `data` (n bytes, taken over) with the source's values and the
    // given format.
    static Image* CreateOutputImage(IImage* image, uint64_t outputFormat, uint64_t n, uint8_t* data);
};

}  // namespace Pellix
