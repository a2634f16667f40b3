// Pellix::Device, stream-number forms: delivered buffers back to their stream, and
// the waits for the next leader. None takes a device lock beyond the chunk mutex
// (the requeue's detach): the producer guards its queues, and a wait blocks only
// the caller.

#include <Pellix/IBuffer.h>

#include "sdk/device/Device.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/image/Buffer.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kRequeue = "Pellix::Device::RequeueBuffer";
constexpr const char* kWait = "Pellix::Device::WaitForNextLeader";
constexpr const char* kReset = "Pellix::Device::ResetWaitForNextLeader";

// The stream with this number; a number outside the list is refused before any
// producer call.
TLDataStream* StreamAt(const std::vector<StreamInfo*>& streams, int streamNumber, const char* function) {
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams.size())
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kFile, function, __LINE__);
    return streams[static_cast<size_t>(streamNumber)]->GetTLDataStream();
}

}  // namespace

void Device::RequeueBuffer(int streamNumber, IBuffer* buffer) {
    if (!buffer) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Image is null", kFile, kRequeue, __LINE__);
    TLDataStream* stream = StreamAt(streams_, streamNumber, kRequeue);
    // An object has two IBuffer parts, so only a run-time cast finds its Buffer. An
    // IBuffer of some other making has no handle: the producer refuses it, as it
    // refuses a factory image.
    auto* own = dynamic_cast<Buffer*>(buffer);
    const GenTL::BUFFER_HANDLE handle = own ? own->GetBufferHandle() : nullptr;
    // The camera's chunk features must not read a buffer the producer fills again.
    if (handle) DetachChunks(handle);
    const GenTL::GC_ERROR rc = stream->DSQueueBuffer(handle);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to requeue internal buffer", kFile, kRequeue, "DSQueueBuffer", __LINE__);
    delete buffer;
}

void Device::WaitForNextLeader(int streamNumber, uint64_t timeoutMs) {
    TLDataStream* stream = StreamAt(streams_, streamNumber, kWait);
    const GenTL::GC_ERROR rc = stream->DSWaitForNextLeader(timeoutMs);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Wait for next leader failed", kFile, kWait, "DSWaitForNextLeader", __LINE__);
}

void Device::ResetWaitForNextLeader(int streamNumber) {
    TLDataStream* stream = StreamAt(streams_, streamNumber, kReset);
    const GenTL::GC_ERROR rc = stream->DSResetWaitForNextLeader();
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Wait for next leader failed", kFile, kReset, "DSResetWaitForNextLeader", __LINE__);
}

}  // namespace Pellix
