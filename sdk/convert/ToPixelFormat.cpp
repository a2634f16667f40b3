/*
 * Ends the BGRa8 road: picks the converter for a target code and runs it on the intermediate, or
 * throws with a text that gives the reason. RoutineOf is the single table of what can be produced,
 * and its null result sends toPixelFormat into a chain of refusals, from the specific to the
 * general. IsBayerTarget and NameOf serve only those refusals, so changing them alters a message,
 * not which targets convert.
 */
#include <Pellix/PixelFormat.h>

#include <string>

#include "sdk/convert/CfaFormats.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/PixelFormatRoutes.h"
#include "sdk/convert/ToFormat.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix::Conversion {

namespace {

using ToFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);

// The caller passes its own __LINE__, since one taken here would be the same for every refusal.
// Being noreturn, it lets the tests in toPixelFormat follow each other without else or return.
[[noreturn]] void Refuse(const std::string& text, int line) {
    ThrowOwnCheck(ExceptionClass::LogicalError, text, kConversionSource, "toPixelFormat", line);
}

// Groups targets by memory layout, not by meaning, so formats with the same bytes share a
// converter. The switch compares all 64 bits, so a code above 32 bits cannot match through its low
// half. Each code value may appear once only: a second name for a listed value is a duplicate
// label and does not compile.
ToFn RoutineOf(uint64_t target) {
    switch (target) {
        case PixelFormatCode::Mono8:
        case PixelFormatCode::PolarizedDolp_Mono8:
        case PixelFormatCode::PolarizedAolp_Mono8:
            // Takes no semicolon: it stands among the labels and adds those of the CfaFormats.h
            // list for this depth to the return below.
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 8)
            return toMono8;
        case PixelFormatCode::Mono10:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10)
            return toMono10;
        case PixelFormatCode::Mono10p:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10p)
            return toMono10p;
        case PixelFormatCode::Mono10Packed:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10Packed)
            return toMono10Packed;
        case PixelFormatCode::Mono12:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12)
            return toMono12;
        // The 12-bit packed intensity and angle images are Mono12p data.
        case PixelFormatCode::Mono12p:
        case PixelFormatCode::PolarizedDolp_Mono12p:
        case PixelFormatCode::PolarizedAolp_Mono12p:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12p)
            return toMono12p;
        case PixelFormatCode::Mono12Packed:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12Packed)
            return toMono12Packed;
        case PixelFormatCode::Mono16:
        // The coordinate and confidence targets get the same words as Mono16, the gray value
        // shifted up by 8: gray 200 is written as 51200.
        case PixelFormatCode::Coord3D_C16:
        case PixelFormatCode::Coord3D_Y16:
        case PixelFormatCode::Confidence16:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 16)
            return toMono16;
        case PixelFormatCode::Mono24:
            return toMono24;
        case PixelFormatCode::RGB8:
            return toRGB8;
        case PixelFormatCode::BGR8:
            return toBGR8;
        case PixelFormatCode::RGB12:
            return toRGB12;
        case PixelFormatCode::BGR12:
            return toBGR12;
        case PixelFormatCode::RGB12p:
            return toRGB12p;
        case PixelFormatCode::BGR12p:
            return toBGR12p;
        case PixelFormatCode::RGB16:
            return toRGB16;
        case PixelFormatCode::BGR16:
            return toBGR16;
        case PixelFormatCode::RGB24:
            return toRGB24;
        case PixelFormatCode::BGR24:
            return toBGR24;
        // Luma comes first here, while the two codes below put chroma first; swapping the
        // converters would keep the size but mix up the samples.
        case PixelFormatCode::YCbCr411_8:
            return toYUV411;
        case PixelFormatCode::YUV411_8_UYYVYY:
        case PixelFormatCode::YCbCr411_8_CbYYCrYY:
            return toUYV411;
        case PixelFormatCode::YCbCr411_16_CbYYCrYY:
            return toUYV411_16;
        case PixelFormatCode::YCbCr411_24_CbYYCrYY:
            return toUYV411_24;
        // The YUV and YCbCr names share a converter, so both receive the same BT.601 studio range
        // values.
        case PixelFormatCode::YUV422_8:
        case PixelFormatCode::YCbCr422_8:
            return toYUV422;
        case PixelFormatCode::YUV422_8_UYVY:
        case PixelFormatCode::YCbCr422_8_CbYCrY:
            return toUYV422;
        case PixelFormatCode::YCbCr422_16_CbYCrY:
            return toUYV422_16;
        case PixelFormatCode::YCbCr422_24_CbYCrY:
            return toUYV422_24;
        case PixelFormatCode::YCbCr8:
            return toYUV444;
        case PixelFormatCode::YUV8_UYV:
        case PixelFormatCode::YCbCr8_CbYCr:
            return toUYV444;
        case PixelFormatCode::YCbCr16_CbYCr:
            return toUYV444_16;
        case PixelFormatCode::YCbCr24_CbYCr:
            return toUYV444_24;
        // Not an error yet: null tells the caller to work out which refusal fits.
        default:
            return nullptr;
    }
}

