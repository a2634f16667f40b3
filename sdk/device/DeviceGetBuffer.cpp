// Pellix::Device, stream-number forms: the next delivered buffer of a started stream
// as the buffer object of its payload type, and the two forms that narrow it to an
// image or a compressed image. No device lock is held while waiting.
#include <GCBase/GCException.h>

#include <exception>
#include <memory>
#include <string>

#include "gentl/api/gentl.h"
#include "sdk/device/Device.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/image/ChunkData.h"
#include "sdk/image/CompressedImage.h"
#include "sdk/image/CompressedImageExtendedChunk.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kGetBuffer = "Pellix::Device::GetBuffer";
constexpr const char* kGetImage = "Pellix::Device::GetImage";
constexpr const char* kGetCompressed = "Pellix::Device::GetCompressedImage";
// AttachChunks looks for this text inside the exception's message, so it has to stay letter for
// letter what the chunk adapter throws; a changed word would turn a tolerated layout error into a
// failed GetBuffer.
constexpr const char* kLayoutError = "Invalid layout of buffer attached to chunk parser!";

// Asks the producer for one number about a delivered buffer. `value` starts at zero and `size`
// tells the producer how much room it has. `what`, `call` and `line` only feed the error, so a
// failure names the query that made it and not this helper.
uint64_t BufferValue(TLDataStream* stream, GenTL::BUFFER_HANDLE handle, GenTL::BUFFER_INFO_CMD command,
                     const char* what, const char* call, int line) {
    uint64_t value = 0;
    GenTL::INFO_DATATYPE type = GenTL::INFO_DATATYPE_UNKNOWN;
    size_t size = sizeof value;
    const GenTL::GC_ERROR rc = stream->DSGetBufferInfo(handle, command, &type, &value, &size);
    if (rc != GenTL::GC_ERR_SUCCESS) ThrowGenTLError(rc, what, kFile, kGetBuffer, call, line);
    return value;
}

}  // namespace

// Waits for the stream's next buffer and returns it as an object the caller owns until
// RequeueBuffer deletes it. Every failure is thrown, a wait that runs out included, so the result
// needs no null test.
IBuffer* Device::GetBuffer(int streamNumber, uint64_t timeoutMs) {
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kFile, kGetBuffer, __LINE__);
    const auto index = static_cast<size_t>(streamNumber);
    // The wrapper is shared: a stop that unregisters the event meanwhile frees it
    // only after this call is done with it (the producer ends the wait).
    std::shared_ptr<TLEvent> event;
    {
        std::lock_guard<std::mutex> events(eventMutex_);
        event = newBufferEvents_[index];
    }
    // StartStream fills this slot and StopStream empties it, so a valid stream number that is not
    // running ends here at once and does not wait for the timeout.
    if (!event)
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get buffer data, event handle is NULL", kFile,
                        kGetBuffer, "EventGetData", __LINE__);
    // Read before the wait: a stop after it (its revoke included) shows as a change.
    uint64_t stopsBefore = 0;
    {
        std::lock_guard<std::mutex> chunk(chunkMutex_);
        // For example, with a count of 4 here, a stop during the wait makes it 5, and AttachChunks
        // then refuses to touch the buffer's bytes.
        stopsBefore = streamStops_[index];
    }
    try {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GenTL::GC_ERROR rc = event->EventGetData(&data, &size, timeoutMs);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get buffer data", kFile, kGetBuffer, "EventGetData", __LINE__);
        return WrapDelivered(streamNumber, data.BufferHandle, stopsBefore);
    } catch (const GenICam::GenericException&) {
        throw;  // GenICam's exceptions derive from std::exception here: they pass as they are
    } catch (const std::exception&) {
        // Other standard exceptions, such as std::bad_alloc from a make_unique in WrapDelivered,
        // leave as this Runtime error.
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kFile, kGetBuffer, __LINE__);
    }
}

