/*
 * Implements the conversion contract by sending the handler of every contract format to Run, which
 * passes the stored target and algorithm to the conversion entry.
 */
#include "sdk/convert/ImageFactoryConvert.h"

#include "sdk/convert/ConvertEntry.h"

namespace Pellix {

ImageFactoryConvert::ImageFactoryConvert(uint64_t target, _EBayerAlgorithm algorithm)
    : target_(target), algorithm_(algorithm) {}

ImageFactoryConvert::ImageFactoryConvert(uint8_t* destination, size_t destinationLength, uint64_t target,
                                         _EBayerAlgorithm algorithm)
    : PixelFormatContractStandardImpl(destination, destinationLength), target_(target), algorithm_(algorithm) {}

ImageFactoryConvert::~ImageFactoryConvert() = default;

const char* ImageFactoryConvert::AlgorithmName() { return "convert"; }

// Bits 16 to 23 of the target code hold its bits per pixel. The division comes last, so only the
// total is rounded: 3 x 3 pixels at 12 bits are 108 bits, giving 13 bytes.
uint64_t ImageFactoryConvert::Len(IImage* source) {
    return source->GetWidth() * source->GetHeight() * ((target_ >> 16) & 0xFF) / 8;
}

uint64_t ImageFactoryConvert::PixelFormat(IImage*) { return target_; }
uint64_t ImageFactoryConvert::Width(IImage* source) { return source->GetWidth(); }
uint64_t ImageFactoryConvert::Height(IImage* source) { return source->GetHeight(); }

void ImageFactoryConvert::Run(IImage* source, IImage* result) {
    // The cast is not checked at run time, so the result has to be an Image.
    Conversion::convert(source, static_cast<Image*>(result), target_, algorithm_);
}

#define PELLIX_CONVERT_HANDLER(name) \
    void ImageFactoryConvert::impl##name(IImage* source, IImage* result) { Run(source, result); }
PELLIX_CONTRACT_FORMATS(PELLIX_CONVERT_HANDLER)
#undef PELLIX_CONVERT_HANDLER

}  // namespace Pellix
