// Pellix::Device: the start of an event-sensor stream. Its buffers are sized by the
// stream's output format ("StreamEvsOutputFormat", "StreamEvsBitDepth"), allocated
// and queued by the producer; the automatic count is one second of the camera's
// "DeviceMaxThroughput". Besides the new-buffer event it registers the trigger
// event (EVENT_NEW_EVS_TRIGGER), whose records GetNextEvsTriggerEvent reads. The
// producer's stream starts before the camera's transport parameters are locked.
//
// A failing producer call of the start (announce, queue, the two registrations,
// the acquisition start) gives back what this call set up, its events and their
// wrappers, then its buffers, before the exception leaves: a start that failed
// leaves nothing for a stop to clean, so the next start can succeed. The producer's
// text is fetched before those calls, so the report shows the failure's own.
// Failures of "TLParamsLocked" and "AcquisitionStart" leave the started stream to
// the public StopStream.
#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "sdk/device/Device.h"
#include "sdk/device/StreamChoice.h"
#include "sdk/device/StreamStart.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/SdkLog.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {
namespace {

constexpr const char* kEvsStartFile = "Device";
constexpr const char* kEvsStartFunction = "Pellix::Device::StartStreamEVS";
constexpr size_t kEvsAutomaticCount = std::numeric_limits<size_t>::max();

[[noreturn]] void RefuseEvsStart(ExceptionClass cls, const std::string& text, int line) {
    ThrowOwnCheck(cls, text, kEvsStartFile, kEvsStartFunction, line);
}

std::string EvsStreamText(GenApi::INodeMap* stream, const char* name) {
    return GetNodeValue<GenICam::gcstring>(stream, name).c_str();
}

// A camera integer the size needs: a missing node or one of another kind raises
// GenApi's null-pointer exception. From the cache, unverified.
int64_t EvsCameraInteger(GenApi::INodeMap* remote, const char* name) {
    GenApi::CIntegerPtr node = remote->GetNode(name);
    return node->GetValue(false, false);
}

}  // namespace

