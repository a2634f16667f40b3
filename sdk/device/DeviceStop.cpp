// Pellix::Device: the stream stop (both forms). The stop undoes the start: the
// camera stops, the callback thread ends, the producer's engine stops, the
// new-buffer event goes, the camera's transport parameters are unlocked, every
// buffer is discarded and revoked. The data stream stays open. A camera that no
// longer answers fails the unlock: the buffers still go, and the unlock's
// failure is thrown after them.
#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <exception>

#include "sdk/device/Device.h"
#include "sdk/device/StreamChoice.h"
#include "sdk/device/StreamStart.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kStop = "Pellix::Device::StopStream";
constexpr uint32_t kTcpStream = 1;
constexpr uint32_t kEventSensorStream = 3;

}  // namespace

void Device::StopStream() {
    if (streams_.empty())
        ThrowOwnCheck(ExceptionClass::LogicalError, "Failure stopping stream due to device not having been streaming",
                      kFile, kStop, __LINE__);
    RefuseInsideCallback(kStop);
    const uint32_t stream =
        streamchoice::GetStreamNumber(tlDevice_, GetNodeMap(), GetTLDeviceNodeMap(), streams_.size());
    currentStream_ = stream;
    if (stream == kEventSensorStream)
        StopStreamEVS(static_cast<int>(stream));
    else
        StopStream(static_cast<int>(stream));
    // The camera gets back the packet size the TCP start replaced; the saved value
    // stays, so every later stop of that stream writes it again.
    const int64_t saved = savedPacketSize_;
    if (stream == kTcpStream && streams_.size() >= 2 && saved != -1)
        SetNodeValue<int64_t>(GetNodeMap(), "DeviceStreamChannelPacketSize", saved);
}

void Device::StopStream(int streamNumber) {
    RefuseInsideCallback(kStop);
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kFile, kStop, __LINE__);
    const auto index = static_cast<size_t>(streamNumber);
    std::lock_guard<std::mutex> state(stateMutex_);
    // A link that carries GVRSP stops the camera before the host's engine, any
    // other after the flush; exactly one of the two sends "AcquisitionStop".
    const bool gvrsp = streamchoice::IsGvrspStreamable(tlDevice_);
    if (nodeMap_ && gvrsp) StopCamera();
    StopCallbackThread();

    TLDataStream* stream = streams_[index]->GetTLDataStream();
    GenTL::GC_ERROR rc = stream->DSStopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to stop acquisition", kFile, kStop, "DSStopAcquisition", __LINE__);
    rc = stream->GCUnregisterEvent(GenTL::EVENT_NEW_BUFFER);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to unregister new buffer events", kFile, kStop,
                        "GCUnregisterEvent, EVENT_NEW_BUFFER", __LINE__);
    {
        // A GetBuffer still inside its wait keeps the wrapper until it returns.
        std::lock_guard<std::mutex> events(eventMutex_);
        newBufferEvents_[index].reset();
    }
    const std::exception_ptr unlockFailure = UnlockTransportParameters(nodeMap_.get());
    rc = stream->DSFlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to flush queue", kFile, kStop, "DSFlushQueue", __LINE__);
    if (nodeMap_ && !gvrsp) StopCamera();
    // No chunk feature may read a buffer the revoke frees.
    DetachChunksOfStream(index);
    RevokeAnnouncedBuffers(streams_[index], kStop);
    if (unlockFailure) std::rethrow_exception(unlockFailure);
}

void Device::StopCamera() {
    try {
        GenApi::CCommandPtr stop = nodeMap_->GetNode("AcquisitionStop");
        if (!stop.IsValid()) {
            // A camera without the command is stopped by the engine's stop alone; the
            // producer's stored error is consumed as a failed check would.
            (void)LastErrorText();
            return;
        }
        stop->Execute(false);
    } catch (const GenICam::GenericException&) {
        // the stop goes on: the camera may be gone or refuse
    }
}

}  // namespace Pellix
