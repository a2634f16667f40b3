#pragma once
// Pellix::IBuffer: one buffer as SDK users see it, delivered by a device stream or
// made by the image factory. The slot order of the operations is part of the
// library's interface; IImage, IChunkData and ICompressedImage start with the same
// order and append their own operations after the destructor.
//
// Values are read from the producer the first time they are asked for and then
// kept for the object's life. A delivered object goes back with the device's
// RequeueBuffer, which deletes it; factory objects go back to the factory.
// Failures: GenICam exceptions (the buffer stays usable, a failed value unread).
// Threads: one object is used by one thread at a time; no lock.

#include <Pellix/PellixExport.h>

#include <cstdint>

namespace Pellix {

class IImage;
class IChunkData;
class ICompressedImage;

class PELLIX_API IBuffer {
public:
    IBuffer(const IBuffer&) {}
    IBuffer& operator=(const IBuffer&) { return *this; }

    // The buffer's first byte; a delivered buffer's own memory, never copied.
    virtual const uint8_t* GetData() = 0;
    virtual uint64_t GetSizeFilled() = 0;
    virtual uint64_t GetDataSize() = 0;
    virtual uint64_t GetBufferSize() = 0;
    virtual uint64_t GetFrameId() = 0;
    // 1 image, 4 chunk data, 0x4001 image with chunk data, 1001 compressed image,
    // 1002 compressed image with chunk data.
    virtual uint64_t GetPayloadType() = 0;
    virtual bool IsImagePresent() = 0;
    virtual bool ContainsChunkData() = 0;
    // True for payload types 1001 and 1002.
    virtual bool IsCompressed() = 0;
    // The object as that kind of buffer, or null; never throws.
    virtual IImage* ToImage() = 0;
    virtual IChunkData* ToChunkData() = 0;
    virtual ICompressedImage* ToCompressedImage() = 0;
    virtual bool IsIncomplete() = 0;
    virtual bool IsDataLargerThanBuffer() = 0;
    // The camera's "ChunkCRC" against the CRC-32 of the data; only buffers with
    // both a payload and chunk data can answer, the others raise.
    virtual bool VerifyCRC() = 0;
    virtual ~IBuffer();

protected:
    IBuffer() {}
};

}  // namespace Pellix