void Device::StartStreamEVS(int streamNumber, size_t numBuffers) {
    RefuseInsideCallback(kEvsStartFunction);
    std::lock_guard<std::mutex> state(stateMutex_);
    if (numBuffers == 0)
        RefuseEvsStart(ExceptionClass::InvalidArgument, "Number of acquisition buffers must be 1 or greater", __LINE__);
    GenApi::INodeMap* remote = GetNodeMap();
    if (!remote) RefuseEvsStart(ExceptionClass::Runtime, "Node map not present", __LINE__);
    if (streamNumber < 0 || static_cast<size_t>(streamNumber) >= streams_.size())
        RefuseEvsStart(ExceptionClass::Runtime, "error indexing a stream!", __LINE__);
    const auto index = static_cast<size_t>(streamNumber);
    GenApi::INodeMap* tlDevice = GetTLDeviceNodeMap();

    currentStream_ = streamchoice::GetStreamNumber(tlDevice_, remote, tlDevice, streams_.size());
    GenApi::INodeMap* chosenMap = GetStreamNodeMap(static_cast<int>(currentStream_.load()));
    const std::string mode = EvsStreamText(chosenMap, "StreamBufferHandlingMode");
    if (numBuffers == 1 && mode == "OldestFirstOverwrite")
        RefuseEvsStart(ExceptionClass::InvalidArgument,
                       "Number of acquisition buffers must be 2 or greater for OldestFirstOverwrite mode", __LINE__);
    const std::string format = EvsStreamText(chosenMap, "StreamEvsOutputFormat");
    const std::string depth = EvsStreamText(chosenMap, "StreamEvsBitDepth");
    const int64_t payload = EvsCameraInteger(remote, "PayloadSize");
    const int64_t width = EvsCameraInteger(remote, "Width");
    const int64_t height = EvsCameraInteger(remote, "Height");
    const uint64_t size = EvsBufferSize(format, depth, payload, width, height);
    // A camera reporting 0 for a dimension would divide by 0 in the automatic count.
    if (size == 0) RefuseEvsStart(ExceptionClass::InvalidArgument, "Buffer size must be 1 or greater", __LINE__);
    if (numBuffers == kEvsAutomaticCount) numBuffers = CalculateAutoNumberOfBuffersEVS(remote, size);
    LogInfo(("Pellix::Device(): Using " + std::to_string(numBuffers) + " image buffers of size " +
             std::to_string(size) + " bytes.")
                .c_str());

    TLDataStream* stream = streams_[index]->GetTLDataStream();
    std::vector<GenTL::BUFFER_HANDLE> announced;
    bool newBufferRegistered = false, triggerRegistered = false;
    // What this call set up goes back, in the reverse order; the calls' results are
    // not examined (the failure reported is the start's own).
    const auto giveBack = [&] {
        if (triggerRegistered) {
            (void)stream->GCUnregisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER);
            SetEventSlot(triggerEvents_, index, nullptr);
        }
        if (newBufferRegistered) {
            (void)stream->GCUnregisterEvent(GenTL::EVENT_NEW_BUFFER);
            SetEventSlot(newBufferEvents_, index, nullptr);
        }
        if (announced.empty()) return;
        (void)stream->DSFlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
        for (GenTL::BUFFER_HANDLE buffer : announced) (void)stream->DSRevokeBuffer(buffer, nullptr, nullptr);
    };
    const auto fail = [&](GenTL::GC_ERROR rc, const char* what, const char* call, int line) {
        const std::string text = LastErrorText();
        giveBack();
        ThrowGenTLErrorWithText(rc, text, what, kEvsStartFile, kEvsStartFunction, call, line);
    };

    announced.reserve(numBuffers);
    for (size_t i = 0; i < numBuffers; ++i) {
        GenTL::BUFFER_HANDLE buffer = nullptr;
        GenTL::GC_ERROR rc = stream->DSAllocAndAnnounceBuffer(size, nullptr, &buffer);
        if (rc != GenTL::GC_ERR_SUCCESS)
            fail(rc, "Unable to prepare internal buffer", "DSAllocAndAnnounceBuffer", __LINE__);
        announced.push_back(buffer);
        rc = stream->DSQueueBuffer(buffer);
        if (rc != GenTL::GC_ERR_SUCCESS) fail(rc, "Unable to queue internal buffer", "DSQueueBuffer", __LINE__);
    }
    PassResendParameters(stream, remote);

    GenTL::EVENT_HANDLE event = nullptr;
    GenTL::GC_ERROR rc = stream->GCRegisterEvent(GenTL::EVENT_NEW_BUFFER, &event);
    if (rc != GenTL::GC_ERR_SUCCESS)
        fail(rc, "Unable to register new buffer events", "GCRegisterEvent, EVENT_NEW_BUFFER", __LINE__);
    newBufferRegistered = true;
    SetEventSlot(newBufferEvents_, index, std::make_shared<TLEvent>(event));
    event = nullptr;
    rc = stream->GCRegisterEvent(GenTL::EVENT_NEW_EVS_TRIGGER, &event);
    if (rc != GenTL::GC_ERR_SUCCESS)
        fail(rc, "Unable to register new buffer events", "GCRegisterEvent, EVENT_NEW_EVS_TRIGGER", __LINE__);
    triggerRegistered = true;
    SetEventSlot(triggerEvents_, index, std::make_shared<TLEvent>(event));
    rc = stream->DSStartAcquisition(GenTL::ACQ_START_FLAGS_DEFAULT, numBuffers);
    if (rc != GenTL::GC_ERR_SUCCESS) fail(rc, "Unable to start acquisition", "DSStartAcquisition", __LINE__);

    GenApi::CIntegerPtr locked = remote->GetNode("TLParamsLocked");
    locked->SetValue(1, true);
    GenApi::CCommandPtr acquisitionStart = remote->GetNode("AcquisitionStart");
    {
        std::lock_guard<std::mutex> callbacks(callbackMutex_);
        if (!imageCallbacks_.empty() && !callbackThread_.joinable()) StartCallbackThreadLocked();
    }
    if (IsReadWriteAccess(tlDevice)) acquisitionStart->Execute(true);
}

}  // namespace Pellix
