#pragma once
// Pellix::ICompressedImage: a compressed camera frame; the IBuffer operations,
// then these. It has no width or height: the frame's size is in the compressed
// stream's header. GetData holds GetSizeFilled bytes of the stream.

#include <Pellix/IBuffer.h>
#include <Pellix/PellixExport.h>

#include <cstdint>

namespace Pellix {

class PELLIX_API ICompressedImage : public IBuffer {
public:
    ICompressedImage(const ICompressedImage& other) : IBuffer(other) {}
    ICompressedImage& operator=(const ICompressedImage&) { return *this; }
    ~ICompressedImage() override;

    virtual uint64_t GetPixelFormat() = 0;
    // GetTimestamp gives the same value as GetTimestampNs.
    virtual uint64_t GetTimestampNs() = 0;
    virtual uint64_t GetTimestamp() = 0;
    virtual uint64_t GetCustomBufferInfo() = 0;

protected:
    ICompressedImage() {}
};

}  // namespace Pellix
