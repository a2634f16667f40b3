#pragma once
// ImageFactorySelectBits: the select-bits contract. Of every sample of 8 to 24
// significant bits it keeps an 8-bit window, `offset` bits below the most
// significant bit; the result keeps the source's arrangement (SelectBitsRules.h
// has its format for each of the 266 accepted sources, SelectBitsRoutines.h the
// rule of each layout). Width and height are the source's; Len is width x height
// x bits per pixel of the result / 8.
//
// Failures (source "ImageFactorySelectBits"): OutOfRangeException "unhandled pixel
// format" from Len and PixelFormat for a source they do not accept (Coord3D,
// Confidence, and every format outside the contract's list); from a handler,
// before it reads anything, OutOfRangeException "bit offset <n> out of range for
// <name>" for an offset outside its layout's range and "invalid pixel format" for
// a source whose buffer is shorter than its width, height and format need; the
// colour-filter-array formats go to implNone.

#include <cstddef>
#include <cstdint>

#include "sdk/pixelops/PixelFormatContractSelection.h"

namespace Pellix {

class ImageFactorySelectBits : public PixelFormatContractSelection {
public:
    ImageFactorySelectBits(uint64_t bits, int32_t offset);
    // Shallow mode over the caller's destination.
    ImageFactorySelectBits(uint8_t* destination, size_t destinationLength, uint64_t bits, int32_t offset);

    uint64_t Len(IImage* source) override;
    uint64_t PixelFormat(IImage* source) override;
    uint64_t Width(IImage* source) override;
    uint64_t Height(IImage* source) override;
    PELLIX_CONTRACT_FORMATS(PELLIX_CONTRACT_HANDLER_OVERRIDE)
    ~ImageFactorySelectBits() override;
    const char* AlgorithmName() override;
    uint64_t Bits() const { return bits_; }

private:
    // The handlers' one body: the source's format, its rule and routine.
    void Select(uint32_t pixelFormat, const char* handler, IImage* source, IImage* result);

    uint64_t bits_;
    int32_t offset_;
};

}  // namespace Pellix
