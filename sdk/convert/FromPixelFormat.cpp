/*
 * Chooses, by pixel format code, the routine that turns a whole source image into 4-byte BGRa8
 * pixels. fromPixelFormat reads the size, code and data pointer from the image, then asks the
 * plain formats first, the Bayer formats second, and copies a BGRa8 source as it is. The two
 * lookups only return function pointers, with a null one meaning that the next step should try. A
 * code that nothing takes ends in an exception with one of three texts. Nothing is kept between
 * calls.
 */
#include <Pellix/PixelFormat.h>

#include <cstring>
#include <string>

#include "sdk/convert/CfaFormats.h"
#include "sdk/convert/ConversionError.h"
#include "sdk/convert/FromFormat.h"
#include "sdk/convert/PixelFormatRoutes.h"
#include "sdk/pixelformat/PixelFormatCodes.h"

namespace Pellix::Conversion {

namespace {

using MonoFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t);
using BayerFn = void (*)(const uint8_t*, uint8_t*, uint32_t, uint32_t, _EBayerAlgorithm, BayerGrid);

// Callers rely on this not coming back: fromPixelFormat has no return after its refusals. The line
// number is an argument, so the error carries the line of the refusing check and not one in this
// helper.
[[noreturn]] void Refuse(uint32_t format, const char* tail, int line) {
    ThrowOwnCheck(ExceptionClass::LogicalError,
                  std::string("Pixel format conversion from ") + GetPixelFormatName(format) + tail, kConversionSource,
                  "fromPixelFormat", line);
}

// The routine of a non-Bayer source, or null.
MonoFn MonoRoutine(uint32_t format) {
    // Labels that stand together share the return below them, so adding a format to a routine
    // means adding a label to its group. A code that appears twice in the switch does not compile.
    switch (format) {
        case PixelFormatCode::Mono8:
        case PixelFormatCode::PolarizeMono8:
        case PixelFormatCode::PolarizedDolp_Mono8:
        case PixelFormatCode::PolarizedAolp_Mono8:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 8)
            return fromMono8;
        // Ten bits come in three layouts that cannot stand in for each other: 16-bit words here,
        // 10 bits a pixel for 10p, 12 bits a pixel for 10Packed. Eight pixels take 16, 10 and 12
        // bytes in turn.
        case PixelFormatCode::Mono10:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10)
            return fromMono10;
        case PixelFormatCode::Mono10p:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10p)
            return fromMono10p;
        case PixelFormatCode::Mono10Packed:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 10Packed)
            return fromMono10Packed;
        case PixelFormatCode::Mono12:
        case PixelFormatCode::PolarizeMono12:
        case PixelFormatCode::PolarizedDolp_Mono12:
        case PixelFormatCode::PolarizedAolp_Mono12:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12)
            return fromMono12;
        case PixelFormatCode::Mono12p:
        case PixelFormatCode::PolarizeMono12p:
        case PixelFormatCode::PolarizedDolp_Mono12p:
        case PixelFormatCode::PolarizedAolp_Mono12p:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12p)
            return fromMono12p;
        case PixelFormatCode::Mono12Packed:
        case PixelFormatCode::PolarizeMono12Packed:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 12Packed)
            return fromMono12Packed;
        // Depth and confidence values are shown as gray like any 16-bit image. fromMono16 reads
        // unsigned words, where a signed -1 would count as 65535; Coord3D_C16s has no label here
        // and is refused in fromPixelFormat.
        case PixelFormatCode::Mono16:
        case PixelFormatCode::PolarizeMono16:
        case PixelFormatCode::Coord3D_C16:
        case PixelFormatCode::Coord3D_Y16:
        case PixelFormatCode::Confidence16:
            PELLIX_CFA_FORMATS(PELLIX_CASE_OF, 16)
            return fromMono16;
        case PixelFormatCode::Mono24:
            return fromMono24;
        case PixelFormatCode::RGB8:
            return fromRGB8;
        case PixelFormatCode::BGR8:
            return fromBGR8;
        case PixelFormatCode::RGB12:
            return fromRGB12;
        case PixelFormatCode::BGR12:
            return fromBGR12;
        case PixelFormatCode::RGB12p:
            return fromRGB12p;
        case PixelFormatCode::BGR12p:
            return fromBGR12p;
        case PixelFormatCode::RGB16:
            return fromRGB16;
        case PixelFormatCode::BGR16:
            return fromBGR16;
        case PixelFormatCode::RGB24:
            return fromRGB24;
        case PixelFormatCode::BGR24:
            return fromBGR24;
        // From here on the byte order picks the routine, not the YUV or YCbCr in the name:
        // luma-first codes go to the fromYUV routines and chroma-first ones to the fromUYV
        // routines, so both families get the same colour equations.
        case PixelFormatCode::YCbCr411_8:
            return fromYUV411;
        case PixelFormatCode::YUV411_8_UYYVYY:
        case PixelFormatCode::YCbCr411_8_CbYYCrYY:
            return fromUYV411;
        case PixelFormatCode::YCbCr411_16_CbYYCrYY:
            return fromUYV411_16;
        case PixelFormatCode::YCbCr411_24_CbYYCrYY:
            return fromUYV411_24;
        case PixelFormatCode::YUV422_8:
        case PixelFormatCode::YCbCr422_8:
            return fromYUV422;
        case PixelFormatCode::YUV422_8_UYVY:
        case PixelFormatCode::YCbCr422_8_CbYCrY:
            return fromUYV422;
        case PixelFormatCode::YCbCr422_16_CbYCrY:
            return fromUYV422_16;
        case PixelFormatCode::YCbCr422_24_CbYCrY:
            return fromUYV422_24;
        case PixelFormatCode::YCbCr8:
            return fromYUV444;
        case PixelFormatCode::YUV8_UYV:
        case PixelFormatCode::YCbCr8_CbYCr:
            return fromUYV444;
        case PixelFormatCode::YCbCr16_CbYCr:
            return fromUYV444_16;
        case PixelFormatCode::YCbCr24_CbYCr:
            return fromUYV444_24;
        // Null is no error yet, since Bayer and BGRa8 codes also end here and are handled by later
        // steps.
        default:
            return nullptr;
    }
}

