// The image factory's conversion exports, over the conversion contract.
#include <Pellix/ImageFactory.h>

#include "sdk/convert/ImageFactoryConvert.h"
#include "sdk/image/ImageFactoryChecks.h"

namespace Pellix {

// The checks come before the contract exists, and each gets the function name for its error. The
// contract is a local that ends with the call, while the image from Process is handed on to the
// caller.
IImage* ImageFactory::Convert(IImage* image, uint64_t pixelFormat, _EBayerAlgorithm algorithm) {
    constexpr const char* kFunction = "Pellix::ImageFactory::Convert";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    ImageFactoryConvert contract(pixelFormat, algorithm);
    return contract.Process(image);
}

IImage* ImageFactory::ConvertShallow(uint8_t* destination, size_t destinationLength, IImage* image,
                                     uint64_t pixelFormat, _EBayerAlgorithm algorithm) {
    constexpr const char* kFunction = "Pellix::ImageFactory::ConvertShallow";
    CheckInit(kFunction);
    CheckParam(destination, kFunction);
    CheckParam(destinationLength, kFunction);
    CheckParam(image, kFunction);
    // The constructor that takes a destination goes with Shallow, as the other one goes with
    // Process in Convert.
    ImageFactoryConvert contract(destination, destinationLength, pixelFormat, algorithm);
    return contract.Shallow(image);
}

size_t ImageFactory::ConvertLen(IImage* image, uint64_t pixelFormat) {
    constexpr const char* kFunction = "Pellix::ImageFactory::ConvertLen";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    // Len uses only the image size and the target, so the algorithm named here has no effect on
    // the answer. No conversion runs.
    ImageFactoryConvert contract(pixelFormat, BayerCfaInterpolation);
    return contract.Len(image);
}

}  // namespace Pellix
