// Pellix::Device: the stop of an event-sensor stream, which undoes its start: the
// producer's stream stops first, then the camera ("AcquisitionStop", whose GenICam
// failures are printed and passed over), the callback thread ends, both events go
// with their wrappers, the camera's transport parameters are unlocked, and every
// buffer is discarded and revoked. The data stream stays open.
//
// Progress goes to standard output through C stdio (two lines without a line end,
// so what follows continues them):
//   "Stop Acc ***\n"                      at entry
//   "Stop Acc FAILED*** err = <code>"     the producer refused to stop
//   "Stop AcquisitionStop Node ***\n"     before the camera stop
//   "Stop AcquisitionStop Node Failed***" the camera has no "AcquisitionStop"
//   "Stop GenICam::GenericException <message> ***\n"
//   "Stop UnregisterEvent ***\n"          before the events go
// A failure leaves the steps before it done and none after it, but for the unlock
// of the transport parameters: its failure (a camera that no longer answers) is
// thrown once the buffers are revoked.
#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <cstdio>
#include <exception>

#include "sdk/device/Device.h"
#include "sdk/device/StreamStart.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {
namespace {

constexpr const char* kEvsStopFile = "Device";
constexpr const char* kEvsStopFunction = "Pellix::Device::StopStreamEVS";

}  // namespace

void Device::StopStreamEVS(int streamNumber) {
    RefuseInsideCallback(kEvsStopFunction);
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kEvsStopFile, kEvsStopFunction, __LINE__);
    const auto index = static_cast<size_t>(streamNumber);
    std::lock_guard<std::mutex> state(stateMutex_);
    TLDataStream* stream = streams_[index]->GetTLDataStream();

    std::printf("Stop Acc ***\n");
    GenTL::GC_ERROR rc = stream->DSStopAcquisition(GenTL::ACQ_STOP_FLAGS_DEFAULT);
    if (rc != GenTL::GC_ERR_SUCCESS) {
        std::printf("Stop Acc FAILED*** err = %d", rc);
        ThrowGenTLError(rc, "Unable to stop acquisition", kEvsStopFile, kEvsStopFunction, "DSStopAcquisition",
                        __LINE__);
    }
    if (nodeMap_) {
        try {
            std::printf("Stop AcquisitionStop Node ***\n");
            GenApi::CCommandPtr stop = nodeMap_->GetNode("AcquisitionStop");
            if (!stop.IsValid()) {
                std::printf("Stop AcquisitionStop Node Failed***");
                ThrowGenTLError(GenTL::GC_ERR_ABORT,
                                "Unable to stop acquisition because Acquisition Stop node doesn't exist", kEvsStopFile,
                                kEvsStopFunction, "DSStopAcquisition", __LINE__);
            }
            stop->Execute(true);
        } catch (const GenICam::GenericException& e) {
            std::printf("Stop GenICam::GenericException %s ***\n", e.what());
        }
    }
    StopCallbackThread();

    std::printf("Stop UnregisterEvent ***\n");
    rc = stream->GCUnregisterEvent(GenTL::EVENT_NEW_BUFFER);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to unregister new buffer events", kEvsStopFile, kEvsStopFunction,
                        "GCUnregisterEvent, EVENT_NEW_BUFFER", __LINE__);
    rc = stream->GCUnregisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to unregister new buffer events", kEvsStopFile, kEvsStopFunction,
                        "GCUnregisterEvent, EVENT_NEW_EVS_TRIGGER", __LINE__);
    // A GetBuffer or GetNextEvsTriggerEvent still inside its wait keeps its wrapper
    // until it returns.
    SetEventSlot(newBufferEvents_, index, nullptr);
    SetEventSlot(triggerEvents_, index, nullptr);

    const std::exception_ptr unlockFailure = UnlockTransportParameters(nodeMap_.get());
    rc = stream->DSFlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to flush queue", kEvsStopFile, kEvsStopFunction, "DSFlushQueue", __LINE__);
    // No chunk feature may read a buffer the revoke frees.
    DetachChunksOfStream(index);
    RevokeAnnouncedBuffers(streams_[index], kEvsStopFunction);
    if (unlockFailure) std::rethrow_exception(unlockFailure);
}

}  // namespace Pellix
