#pragma once
// Pellix::IImage: an image buffer; the IBuffer operations, then these, in this
// slot order. Each value costs one producer query the first time it is asked for.

#include <Pellix/IBuffer.h>
#include <Pellix/PellixExport.h>

#include <cstdint>

namespace Pellix {

class PELLIX_API IImage : public IBuffer {
public:
    IImage(const IImage& other) : IBuffer(other) {}
    IImage& operator=(const IImage&) { return *this; }
    ~IImage() override;

    virtual uint64_t GetWidth() = 0;
    virtual uint64_t GetHeight() = 0;
    virtual uint64_t GetOffsetX() = 0;
    virtual uint64_t GetOffsetY() = 0;
    virtual uint64_t GetPaddingX() = 0;
    virtual uint64_t GetPaddingY() = 0;
    virtual uint64_t GetPixelFormat() = 0;
    // Bits 16 to 23 of the pixel format, for any format.
    virtual uint64_t GetBitsPerPixel() = 0;
    virtual int32_t GetPixelEndianness() = 0;
    // The camera's time stamp in nanoseconds; GetTimestamp gives the same value.
    virtual uint64_t GetTimestampNs() = 0;
    virtual uint64_t GetTimestamp() = 0;
    // The host time at which the producer completed the buffer, in 100 ns units
    // since 1601-01-01 UTC.
    virtual uint64_t GetCustomBufferInfo() = 0;

protected:
    IImage() {}
};

}  // namespace Pellix