// Turns a delivered handle into the object of its payload type. The handle has already left the
// producer's output queue, so each way out must either return an object that carries it or try to
// queue it again; otherwise the stream would run with one buffer fewer.
IBuffer* Device::WrapDelivered(int streamNumber, GenTL::BUFFER_HANDLE handle, uint64_t stopsBefore) {
    TLDataStream* stream = streams_[static_cast<size_t>(streamNumber)]->GetTLDataStream();
    std::unique_ptr<Buffer> object;
    try {
        const uint64_t type =
            BufferValue(stream, handle, GenTL::BUFFER_INFO_PAYLOADTYPE, "Unable to get buffer payload type",
                        "DSGetBufferInfo, BUFFER_INFO_PAYLOADTYPE", __LINE__);
        // A lambda, so that only payloads with chunks pay for creating a node map; each such
        // buffer gets a map of its own.
        const auto chunkNodeMap = [&] { return OwnedNodeMap(chunkFactory_.CreateNodeMap("Device", true)); };
        switch (type) {
            case GenTL::PAYLOAD_TYPE_IMAGE:
                object = std::make_unique<Image>(stream, handle);
                break;
            case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE:
                object = std::make_unique<CompressedImage>(stream, handle);
                break;
            case GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK:
            case GenTL::PAYLOAD_TYPE_COMPRESSED_IMAGE_CHUNK: {
                OwnedNodeMap map = chunkNodeMap();
                if (type == GenTL::PAYLOAD_TYPE_IMAGE_EXTENDED_CHUNK)
                    object = std::make_unique<ImageExtendedChunk>(stream, handle, std::move(map));
                else
                    object = std::make_unique<CompressedImageExtendedChunk>(stream, handle, std::move(map));
                // The object is built first because the attach needs its data pointer. The length
                // is the producer's data size here, while the pure chunk payload below uses the
                // object's filled size.
                const uint64_t length =
                    BufferValue(stream, handle, GenTL::BUFFER_INFO_DATA_SIZE, "Unable to get buffer data size",
                                "DSGetBufferInfo, BUFFER_INFO_DATA_SIZE", __LINE__);
                // With `true`, an image whose chunk layout is rejected is still delivered; the
                // camera's chunk features just do not move to it.
                AttachChunks(streamNumber, handle, object->GetData(), length, stopsBefore, true);
                break;
            }
            case GenTL::PAYLOAD_TYPE_CHUNK_DATA: {
                object = std::make_unique<ChunkData>(stream, handle, chunkNodeMap());
                const uint64_t filled = object->GetSizeFilled();
                // With `false`, a rejected layout fails the whole call, and the buffer goes back
                // to the stream.
                AttachChunks(streamNumber, handle, object->GetData(), filled, stopsBefore, false);
                break;
            }
            default:
                // No object exists yet at this point, so the handler below queues the bare handle.
                ThrowOwnCheck(ExceptionClass::LogicalError, "Unknown payload type", kFile, kGetBuffer, __LINE__);
        }
    } catch (...) {
        // The caller never sees this buffer: it goes back to the stream at once.
        if (object) {
            // release() comes first because GiveBack deletes the object; a unique_ptr still
            // holding it would delete it a second time. This path also detaches the chunk adapter
            // if it was already on this buffer.
            GiveBack(streamNumber, object.release());
        } else if (stream->DSQueueBuffer(handle) != GenTL::GC_ERR_SUCCESS) {
            (void)LastErrorText();  // the failure reported is the first one
        }
        throw;
    }
    return object.release();
}

// Points the camera's chunk adapter at this buffer. The stop count is compared and the buffer
// attached under one lock, so DetachChunksOfStream runs either wholly before, and the count
// differs, or wholly after, and it detaches this buffer before the revoke.
void Device::AttachChunks(int streamNumber, GenTL::BUFFER_HANDLE handle, const uint8_t* data, uint64_t length,
                          uint64_t stopsBefore, bool dropLayoutError) {
    std::lock_guard<std::mutex> chunk(chunkMutex_);
    const auto index = static_cast<size_t>(streamNumber);
    // A stop since the wait began may have revoked this buffer: its bytes are gone.
    if (streamStops_[index] != stopsBefore)
        ThrowGenTLError(GenTL::GC_ERR_ABORT, "Unable to get buffer data, stream aborted", kFile, kGetBuffer,
                        "EventGetData", __LINE__);
    try {
        chunkAdapter_->AttachBuffer(const_cast<uint8_t*>(data), static_cast<int64_t>(length));
    } catch (const GenICam::RuntimeException& e) {
        // A rejected layout leaves the adapter on its earlier buffer.
        if (dropLayoutError && std::string(e.what()).find(kLayoutError) != std::string::npos) return;
        throw;
    }
    // Recorded only after a successful attach, so these two fields keep naming the buffer the
    // adapter really reads.
    chunkBuffer_ = handle;
    chunkStream_ = index;
}