// What BayerRouteOf found; grid has a meaning only while routine is not null.
struct BayerRoute {
    BayerFn routine;
    BayerGrid grid;
};

// The routine and grid of a Bayer source; a null routine for any other format.
BayerRoute BayerRouteOf(uint32_t format) {
    namespace C = PixelFormatCode;
    // One depth and packing in its four grid orders. The codes share one type and are filled by
    // position, so two swapped entries would still compile and give an image with wrong colours.
    struct Row {
        uint32_t gr, rg, gb, bg;
        BayerFn routine;
    };
    static constexpr Row kRows[] = {
        {C::BayerGR8, C::BayerRG8, C::BayerGB8, C::BayerBG8, fromBayer8},
        {C::BayerGR10, C::BayerRG10, C::BayerGB10, C::BayerBG10, fromBayer10},
        {C::BayerGR10p, C::BayerRG10p, C::BayerGB10p, C::BayerBG10p, fromBayer10p},
        {C::BayerGR10Packed, C::BayerRG10Packed, C::BayerGB10Packed, C::BayerBG10Packed, fromBayer10Packed},
        {C::BayerGR12, C::BayerRG12, C::BayerGB12, C::BayerBG12, fromBayer12},
        {C::BayerGR12p, C::BayerRG12p, C::BayerGB12p, C::BayerBG12p, fromBayer12p},
        {C::BayerGR12Packed, C::BayerRG12Packed, C::BayerGB12Packed, C::BayerBG12Packed, fromBayer12Packed},
        {C::BayerGR16, C::BayerRG16, C::BayerGB16, C::BayerBG16, fromBayer16},
        {C::BayerGR24, C::BayerRG24, C::BayerGB24, C::BayerBG24, fromBayer24},
    };
    // The column that matches gives the grid and the row gives the routine: BayerGB12p is found in
    // the sixth row, third column, and yields fromBayer12p with BayerGB. The scan runs once per
    // image, not per pixel.
    for (const Row& row : kRows) {
        if (format == row.gr) return {row.routine, BayerGR};
        if (format == row.rg) return {row.routine, BayerRG};
        if (format == row.gb) return {row.routine, BayerGB};
        if (format == row.bg) return {row.routine, BayerBG};
    }
    // The polarisation intensity and angle images of an RGGB sensor.
    switch (format) {
        // A row of kRows needs four codes, and these formats are listed in the RG order alone, so
        // they are matched one by one.
        case C::PolarizedDolp_BayerRG8:
        case C::PolarizedAolp_BayerRG8:
            return {fromBayer8, BayerRG};
        case C::PolarizedDolp_BayerRG12:
        case C::PolarizedAolp_BayerRG12:
            return {fromBayer12, BayerRG};
        case C::PolarizedDolp_BayerRG12p:
        case C::PolarizedAolp_BayerRG12p:
            return {fromBayer12p, BayerRG};
        default:
            // The grid only fills the field here; the null routine is the answer.
            return {nullptr, BayerBG};
    }
}

}  // namespace

