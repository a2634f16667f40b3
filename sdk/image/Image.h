#pragma once
// Pellix::Image: an image buffer (payload type 1), delivered, factory-made or a
// deep copy; the image part of ImageExtendedChunk.
//
// Ten value cells besides the shared Buffer part, each read with its command on
// first use and then kept: width, height, offsets, pixel format, paddings, pixel
// endianness (32-bit), one time stamp (BUFFER_INFO_TIMESTAMP_NS, behind both
// GetTimestampNs and GetTimestamp) and the producer's host receive time (1001).
// Bits per pixel and the packing queries are derived from the pixel format on
// every call.
//
// Ownership and failures as Buffer; the packing queries raise the pixel-format
// functions' InvalidArgumentException for formats outside their tables.
// Threads: no lock; one thread at a time.

#include <Pellix/IImage.h>

#include <memory>

#include "sdk/image/Buffer.h"
#include "sdk/image/ImageValues.h"

namespace Pellix {

class Image : public IImage, public virtual Buffer {
public:
    // A factory image: the factory sets the data and every cell.
    Image();
    // A delivered image: nothing is read yet.
    Image(TLDataStream* stream, GenTL::BUFFER_HANDLE handle);
    // A deep copy: the buffer part, then width, height, offsets, pixel format,
    // paddings, endianness, time stamp and host time, read in that order through
    // source's operations. The copy never queries the producer.
    Image(const Image& source);
    Image& operator=(const Image&) = delete;

    PELLIX_SHARED_BUFFER_OPERATIONS
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    // Raises LogicalErrorException "Chunk data was not enabled before grabbing Image".
    bool VerifyCRC() override;
    ~Image() override;

    uint64_t GetWidth() override;
    uint64_t GetHeight() override;
    uint64_t GetOffsetX() override;
    uint64_t GetOffsetY() override;
    uint64_t GetPaddingX() override;
    uint64_t GetPaddingY() override;
    uint64_t GetPixelFormat() override;
    uint64_t GetBitsPerPixel() override;
    int32_t GetPixelEndianness() override;
    uint64_t GetTimestampNs() override;
    uint64_t GetTimestamp() override;
    uint64_t GetCustomBufferInfo() override;

    virtual uint64_t GetNumChannels();
    virtual uint64_t GetBitsPerChannel();
    virtual uint64_t GetBytesPerStep();
    virtual uint64_t GetPixelsPerStep();

    // Fills every cell of an image made without a device (default constructor):
    // the data pointer, the shallow flag and each value, payload type 1, no chunks.
    void SetValues(const ImageValues& values);

protected:
    std::unique_ptr<uint64_t> width_;
    std::unique_ptr<uint64_t> height_;
    std::unique_ptr<uint64_t> offsetX_;
    std::unique_ptr<uint64_t> offsetY_;
    std::unique_ptr<uint64_t> pixelFormat_;
    std::unique_ptr<uint64_t> paddingX_;
    std::unique_ptr<uint64_t> paddingY_;
    std::unique_ptr<int32_t> pixelEndianness_;
    std::unique_ptr<uint64_t> timestamp_;
    std::unique_ptr<uint64_t> customBufferInfo_;
};

}  // namespace Pellix