// A mosaic, of the plain Bayer orders or a polarised RGGB sensor.
bool IsBayerTarget(uint64_t target) {
    namespace C = PixelFormatCode;
    switch (target) {
// Pastes the depth onto the four order names, so 10p yields BayerGR10p, BayerRG10p, BayerGB10p and
// BayerBG10p. The last label brings its own colon, which is why the uses below have no semicolon.
#define PELLIX_BAYER_ORDERS(depth) \
    case C::BayerGR##depth:        \
    case C::BayerRG##depth:        \
    case C::BayerGB##depth:        \
    case C::BayerBG##depth:
        PELLIX_BAYER_ORDERS(8)
        PELLIX_BAYER_ORDERS(10)
        PELLIX_BAYER_ORDERS(10p)
        PELLIX_BAYER_ORDERS(10Packed)
        PELLIX_BAYER_ORDERS(12)
        PELLIX_BAYER_ORDERS(12p)
        PELLIX_BAYER_ORDERS(12Packed)
        PELLIX_BAYER_ORDERS(16)
        PELLIX_BAYER_ORDERS(24)
#undef PELLIX_BAYER_ORDERS
        case C::PolarizedDolp_BayerRG8:
        case C::PolarizedAolp_BayerRG8:
        case C::PolarizedDolp_BayerRG12:
        case C::PolarizedAolp_BayerRG12:
        case C::PolarizedDolp_BayerRG12p:
        case C::PolarizedAolp_BayerRG12p:
        case C::PolarizedDolpAolp_BayerRG8:
        case C::PolarizedDolpAolp_BayerRG12:
        case C::PolarizedDolpAolp_BayerRG12p:
        case C::PolarizedStokes_S0_S1_S2_BayerRG8:
        case C::PolarizedStokes_S0_S1_S2_BayerRG12p:
        case C::PolarizedStokes_S0_S1_S2_S3_BayerRG8:
        case C::PolarizedStokes_S0_S1_S2_S3_BayerRG12p:
        case C::PolarizedAngles_0d_45d_90d_135d_BayerRG8:
        case C::PolarizedAngles_0d_45d_90d_135d_BayerRG12p:
            return true;
        default:
            return false;
    }
}

// The name of a code as the texts give it (a code above 32 bits has none).
std::string NameOf(uint64_t code) {
    // The cast alone would drop the high bits and could name an unrelated format, so for such a
    // code one fixed number is looked up instead.
    return code > 0xFFFFFFFFu ? GetPixelFormatName(0x01234567) : GetPixelFormatName(uint32_t(code));
}

}  // namespace

// The pixels come from `bgra`; `source` supplies only the size and, for one refusal, its format
// name. `bgra` must hold 4 x width x height bytes, and `destination` must already have room for
// that size in the target format.
void toPixelFormat(IImage* source, IImage* destination, const uint8_t* bgra, uint64_t target) {
    const auto width = uint32_t(source->GetWidth()), height = uint32_t(source->GetHeight());
    // A found converter ends the call here, and its own exceptions pass through; everything below
    // runs only for a target without one.
    if (const ToFn routine = RoutineOf(target))
        return routine(bgra, const_cast<uint8_t*>(destination->GetData()), width, height);
    // BGRa8 is the intermediate itself, so there is no second step to run for it.
    if (target == PixelFormatCode::BGRa8) Refuse("To Pixel Format BGRa8 should never be called", __LINE__);
    // Tested before the multi-value check, so a mosaic that also counts as multi-value is refused
    // for its mosaic.
    if (IsBayerTarget(target))
        Refuse("Pixel format conversion to " + NameOf(target) +
                   " not available, reverse bayer interpolation not supported",
               __LINE__);
    if (target == PixelFormatCode::Coord3D_C16s)
        Refuse("Pixel format conversion to " + NameOf(target) + " not yet implemented", __LINE__);
    // The range test has to come first: it keeps the cast from cutting a longer code down to some
    // other format's number.
    if (target <= 0xFFFFFFFFu && IsMultiValueFormat(uint32_t(target)))
        Refuse(std::string("Pixel format conversion from ") + GetPixelFormatName(uint32_t(source->GetPixelFormat())) +
                   " not supported due to multiple-channel ambiguity",
               __LINE__);
    // Whatever is left ends here, including every code above 32 bits.
    Refuse("To pixel format " + NameOf(target) + " not supported", __LINE__);
}

}  // namespace Pellix::Conversion
