// The Pellix::PF<format> classes, one per format of FormatImplementations.h, and
// the factory that makes them.
#include <Pellix/PixelFormat.h>

#include <stdexcept>
#include <string>

#include "sdk/pixelformat/PixelFormatCodes.h"
#include "sdk/pixelops/FormatImplementations.h"
#include "sdk/pixelops/IImplementation.h"
#include "sdk/pixelops/ProcessSoftwareLUTImpl.h"
#include "sdk/pixelops/SelectBitsAndScaleImpl.h"

namespace Pellix {

// Ties one format to its two routines at compile time by pasting the routine names onto the two
// prefixes. The output format is fixed per class, so callers of SelectBitsAndScale never pass it.
// A format without a look-up routine names NoImpl, whose three-argument overload exists so that
// this same call compiles for it. The objects add no data members of their own.
#define PELLIX_PF_CLASS(format, scaleRoutine, outputFormat, lutRoutine)                                             \
    class PF##format final : public IImplementation, public SelectBitsAndScaleImpl, public ProcessSoftwareLUTImpl { \
    public:                                                                                                         \
        IImage* SelectBitsAndScale(IImage* image, size_t bitCount, double scale) override {                         \
            return SelectBitsAndScale_##scaleRoutine(image, bitCount, scale, outputFormat);                         \
        }                                                                                                           \
        IImage* ProcessSoftwareLUT(IImage* image, uint8_t* table, size_t tableLength) override {                    \
            return ProcessSoftwareLUT_##lutRoutine(image, table, tableLength);                                      \
        }                                                                                                           \
    };
PELLIX_FORMAT_IMPLEMENTATIONS(PELLIX_PF_CLASS)
#undef PELLIX_PF_CLASS

IImplementation* CreatePixelFormatImpl(uint32_t pixelFormat) {
    switch (pixelFormat) {
// Classes and cases expand from one list, so neither can exist without the other, and a repeated
// code would not compile. The caller owns the new object.
#define PELLIX_PF_CASE(format, scaleRoutine, outputFormat, lutRoutine) \
    case PixelFormatCode::format:                                      \
        return new PF##format;
        PELLIX_FORMAT_IMPLEMENTATIONS(PELLIX_PF_CASE)
#undef PELLIX_PF_CASE
        default:
            // The code is printed in decimal, so 0x01080001 appears as 17301505, followed by its
            // name.
            throw std::logic_error("pixel format " + std::to_string(pixelFormat) + ", " +
                                   GetPixelFormatName(pixelFormat) + " not implemented");
    }
}

}  // namespace Pellix
