#pragma once
// Pellix::CompressedImage: a compressed camera frame (payload type 1001),
// delivered, factory-made or a deep copy; the compressed part of
// CompressedImageExtendedChunk.
//
// Three value cells besides the shared Buffer part: pixel format, one time stamp
// (BUFFER_INFO_TIMESTAMP_NS, behind GetTimestampNs and GetTimestamp) and the
// producer's host receive time (1001). GetNumChannels asks the pixel-format
// functions, which know no compressed code: the channel count of a compressed
// frame is known only after decompression.
//
// Ownership and failures as Buffer. Threads: no lock; one thread at a time.

#include <Pellix/ICompressedImage.h>

#include <memory>

#include "sdk/image/Buffer.h"

namespace Pellix {

class CompressedImage : public ICompressedImage, public virtual Buffer {
public:
    // A factory image: the factory sets the data and every cell.
    CompressedImage();
    // A delivered buffer: nothing is read yet.
    CompressedImage(TLDataStream* stream, GenTL::BUFFER_HANDLE handle);
    // A deep copy: the buffer part, then pixel format, time stamp and host time,
    // read in that order through source's operations.
    CompressedImage(const CompressedImage& source);
    CompressedImage& operator=(const CompressedImage&) = delete;

    PELLIX_SHARED_BUFFER_OPERATIONS
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    // Raises LogicalErrorException "Chunk data was not enabled before grabbing
    // CompressedImage".
    bool VerifyCRC() override;
    ~CompressedImage() override;

    uint64_t GetPixelFormat() override;
    uint64_t GetTimestampNs() override;
    uint64_t GetTimestamp() override;
    uint64_t GetCustomBufferInfo() override;

    virtual uint64_t GetNumChannels();

    // Fills every cell of a factory-made compressed image (default constructor):
    // owned data of `length` bytes, payload type 1001, stamps 0, no chunks.
    void SetFactoryValues(const uint8_t* data, uint64_t length, uint64_t pixelFormat);

protected:
    std::unique_ptr<uint64_t> pixelFormat_;
    std::unique_ptr<uint64_t> timestamp_;
    std::unique_ptr<uint64_t> customBufferInfo_;
};

}  // namespace Pellix