// Several values per pixel with no one meaning for a colour.
bool IsMultiValueFormat(uint32_t format) {
    namespace C = PixelFormatCode;
    // In fromPixelFormat this list decides the wording of a refusal, not whether there is one: a
    // code left out of it is still refused, with the general text. It is asked after the routines,
    // so a format that gains a routine is converted even if it stays listed.
    switch (format) {
        case C::Coord3D_ABC16:
        case C::Coord3D_ABC16s:
        case C::Coord3D_ABCY16:
        case C::Coord3D_ABCY16s:
        case C::Coord3D_C16Y8:
        case C::Coord3D_CY16:
        case C::PolarizedDolpAolp_Mono8:
        case C::PolarizedDolpAolp_Mono12:
        case C::PolarizedDolpAolp_Mono12p:
        case C::PolarizedDolpAolp_BayerRG8:
        case C::PolarizedDolpAolp_BayerRG12:
        case C::PolarizedDolpAolp_BayerRG12p:
        case C::PolarizedStokes_S0_S1_S2_Mono8:
        case C::PolarizedStokes_S0_S1_S2_Mono12p:
        case C::PolarizedStokes_S0_S1_S2_Mono16:
        case C::PolarizedStokes_S0_S1_S2_BayerRG8:
        case C::PolarizedStokes_S0_S1_S2_BayerRG12p:
        case C::PolarizedStokes_S0_S1_S2_S3_Mono8:
        case C::PolarizedStokes_S0_S1_S2_S3_Mono12p:
        case C::PolarizedStokes_S0_S1_S2_S3_Mono16:
        case C::PolarizedStokes_S0_S1_S2_S3_BayerRG8:
        case C::PolarizedStokes_S0_S1_S2_S3_BayerRG12p:
        case C::PolarizedAngles_0d_45d_90d_135d_Mono8:
        case C::PolarizedAngles_0d_45d_90d_135d_Mono12p:
        case C::PolarizedAngles_0d_45d_90d_135d_Mono16:
        case C::PolarizedAngles_0d_45d_90d_135d_BayerRG8:
        case C::PolarizedAngles_0d_45d_90d_135d_BayerRG12p:
            return true;
        default:
            return false;
    }
}

// The destination must have room for width x height x 4 bytes. The algorithm matters to Bayer
// sources alone and is ignored for the others.
void fromPixelFormat(IImage* source, uint8_t* bgra, _EBayerAlgorithm algorithm) {
    const auto width = uint32_t(source->GetWidth()), height = uint32_t(source->GetHeight());
    const auto format = uint32_t(source->GetPixelFormat());
    const uint8_t* src = source->GetData();
    if (const MonoFn routine = MonoRoutine(format)) return routine(src, bgra, width, height);
    // The test is on the routine, as the route itself is always returned.
    if (const BayerRoute route = BayerRouteOf(format); route.routine)
        return route.routine(src, bgra, width, height, algorithm, route.grid);
    if (format == PixelFormatCode::BGRa8) {
        // The fourth byte is copied with the rest, whereas the gray and RGB routines write 0
        // there. Widening the width first keeps the product out of 32 bits where size_t is larger:
        // 40000 x 40000 x 4 is 6,400,000,000.
        std::memcpy(bgra, src, size_t(width) * height * 4);
        return;
    }
    // Each refusal throws, so the order runs from the most specific text to the general one, which
    // has to stay last.
    if (format == PixelFormatCode::Coord3D_C16s) Refuse(format, " not yet implemented", __LINE__);
    if (IsMultiValueFormat(format)) Refuse(format, " not supported due to multiple-channel ambiguity", __LINE__);
    Refuse(format, " not supported", __LINE__);
}

}  // namespace Pellix::Conversion
