#pragma once
// Pellix::IImplementation: the per-format object behind the image factory's
// SelectBitsAndScale and ProcessSoftwareLUT. CreatePixelFormatImpl makes the one
// for a format (a Pellix::PF<format>, bound to its routines in
// FormatImplementations.h); the export runs one operation and deletes it.
//
// Ownership: both operations return a new image that the caller owns
// (ImageFactory::Destroy); the source is only read.
// Failures: CreatePixelFormatImpl raises std::logic_error "pixel format <decimal>,
// <name> not implemented" for a format without a class; the operations raise
// their routines' GenICam exceptions.
// Threads: objects are stateless; one per call.

#include <Pellix/IImage.h>

#include <cstddef>
#include <cstdint>

namespace Pellix {

class IImplementation {
public:
    virtual ~IImplementation() = default;
    virtual IImage* SelectBitsAndScale(IImage* image, size_t bits, double scale) = 0;
    virtual IImage* ProcessSoftwareLUT(IImage* image, uint8_t* lut, size_t lutLength) = 0;
};

IImplementation* CreatePixelFormatImpl(uint32_t pixelFormat);

}  // namespace Pellix