// Acts only on the buffer attached last. If A and then B were attached, requeueing A changes
// nothing, and requeueing B detaches the adapter.
void Device::DetachChunks(GenTL::BUFFER_HANDLE handle) {
    std::lock_guard<std::mutex> chunk(chunkMutex_);
    if (!chunkBuffer_ || chunkBuffer_ != handle) return;
    chunkAdapter_->DetachBuffer();
    chunkBuffer_ = nullptr;
}

void Device::DetachChunksOfStream(size_t streamNumber) {
    std::lock_guard<std::mutex> chunk(chunkMutex_);
    // Counted even when nothing is attached: a GetBuffer may already hold a handle of this stream
    // that it has not attached yet.
    ++streamStops_[streamNumber];
    if (!chunkBuffer_ || chunkStream_ != streamNumber) return;
    chunkAdapter_->DetachBuffer();
    chunkBuffer_ = nullptr;
}

void Device::GiveBack(int streamNumber, IBuffer* buffer) {
    try {
        RequeueBuffer(streamNumber, buffer);  // deletes the object
    } catch (const GenICam::GenericException&) {
        // RequeueBuffer deletes the object only as its last step, after the producer took the
        // handle, so when it throws the object still exists and is deleted here once.
        delete buffer;
    }
}

IBuffer* Device::TakeForPolling(int streamNumber, uint64_t timeoutMs, const char* function, const char* refusal) {
    RefuseInsideCallback(function);
    {
        // The lock is dropped before GetBuffer, so a long timeout does not hold up code that needs
        // the callback list.
        std::lock_guard<std::mutex> callbacks(callbackMutex_);
        if (!imageCallbacks_.empty()) ThrowOwnCheck(ExceptionClass::Runtime, refusal, kFile, function, __LINE__);
    }
    return GetBuffer(streamNumber, timeoutMs);
}

IImage* Device::GetImage(int streamNumber, uint64_t timeoutMs) {
    IBuffer* buffer = TakeForPolling(streamNumber, timeoutMs, kGetImage,
                                     "GetImage should not be called while there are registered image callbacks");
    if (auto* image = dynamic_cast<IImage*>(buffer)) return image;
    // The buffer was already taken from the stream, so it is requeued before the throw; without
    // this, each call that meets another payload type would cost the stream a buffer.
    GiveBack(streamNumber, buffer);
    ThrowOwnCheck(ExceptionClass::LogicalError, "Failed to cast Pellix::IBuffer* to Pellix::IImage* ", kFile, kGetImage,
                  __LINE__);
}

ICompressedImage* Device::GetCompressedImage(int streamNumber, uint64_t timeoutMs) {
    IBuffer* buffer =
        TakeForPolling(streamNumber, timeoutMs, kGetCompressed,
                       "GetCompressedImage should not be called while there are registered image callbacks");
    if (auto* image = dynamic_cast<ICompressedImage*>(buffer)) return image;
    // The mismatched buffer is not kept for a later GetImage: once requeued, its contents are lost
    // to the caller.
    GiveBack(streamNumber, buffer);
    ThrowOwnCheck(ExceptionClass::LogicalError,
                  "Failed to cast Pellix::IBuffer* to Pellix::ICompressedImage* (perhaps an unsupported compressed "
                  "pixel format)",
                  kFile, kGetCompressed, __LINE__);
}

}  // namespace Pellix
