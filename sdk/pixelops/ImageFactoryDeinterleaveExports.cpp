// The image factory's deinterleave exports, over the deinterleave contract.
#include <Pellix/ImageFactory.h>

#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelops/ImageFactoryDeinterleaveChannels.h"

namespace Pellix {

// The checks come before the contract is built, so a failure carries this export's name. The image
// Process returns is new, and the caller must destroy it.
IImage* ImageFactory::DeinterleaveChannels(IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DeinterleaveChannels";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    ImageFactoryDeinterleaveChannels contract;
    return contract.Process(image);
}

IImage* ImageFactory::DeinterleaveChannelsShallow(uint8_t* destination, size_t destinationLength, IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DeinterleaveChannelsShallow";
    CheckInit(kFunction);
    CheckParam(destination, kFunction);
    // The length is not yet compared with the image's need; createShallow does that against Len
    // and raises AccessException when it is too short.
    CheckParam(destinationLength, kFunction);
    CheckParam(image, kFunction);
    ImageFactoryDeinterleaveChannels contract(destination, destinationLength);
    return contract.Shallow(image);
}

size_t ImageFactory::DeinterleaveChannelsLen(IImage* image) {
    constexpr const char* kFunction = "Pellix::ImageFactory::DeinterleaveChannelsLen";
    CheckInit(kFunction);
    CheckParam(image, kFunction);
    ImageFactoryDeinterleaveChannels contract;
    // No result is built here, so callers can use this to size the buffer for the shallow form.
    return contract.Len(image);
}

}  // namespace Pellix
