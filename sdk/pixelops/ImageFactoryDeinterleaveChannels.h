#pragma once
// ImageFactoryDeinterleaveChannels: the deinterleave contract. A dual-tap,
// quad-tap or multi-value polarisation image becomes a single-channel image whose
// channels lie one after another as planes of whole rows (DeinterleaveRules.h has
// the geometry of the 113 accepted sources): a dual W x H image gives W/2 x 2H, a
// quad one W/4 x 4H, a two-value polarisation image W x 2H, a four-value one
// W x 4H. Len is the source's own byte count. Packed sources go through 16-bit
// temporaries (ImageFactory::CreateEmpty), unpacked, split and packed again.
//
// Failures (source "ImageFactoryDeinterleaveChannels"): OutOfRangeException
// "unhandled pixel format" from Height, Width and PixelFormat for a source without
// a geometry; "invalid pixel format" from a routine whose source or result buffer
// is below its minimum (before it reads anything); the 17 single-value polarised
// sources go to implNone; a temporary of zero width raises CreateEmpty's "Param is
// 0". Temporaries are destroyed on every path.

#include <cstddef>
#include <cstdint>

#include "sdk/pixelops/PixelFormatContractSelection.h"

namespace Pellix {

class ImageFactoryDeinterleaveChannels : public PixelFormatContractSelection {
public:
    ImageFactoryDeinterleaveChannels();
    // Shallow mode over the caller's destination.
    ImageFactoryDeinterleaveChannels(uint8_t* destination, size_t destinationLength);

    uint64_t Len(IImage* source) override;
    uint64_t PixelFormat(IImage* source) override;
    uint64_t Width(IImage* source) override;
    uint64_t Height(IImage* source) override;
    PELLIX_CONTRACT_FORMATS(PELLIX_CONTRACT_HANDLER_OVERRIDE)
    ~ImageFactoryDeinterleaveChannels() override;
    const char* AlgorithmName() override;

private:
    // The handlers' one body: the source's format, its rule and routine.
    void Deinterleave(uint32_t pixelFormat, IImage* source, IImage* result);
};

}  // namespace Pellix
