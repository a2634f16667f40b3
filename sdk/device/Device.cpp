#include "sdk/device/Device.h"

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/NodeMapUtility.h"
#include "sdk/system/MakeDevice.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";

[[noreturn]] void NotImplemented(const char* function) {
    ThrowOwnCheck(ExceptionClass::LogicalError, "Not implemented", kFile, function, __LINE__);
}

void DestroyNodeMap(GenApi::INodeMap*& map) {
    if (map) dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
    map = nullptr;
}

}  // namespace

IDevice* MakeDevice(TLDevice* tlDevice, Interface* owningInterface) { return new Device(tlDevice, owningInterface); }

Device::Device(TLDevice* tlDevice, Interface* owningInterface) : tlDevicePort_(tlDevice) {
    std::lock_guard<std::mutex> state(stateMutex_);
    tlDevice_ = tlDevice;
    remotePortModule_ = nullptr;
    nodeMap_ = nullptr;
    tlDeviceNodeMap_ = CreateNodeMap(tlDevice_, &tlDevicePort_);
    interface_ = owningInterface;
}

Device::~Device() {
    std::lock_guard<std::mutex> state(stateMutex_);
    DestroyNodeMap(nodeMap_);
    DestroyNodeMap(tlDeviceNodeMap_);
    if (tlDevice_) {
        (void)tlDevice_->DevClose();
        delete tlDevice_;
        tlDevice_ = nullptr;
    }
}

void Device::ClearInterface() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    interface_ = nullptr;
}

Interface* Device::GetInterface() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    return interface_;
}

GenApi::INodeMap* Device::GetTLInterfaceNodeMap() {
    std::lock_guard<std::mutex> lock(interfaceMutex_);
    return interface_ ? interface_->GetNodeMap() : nullptr;
}

GenApi::INodeMap* Device::GetTLDeviceNodeMap() { return tlDeviceNodeMap_; }

void Device::StopStream() {}
void Device::StopStream(int) {}

bool Device::IsConnected() { NotImplemented("Pellix::Device::IsConnected"); }
void Device::StartStream(size_t) { NotImplemented("Pellix::Device::StartStream"); }
IImage* Device::GetImage(uint64_t) { NotImplemented("Pellix::Device::GetImage"); }
ICompressedImage* Device::GetCompressedImage(uint64_t) { NotImplemented("Pellix::Device::GetCompressedImage"); }
IBuffer* Device::GetBuffer(uint64_t) { NotImplemented("Pellix::Device::GetBuffer"); }
void Device::RequeueBuffer(IBuffer*) { NotImplemented("Pellix::Device::RequeueBuffer"); }
void Device::WaitForNextLeader(uint64_t) { NotImplemented("Pellix::Device::WaitForNextLeader"); }
void Device::ResetWaitForNextLeader() { NotImplemented("Pellix::Device::ResetWaitForNextLeader"); }
void Device::InitializeEvents() { NotImplemented("Pellix::Device::InitializeEvents"); }
void Device::DeinitializeEvents() { NotImplemented("Pellix::Device::DeinitializeEvents"); }
void Device::WaitOnEvent(uint64_t) { NotImplemented("Pellix::Device::WaitOnEvent"); }
GenApi::INodeMap* Device::GetNodeMap() { NotImplemented("Pellix::Device::GetNodeMap"); }
GenApi::INodeMap* Device::GetTLStreamNodeMap() { NotImplemented("Pellix::Device::GetTLStreamNodeMap"); }
void Device::SendActionCommand(uint32_t, uint32_t, uint32_t, uint64_t) {
    NotImplemented("Pellix::Device::SendActionCommand");
}
void Device::RegisterImageCallback(IImageCallback*) { NotImplemented("Pellix::Device::RegisterImageCallback"); }
bool Device::DeregisterImageCallback(IImageCallback*) { NotImplemented("Pellix::Device::DeregisterImageCallback"); }
bool Device::DeregisterAllImageCallbacks() { NotImplemented("Pellix::Device::DeregisterAllImageCallbacks"); }
EvsTriggerEvent Device::GetNextEvsTriggerEvent(uint64_t) { NotImplemented("Pellix::Device::GetNextEvsTriggerEvent"); }
void Device::DownloadXml() { NotImplemented("Pellix::Device::DownloadXml"); }

GenApi::INodeMap* Device::GetStreamNodeMap(int) { NotImplemented("Pellix::Device::GetStreamNodeMap"); }
void Device::StartStream(int, size_t) { NotImplemented("Pellix::Device::StartStream"); }
ICompressedImage* Device::GetCompressedImage(int, uint64_t) { NotImplemented("Pellix::Device::GetCompressedImage"); }
IImage* Device::GetImage(int, uint64_t) { NotImplemented("Pellix::Device::GetImage"); }
IBuffer* Device::GetBuffer(int, uint64_t) { NotImplemented("Pellix::Device::GetBuffer"); }
void Device::RequeueBuffer(int, IBuffer*) { NotImplemented("Pellix::Device::RequeueBuffer"); }
void Device::WaitForNextLeader(int, uint64_t) { NotImplemented("Pellix::Device::WaitForNextLeader"); }
void Device::ResetWaitForNextLeader(int) { NotImplemented("Pellix::Device::ResetWaitForNextLeader"); }
void Device::ImageCallbackThread() { NotImplemented("Pellix::Device::ImageCallbackThread"); }
void Device::StartStreamEVS(int, size_t) { NotImplemented("Pellix::Device::StartStreamEVS"); }
void Device::StopStreamEVS(int) { NotImplemented("Pellix::Device::StopStreamEVS"); }

}  // namespace Pellix
