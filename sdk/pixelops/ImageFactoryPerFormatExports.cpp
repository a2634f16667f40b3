// The image factory's exports over the per-format implementation objects. They
// need no open SDK; the object lives for the call, whatever the call ends in.
#include <Pellix/ImageFactory.h>

#include <memory>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelops/IImplementation.h"

namespace Pellix {

IImage* ImageFactory::SelectBitsAndScale(IImage* image, uint64_t bits, double scale) {
    constexpr const char* kFunction = "Pellix::ImageFactory::SelectBitsAndScale";
    if (!image)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Image is null when selecting bits", kImageFactoryFile,
                      kFunction, __LINE__);
    // Only 8 gets past this check, so the call below can hand on the constant.
    if (bits != 8)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Bit selection only available for 8-bit transformation",
                      kImageFactoryFile, kFunction, __LINE__);
    // The format is narrowed to the 32-bit code that the factory switches on. A format without a
    // class ends in std::logic_error there, before any routine runs.
    const std::unique_ptr<IImplementation> impl(CreatePixelFormatImpl(static_cast<uint32_t>(image->GetPixelFormat())));
    return impl->SelectBitsAndScale(image, 8, scale);
}

IImage* ImageFactory::ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutLength) {
    if (!image)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Image is null when processing software LUT", kImageFactoryFile,
                      "Pellix::ImageFactory::ProcessSoftwareLUT", __LINE__);
    const std::unique_ptr<IImplementation> impl(CreatePixelFormatImpl(static_cast<uint32_t>(image->GetPixelFormat())));
    // Neither the table nor its length is checked here: the format's routine does that. A format
    // without a routine fails as unavailable, whatever table was given.
    return impl->ProcessSoftwareLUT(image, lut, lutLength);
}

}  // namespace Pellix
