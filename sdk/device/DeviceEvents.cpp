// Pellix::Device: the camera's event messages, fetched from the producer and handed
// to the camera's node map through GenApi's event adapter.
#include <GenApi/Pointer.h>

#include <cstdint>

#include "sdk/device/Device.h"
#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
// The largest message the producer keeps for the remote-device event.
constexpr size_t kEventMessageSize = 576;

}  // namespace

void Device::InitializeEvents() {
    GenTL::EVENT_HANDLE event = nullptr;
    const GenTL::GC_ERROR rc = tlDevice_->GCRegisterEvent(GenTL::EVENT_REMOTE_DEVICE, &event);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to register remote device events", kFile, "Pellix::Device::InitializeEvents",
                        "GCRegisterEvent, EVENT_REMOTE_DEVICE", __LINE__);
    remoteEvent_ = new TLEvent(event);
    GenApi::CEnumerationPtr type = GetTLDeviceNodeMap()->GetNode("DeviceType");
    if (type->GetCurrentEntry(false, false)->GetSymbolic() == "GigEVision")
        eventAdapter_ = new GenApi::CEventAdapterGEV(GetNodeMap());
}

void Device::WaitOnEvent(uint64_t timeoutMs) {
    constexpr const char* kFunction = "Pellix::Device::WaitOnEvent";
    if (!remoteEvent_)
        ThrowOwnCheck(ExceptionClass::LogicalError, "Failure waiting on event because device events not initialized",
                      kFile, kFunction, __LINE__);
    uint8_t message[kEventMessageSize];
    size_t size = sizeof message;
    const GenTL::GC_ERROR rc = remoteEvent_->EventGetData(message, &size, timeoutMs);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get event data", kFile, kFunction, "EventGetData", __LINE__);
    // Never more than the buffer holds, whatever the producer reports.
    if (size > sizeof message) size = sizeof message;
    if (eventAdapter_) eventAdapter_->DeliverMessage(message, static_cast<uint32_t>(size));
}

void Device::DeinitializeEvents() {
    const GenTL::GC_ERROR rc = tlDevice_->GCUnregisterEvent(GenTL::EVENT_REMOTE_DEVICE);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to unregister remote device events", kFile, "Pellix::Device::DeinitializeEvents",
                        "GCUnregisterEvent, EVENT_REMOTE_DEVICE", __LINE__);
    ReleaseEventObjects();
}

// The wrapper (its handle the producer has freed or frees at DevClose) and the
// adapter, detached from the camera's node map first.
void Device::ReleaseEventObjects() {
    if (eventAdapter_) {
        eventAdapter_->DetachNodeMap();
        delete eventAdapter_;
        eventAdapter_ = nullptr;
    }
    delete remoteEvent_;
    remoteEvent_ = nullptr;
}

}  // namespace Pellix
