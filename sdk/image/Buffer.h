#pragma once
// Pellix::Buffer: the one buffer part of every buffer object (a virtual base of
// Image, ChunkData and CompressedImage), and Pellix::GetInfo, the one road from a
// buffer object to the producer's DSGetBufferInfo.
//
// A delivered object holds the data stream and the GenTL buffer handle it was made
// from and starts with nothing read: each value is queried the first time it is
// asked for and kept in its cell for the object's life; a failed query leaves the
// cell empty, so the next call asks again. A factory-made or copied object has
// neither stream nor handle and every cell set, so it never queries the producer.
//
// Buffer is a virtual base: the most derived class constructs it, so a class
// derived from an implementation names Buffer's constructor itself (an inherited
// or omitted one leaves the part empty).
//
// Every implementation answers the IBuffer operations from this shared part
// (PELLIX_SHARED_BUFFER_OPERATIONS), so both IBuffer parts of an object (the one
// inside its interface and the one inside Buffer) give the same answers.
//
// Ownership: the stream is borrowed. The data is never freed here: a delivered
// buffer's bytes belong to the producer; a copy's bytes (new uint8_t[]) and a
// factory object's bytes are freed by the image factory unless the shallow flag
// is set.
// Failures: GenICam exceptions; own checks "<type>: <text> (Buffer, <function>)",
// producer failures by the GenTL error rule.
// Threads: no lock; one object is used by one thread at a time.

#include <Pellix/IBuffer.h>

#include <memory>

#include "gentl/api/gentl.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {

// The value of one buffer-information command. T is void* (BUFFER_INFO_BASE),
// uint64_t, bool (one byte) or int32_t. Throws InvalidArgumentException "DataStream
// is null" (tested first), "Buffer is null", or by the GenTL error rule with
// "Unable to get buffer information".
template <class T>
T GetInfo(TLDataStream* stream, GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD command);

extern template void* GetInfo<void*>(TLDataStream*, GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD);
extern template uint64_t GetInfo<uint64_t>(TLDataStream*, GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD);
extern template bool GetInfo<bool>(TLDataStream*, GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD);
extern template int32_t GetInfo<int32_t>(TLDataStream*, GenTL::BUFFER_HANDLE, GenTL::BUFFER_INFO_CMD);

class Buffer : public IBuffer {
public:
    // A delivered buffer: nothing is read yet.
    Buffer(TLDataStream* stream, GenTL::BUFFER_HANDLE handle);
    // A factory object: the factory sets the data and every cell.
    Buffer();
    // A deep copy of source's values and GetBufferSize bytes, read through its
    // operations in a fixed order; no stream, no handle. A failed read leaves
    // nothing behind.
    explicit Buffer(const IBuffer& source);
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    const uint8_t* GetData() override;
    uint64_t GetSizeFilled() override;
    uint64_t GetDataSize() override;
    uint64_t GetBufferSize() override;
    uint64_t GetFrameId() override;
    uint64_t GetPayloadType() override;
    bool IsImagePresent() override;
    bool ContainsChunkData() override;
    bool IsCompressed() override;
    IImage* ToImage() override;
    IChunkData* ToChunkData() override;
    ICompressedImage* ToCompressedImage() override;
    bool IsIncomplete() override;
    bool IsDataLargerThanBuffer() override;
    // Raises LogicalErrorException "CRC not available.".
    bool VerifyCRC() override;
    ~Buffer() override;

    // The GenTL buffer handle; null for factory-made and copied objects.
    virtual GenTL::BUFFER_HANDLE GetBufferHandle();

    // Whether a device delivered the object (it holds the data stream it came from).
    bool IsDelivered() const { return stream_ != nullptr; }
    bool IsShallow() const { return shallow_; }
    // Marks the data as somebody else's (true) or the object's own.
    void SetShallow(bool shallow) { shallow_ = shallow; }
    // Frees the bytes unless they are somebody else's (a shallow or delivered
    // object); the data pointer is null afterwards. For the image factory's destroys.
    void ReleaseOwnedData() noexcept;

protected:
    // The cell's value, read with command on first use.
    template <class T>
    T Cached(std::unique_ptr<T>& cell, GenTL::BUFFER_INFO_CMD command) {
        if (!cell) cell = std::make_unique<T>(GetInfo<T>(stream_, handle_, command));
        return *cell;
    }
    // A copy whose later reads failed gives its bytes back before it unwinds.
    void ReleaseCopiedData() noexcept;

    TLDataStream* stream_ = nullptr;
    GenTL::BUFFER_HANDLE handle_ = nullptr;
    const uint8_t* data_ = nullptr;
    std::unique_ptr<uint64_t> sizeFilled_;
    std::unique_ptr<uint64_t> dataSize_;
    std::unique_ptr<uint64_t> bufferSize_;
    std::unique_ptr<bool> containsChunkData_;
    std::unique_ptr<uint64_t> payloadType_;
    std::unique_ptr<bool> isIncomplete_;
    std::unique_ptr<uint64_t> frameId_;
    std::unique_ptr<bool> imagePresent_;
    std::unique_ptr<bool> dataLargerThanBuffer_;
    // The data belongs to somebody else (set by the factory's shallow images).
    bool shallow_ = false;
};

// The buffer operations that every implementation answers alike from its shared
// Buffer part; placed in each implementation class so that it overrides them in
// every IBuffer part it has.
#define PELLIX_SHARED_BUFFER_OPERATIONS                                       \
    const uint8_t* GetData() override { return Buffer::GetData(); }           \
    uint64_t GetSizeFilled() override { return Buffer::GetSizeFilled(); }     \
    uint64_t GetDataSize() override { return Buffer::GetDataSize(); }         \
    uint64_t GetBufferSize() override { return Buffer::GetBufferSize(); }     \
    uint64_t GetFrameId() override { return Buffer::GetFrameId(); }           \
    uint64_t GetPayloadType() override { return Buffer::GetPayloadType(); }   \
    bool IsImagePresent() override { return Buffer::IsImagePresent(); }       \
    bool ContainsChunkData() override { return Buffer::ContainsChunkData(); } \
    bool IsCompressed() override { return Buffer::IsCompressed(); }           \
    bool IsIncomplete() override { return Buffer::IsIncomplete(); }           \
    bool IsDataLargerThanBuffer() override { return Buffer::IsDataLargerThanBuffer(); }

}  // namespace Pellix
