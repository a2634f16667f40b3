/*
 * Answers questions about one image buffer, either by asking the producer on first use or from
 * values set beforehand. Most getters go through Cached, which calls GetInfo for an empty cell,
 * and GetInfo reaches the producer through TLDataStream::DSGetBufferInfo. The copying constructor
 * reads its source through the public getters, so it works whatever class implements IBuffer.
 * Freeing the bytes is kept apart from the destructor, in the two release functions.
 */
#include "sdk/image/Buffer.h"

#include <cstring>

#include "gentl/api/gentl.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/Image.h"

namespace Pellix {

using namespace GenTL;

namespace {

constexpr const char* kFile = "Buffer";

// What the producer writes for each value type: booleans are one byte.
template <class T>
struct InfoStorage {
    using Type = T;
};
// A bool is read through a uint8_t, so any nonzero byte, say 2, becomes true instead of an invalid
// bool.
template <>
struct InfoStorage<bool> {
    using Type = uint8_t;
};

}  // namespace

template <class T>
T GetInfo(TLDataStream* stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD command) {
    constexpr const char* kFunction = "Pellix::GetInfo";
    if (!stream) ThrowOwnCheck(ExceptionClass::InvalidArgument, "DataStream is null", kFile, kFunction, __LINE__);
    if (!buffer) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Buffer is null", kFile, kFunction, __LINE__);
    typename InfoStorage<T>::Type value{};
    INFO_DATATYPE type = 0;
    // Tells the producer how much room value has: 8 bytes for uint64_t, 1 for bool.
    size_t size = sizeof value;
    const GC_ERROR rc = stream->DSGetBufferInfo(buffer, command, &type, &value, &size);
    if (rc != GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get buffer information", kFile, kFunction, "DSGetBufferInfo", __LINE__);
    if constexpr (std::is_same_v<T, bool>)
        return value != 0;
    else
        return value;
}

// The template body is visible only in this file, so a new value type must be instantiated here or
// its callers elsewhere fail to link.
template void* GetInfo<void*>(TLDataStream*, BUFFER_HANDLE, BUFFER_INFO_CMD);
template uint64_t GetInfo<uint64_t>(TLDataStream*, BUFFER_HANDLE, BUFFER_INFO_CMD);
template bool GetInfo<bool>(TLDataStream*, BUFFER_HANDLE, BUFFER_INFO_CMD);
template int32_t GetInfo<int32_t>(TLDataStream*, BUFFER_HANDLE, BUFFER_INFO_CMD);

Buffer::Buffer(TLDataStream* stream, BUFFER_HANDLE handle) : stream_(stream), handle_(handle) {}

Buffer::Buffer() = default;

Buffer::Buffer(const IBuffer& source) {
    // Reading fills the source's own cells, which is no change of its values.
    IBuffer& from = const_cast<IBuffer&>(source);
    sizeFilled_ = std::make_unique<uint64_t>(from.GetSizeFilled());
    dataSize_ = std::make_unique<uint64_t>(from.GetDataSize());
    bufferSize_ = std::make_unique<uint64_t>(from.GetBufferSize());
    // Held by a unique_ptr until the last line, because a getter that throws would otherwise leak
    // the bytes. With size 0 the array pointer is still non-null, so the copy's GetData does not
    // query.
    auto bytes = std::make_unique<uint8_t[]>(*bufferSize_);
    // Copies the whole buffer, not just the filled part: of 4096 bytes with 1000 filled, 4096 are
    // copied.
    if (*bufferSize_ != 0) std::memcpy(bytes.get(), from.GetData(), *bufferSize_);
    containsChunkData_ = std::make_unique<bool>(from.ContainsChunkData());
    payloadType_ = std::make_unique<uint64_t>(from.GetPayloadType());
    isIncomplete_ = std::make_unique<bool>(from.IsIncomplete());
    frameId_ = std::make_unique<uint64_t>(from.GetFrameId());
    imagePresent_ = std::make_unique<bool>(from.IsImagePresent());
    dataLargerThanBuffer_ = std::make_unique<bool>(from.IsDataLargerThanBuffer());
    data_ = bytes.release();
}

Buffer::~Buffer() {
    stream_ = nullptr;
    handle_ = nullptr;
}

void Buffer::ReleaseCopiedData() noexcept {
    delete[] data_;
    data_ = nullptr;
}

void Buffer::ReleaseOwnedData() noexcept {
    // A delivered object has a stream, so its bytes stay with the producer even when shallow_ is
    // false.
    if (!shallow_ && !stream_) delete[] data_;
    data_ = nullptr;
}

const uint8_t* Buffer::GetData() {
    if (!data_) data_ = static_cast<const uint8_t*>(GetInfo<void*>(stream_, handle_, BUFFER_INFO_BASE));
    return data_;
}

// Cached tests the cell pointer, not the value, so a stored 0 counts as read and is not asked for
// again.
uint64_t Buffer::GetSizeFilled() { return Cached(sizeFilled_, BUFFER_INFO_SIZE_FILLED); }
uint64_t Buffer::GetDataSize() { return Cached(dataSize_, BUFFER_INFO_DATA_SIZE); }
uint64_t Buffer::GetBufferSize() { return Cached(bufferSize_, BUFFER_INFO_SIZE); }
uint64_t Buffer::GetFrameId() { return Cached(frameId_, BUFFER_INFO_FRAMEID); }
uint64_t Buffer::GetPayloadType() { return Cached(payloadType_, BUFFER_INFO_PAYLOADTYPE); }
bool Buffer::IsImagePresent() { return Cached(imagePresent_, BUFFER_INFO_IMAGEPRESENT); }
bool Buffer::ContainsChunkData() { return Cached(containsChunkData_, BUFFER_INFO_CONTAINS_CHUNKDATA); }
bool Buffer::IsIncomplete() { return Cached(isIncomplete_, BUFFER_INFO_IS_INCOMPLETE); }
bool Buffer::IsDataLargerThanBuffer() { return Cached(dataLargerThanBuffer_, BUFFER_INFO_DATA_LARGER_THAN_BUFFER); }

bool Buffer::IsCompressed() {
    const uint64_t payloadType = GetPayloadType();
    return payloadType == PAYLOAD_TYPE_COMPRESSED_IMAGE || payloadType == PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK;
}

// Buffer is a virtual base, so static_cast cannot go down from it; dynamic_cast gives null when
// the object is not of that class, and no new object is made.
IImage* Buffer::ToImage() { return dynamic_cast<Image*>(this); }
IChunkData* Buffer::ToChunkData() { return dynamic_cast<ChunkData*>(this); }
ICompressedImage* Buffer::ToCompressedImage() { return dynamic_cast<CompressedImage*>(this); }

bool Buffer::VerifyCRC() {
    ThrowOwnCheck(ExceptionClass::LogicalError, "CRC not available.", kFile, "Pellix::Buffer::VerifyCRC", __LINE__);
}

BUFFER_HANDLE Buffer::GetBufferHandle() { return handle_; }

}  // namespace Pellix
