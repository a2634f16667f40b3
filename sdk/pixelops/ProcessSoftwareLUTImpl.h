#pragma once
// Pellix::ProcessSoftwareLUTImpl: the look-up-table routines behind the per-format
// objects. Each maps every sample of an image through a caller's table into a new
// image of the same format and byte count. Entries are bytes (8-bit samples),
// 16-bit little-endian words (10, 12, 16 bits; a stored word indexes with its low
// 10 or 12 bits) or 3-byte groups (24 bits). A multi-sample routine takes one table
// for every sample ("same") or one per sample position laid end to end ("differ");
// the 4:1:1 and 4:2:2 routines map luma through table 0, Cb through 1, Cr through 2.
// Packed samples are unpacked, mapped and packed back, each entry masked to the
// sample's depth so that it cannot reach a neighbour.
//
// Failures (source "ProcessSoftwareLUTImpl", before anything is built):
// InvalidArgumentException "LUT is null", and "<n>-bit ... LUT requires ... length
// (<given> input)" for a length the routine does not accept; ProcessSoftwareLUT_NoImpl
// logs a warning and raises "Process software LUT not available"; std::bad_alloc.
// Threads: stateless; a table may be shared by any number of calls.

#include <Pellix/IImage.h>

#include <cstddef>
#include <cstdint>

#include "sdk/image/Image.h"

namespace Pellix {

// X(name, sample layout, stored bits per sample, entry bytes, index mask, channel
// map, one-table length, per-channel length or 0, text before the given length).
// clang-format off
#define PELLIX_LUT_ROUTINES(X) \
    X(8Bits,      Bytes,    8, 1, 0xFF,     One,    256,      0,         "8-bit LUT requires 256-byte length (") \
    X(10Bits,     Words,   16, 2, 0x3FF,    One,    2048,     0,         "10-bit LUT requires 2048 (1024 values, 2 bytes per value) length (") \
    X(10pBits,    Pfnc10p, 10, 2, 0x3FF,    One,    2048,     0,         "10-bit LUT requires 2048 (1024 values, 2 bytes per value) length (") \
    X(12Bits,     Words,   16, 2, 0xFFF,    One,    8192,     0,         "12-bit LUT requires 8192-byte (4096 values, 2 bytes per value) length (") \
    X(12pBits,    Pfnc12p, 12, 2, 0xFFF,    One,    8192,     0,         "12-bit LUT requires 8192-byte (4096 values, 2 bytes per value) length (") \
    X(16Bits,     Words,   16, 2, 0xFFFF,   One,    131072,   0,         "16-bit LUT requires 131,072-byte (65,536 values, 2 bytes per value) length (") \
    X(24Bits,     Triples, 24, 3, 0xFFFFFF, One,    50331648, 0,         "24-bit LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value) length (") \
    X(8Bits2Ch,   Bytes,    8, 1, 0xFF,     Two,    256,      512,       "8-bit 2-channel LUT requires 256-byte (channels same) or 512-byte (channels differ) length (") \
    X(12pBits2Ch, Pfnc12p, 12, 2, 0xFFF,    Two,    8192,     16384,     "12-bit 2-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 16384 (channels differ) length (") \
    X(8Bits3Ch,   Bytes,    8, 1, 0xFF,     Three,  256,      768,       "8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels differ) length (") \
    X(12pBits3Ch, Pfnc12p, 12, 2, 0xFFF,    Three,  8192,     24576,     "12-bit 3-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 24,576-byte (channels differ) length (") \
    X(16Bits3Ch,  Words,   16, 2, 0xFFFF,   Three,  131072,   393216,    "16-bit 3-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or 393,216-byte (channels differ) length (") \
    X(24Bits3Ch,  Triples, 24, 3, 0xFFFFFF, Three,  50331648, 150994994, "24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value, channels same) or 150,994,994-byte (channels differ) length (") \
    X(8Bits4Ch,   Bytes,    8, 1, 0xFF,     Four,   256,      1024,      "8-bit 4-channel LUT requires 256-byte (channels same) or 1024-byte (channels differ) length (") \
    X(12pBits4Ch, Pfnc12p, 12, 2, 0xFFF,    Four,   8192,     32768,     "12-bit 4-channel LUT requires 8192-byte (4096 values, 2 bytes per value, channels same) or 32,768-byte (channels differ) length (") \
    X(16Bits4Ch,  Words,   16, 2, 0xFFFF,   Four,   131072,   524288,    "16-bit 4-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or 524,288-byte (channels differ) length (") \
    X(8Bits411,   Bytes,    8, 1, 0xFF,     Yuv411, 256,      768,       "8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels differ) length (") \
    X(8Bits422,   Bytes,    8, 1, 0xFF,     Yuv422, 256,      768,       "8-bit 3-channel LUT requires 256-byte (channels same) or 768-byte (channels differ) length (") \
    X(16Bits411,  Words,   16, 2, 0xFFFF,   Yuv411, 131072,   393216,    "16-bit 3-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or 393,216-byte (channels differ) length (") \
    X(16Bits422,  Words,   16, 2, 0xFFFF,   Yuv422, 131072,   393216,    "16-bit 3-channel LUT requires 131,072-byte (65,536 values, 2 bytes per value, channels same) or 393,216-byte (channels differ) length (") \
    X(24Bits411,  Triples, 24, 3, 0xFFFFFF, Yuv411, 50331648, 150994994, "24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value, channels same) or 150,994,994-byte (channels differ) length (") \
    X(24Bits422,  Triples, 24, 3, 0xFFFFFF, Yuv422, 50331648, 150994994, "24-bit 3-channel LUT requires 50,331,648-byte (16,777,216 values, 3 bytes per value, channels same) or 150,994,994-byte (channels differ) length (")
// clang-format on

class ProcessSoftwareLUTImpl {
public:
#define PELLIX_LUT_ROUTINE(name, layout, bits, entry, mask, channels, same, differ, text) \
    static IImage* ProcessSoftwareLUT_##name(IImage* image, uint8_t* lut, size_t lutLength);
    PELLIX_LUT_ROUTINES(PELLIX_LUT_ROUTINE)
#undef PELLIX_LUT_ROUTINE
    [[noreturn]] static IImage* ProcessSoftwareLUT_NoImpl(IImage* image);
    // The same, called as the other routines are.
    [[noreturn]] static IImage* ProcessSoftwareLUT_NoImpl(IImage* image, uint8_t*, size_t) {
        ProcessSoftwareLUT_NoImpl(image);
    }
    // A result over `data` with the source's values, format and byte count
    // (height x width x bits per pixel / 8); the data is taken over.
    static Image* CreateOutputImage(IImage* image, uint8_t* data);
    // The result's byte count for a source.
    static uint64_t OutputLength(IImage* image);
};

}  // namespace Pellix
