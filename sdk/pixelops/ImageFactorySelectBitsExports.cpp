// The image factory's select-bits exports, over the select-bits contract.
#include <Pellix/ImageFactory.h>

#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ImageFactoryChecks.h"
#include "sdk/pixelops/ImageFactorySelectBits.h"

namespace Pellix {

namespace {

constexpr uint64_t kSelectableBits = 8;

// The checks every form runs first, under the calling export's name.
void CheckSelectBits(IImage* image, uint64_t bits, const char* function) {
    CheckInit(function);
    CheckParam(image, function);
    // The count is tested before any contract exists, so the exports below can build theirs with
    // the constant.
    if (bits != kSelectableBits)
        ThrowOwnCheck(ExceptionClass::InvalidArgument,
                      "not implemented for " + std::to_string(bits) + " number of bits", kImageFactoryFile, function,
                      __LINE__);
}

}  // namespace

IImage* ImageFactory::SelectBits(IImage* image, uint64_t bits, int offset) {
    CheckSelectBits(image, bits, "Pellix::ImageFactory::SelectBits");
    ImageFactorySelectBits contract(kSelectableBits, offset);
    return contract.Process(image);
}

size_t ImageFactory::SelectBitsLen(IImage* image, uint64_t bits, int offset) {
    CheckSelectBits(image, bits, "Pellix::ImageFactory::SelectBitsLen");
    ImageFactorySelectBits contract(kSelectableBits, offset);
    // The offset has no effect on the length and is not range-checked on this path; a bad one is
    // only reported when a handler runs.
    return contract.Len(image);
}

IImage* ImageFactory::SelectBitsShallow(uint8_t* destination, size_t destinationLength, IImage* image, uint64_t bits,
                                        int offset) {
    constexpr const char* kFunction = "Pellix::ImageFactory::SelectBitsShallow";
    CheckInit(kFunction);
    CheckParam(destination, kFunction);
    CheckParam(destinationLength, kFunction);
    // SelectBitsLen runs its own checks first, so a bit count other than 8 is reported under that
    // export's name, not this one's. The length is tested here as well as in createShallow, so a
    // short destination fails before the contract is built.
    CheckLen(destinationLength, SelectBitsLen(image, bits, offset), kFunction);
    CheckSelectBits(image, bits, kFunction);
    ImageFactorySelectBits contract(destination, destinationLength, kSelectableBits, offset);
    return contract.Shallow(image);
}

}  // namespace Pellix
