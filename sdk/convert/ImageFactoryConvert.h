#pragma once
// ImageFactoryConvert: the conversion contract. Its result has the source's width
// and height in the target format, width x height x bits per pixel of the target
// / 8 bytes (rounded down); every handler runs the conversion entry (ConvertEntry.h)
// with the target and the demosaicing algorithm, so a format the engine cannot
// read fails there with its own text.
//
// Ownership: owns nothing; lives on the stack of one export call.

#include <Pellix/BayerAlgorithm.h>

#include <cstddef>
#include <cstdint>

#include "sdk/pixelops/PixelFormatContractStandardImpl.h"

namespace Pellix {

class ImageFactoryConvert : public PixelFormatContractStandardImpl {
public:
    ImageFactoryConvert(uint64_t target, _EBayerAlgorithm algorithm);
    // Shallow mode over the caller's destination.
    ImageFactoryConvert(uint8_t* destination, size_t destinationLength, uint64_t target, _EBayerAlgorithm algorithm);

    uint64_t Len(IImage* source) override;
    uint64_t PixelFormat(IImage* source) override;
    uint64_t Width(IImage* source) override;
    uint64_t Height(IImage* source) override;
    PELLIX_CONTRACT_FORMATS(PELLIX_CONTRACT_HANDLER_OVERRIDE)
    ~ImageFactoryConvert() override;
    const char* AlgorithmName() override;

private:
    void Run(IImage* source, IImage* result);

    uint64_t target_;
    _EBayerAlgorithm algorithm_;
};

}  // namespace Pellix
