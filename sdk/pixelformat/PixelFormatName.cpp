/*
 * Turns a pixel-format code into printable text by a linear search through a constant table. A
 * code of 0 and a code not in the table each get a fixed text, so the result is never null and
 * points to a string literal that the caller must not free.
 */
#include <Pellix/PixelFormat.h>

#include <iterator>

#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix {

namespace {

struct NamedFormat {
    uint32_t code;
    const char* name;
};

// One token gives both the constant and its text, so a code and its name cannot drift apart.
#define PELLIX_NAMED(format) {PixelFormatCode::format, #format}

// Every code the SDK names; a lookup compares all 32 bits.
constexpr NamedFormat kNames[] = {
    PELLIX_NAMED(Mono8),          PELLIX_NAMED(Mono12),        PELLIX_NAMED(Mono16),
    PELLIX_NAMED(BayerGR8),       PELLIX_NAMED(BayerRG8),      PELLIX_NAMED(BayerGB8),
    PELLIX_NAMED(BayerBG8),       PELLIX_NAMED(RGB8),          PELLIX_NAMED(BGR8),
    PELLIX_NAMED(YCbCr8_CbYCr),   PELLIX_NAMED(YCbCr8),        PELLIX_NAMED(Coord3D_ABC16),
    PELLIX_NAMED(Coord3D_ABCY16), PELLIX_NAMED(TavricXYTP128f), PELLIX_NAMED(QOI_Mono8),
    PELLIX_NAMED(QOI_BayerGR8),   PELLIX_NAMED(QOI_BayerRG8),  PELLIX_NAMED(QOI_BayerGB8),
    PELLIX_NAMED(QOI_BayerBG8),   PELLIX_NAMED(QOI_RGB8),      PELLIX_NAMED(QOI_BGR8),
    PELLIX_NAMED(QOI_YCbCr8),     PELLIX_NAMED(QOI_YCbCr8_CbYCr),
};

#undef PELLIX_NAMED

}  // namespace

const char* GetPixelFormatName(uint32_t pixelFormat) {
    if (pixelFormat == 0) return "InvalidPixelFormat";
    for (const NamedFormat& f : kNames)
        if (f.code == pixelFormat) return f.name;
    return "UnknownPixelFormat";
}

}  // namespace Pellix
