// Pellix::System: creating and destroying devices, and the node map of a device's
// host interface.
#include <GCBase/GCException.h>

#include <memory>
#include <string>

#include "sdk/foundation/DeviceInfoBody.h"
#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/system/InterfaceMember.h"
#include "sdk/system/InterfaceSearch.h"
#include "sdk/system/MakeDevice.h"
#include "sdk/system/System.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "System";
constexpr const char* kCreate = "Pellix::System::CreateDevice";
constexpr const char* kDestroy = "Pellix::System::DestroyDevice";
constexpr const char* kNodeMap = "Pellix::System::GetTLInterfaceNodeMap";
// The interface matches, each a function of its own there.
constexpr const char* kCreateMatch = "Pellix::System::CreateDevice::<lambda_1>::operator ()";
constexpr const char* kNodeMapMatch = "Pellix::System::GetTLInterfaceNodeMap::<lambda_1>::operator ()";

// Stop failures after which a device is still destroyed: the stream was never
// started, the acquisition was aborted, or the camera can no longer be reached.
bool StopFailureTolerated(const std::string& what) {
    for (const char* text : {"RESOURCE_IN_USE", "GC_ERR_ABORT", "GC_ERR_IO", "Code:-1010"})
        if (what.find(text) != std::string::npos) return true;
    return false;
}

}  // namespace

IDevice* System::CreateDevice(DeviceInfo deviceInfo) {
    const DeviceInfo_t& body = DeviceInfoAccess::Body(deviceInfo);
    const uint64_t mac = body.interfaceMacAddress;
    const uint32_t ip = body.interfaceIpAddress;
    // Held until the device is listed: an interface-scoped UpdateDevices, which
    // closes and reopens every interface, waits for the creation (and the creation
    // for it), so the interface matched here is never closed under the creation nor
    // kept open past it, where its reopening would find it still open.
    const std::lock_guard<std::mutex> outer(outer_);
    InterfaceList found;  // the match, kept alive until the device is listed
    const ReleaseUnderInnerMutex release(inner_, found);
    {
        std::lock_guard<std::mutex> inner(inner_);
        for (const auto& iface : interfaces_) {
            GenApi::INodeMap* map = InterfaceNodeMapOf(*iface, kCreateMatch);
            bool match = false;
            try {
                match = InterfaceAddressesMatch(map, mac, ip);
            } catch (const GenICam::GenericException&) {
                // a feature missing or unreadable: not this interface
            }
            if (match) {
                found.push_back(iface);
                break;
            }
        }
        if (found.empty())
            ThrowOwnCheck(ExceptionClass::LogicalError, "Camera Interface not found", kFile, kCreate, __LINE__);
    }
    Interface* owner = found.front().get();
    TLInterface* tl = owner->GetTLInterface();
    const char* id = body.deviceId.c_str();
    GenTL::DEV_HANDLE handle = nullptr;
    // Control first; a device another host controls still opens for reading.
    if (tl->IFOpenDevice(id, GenTL::DEVICE_ACCESS_CONTROL, &handle) != GenTL::GC_ERR_SUCCESS) {
        const GenTL::GC_ERROR rc = tl->IFOpenDevice(id, GenTL::DEVICE_ACCESS_READONLY, &handle);
        if (rc == GenTL::GC_ERR_RESOURCE_IN_USE)
            ThrowGenTLError(rc, "Failure opening device due to device already being open", kFile, kCreate,
                            "IFOpenDevice", __LINE__);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to open device", kFile, kCreate, "IFOpenDevice", __LINE__);
    }
    auto wrapper = std::make_unique<TLDevice>(handle);
    IDevice* device = nullptr;
    try {
        device = MakeDevice(wrapper.get(), owner);
    } catch (...) {
        // Whatever stopped the build, the handle is not left open.
        (void)wrapper->DevClose();
        throw;
    }
    wrapper.release();  // the device's now: its destructor closes the handle
    try {
        owner->AddDevice(dynamic_cast<InterfaceMember*>(device));
    } catch (...) {
        delete device;
        throw;
    }
    return device;
}

void System::DestroyDevice(IDevice* device) {
    if (!device) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Device is null", kFile, kDestroy, __LINE__);
    auto* member = dynamic_cast<InterfaceMember*>(device);
    // Announced to the callback thread first, as a deregistration is: no image
    // callback begins once the destroy is asked for.
    if (member) member->EndImageCallbacks();
    try {
        device->StopStream();
    } catch (const GenICam::TimeoutException&) {
    } catch (const GenICam::GenericException& e) {
        if (!StopFailureTolerated(e.what())) throw;  // still listed and alive: the caller may try again
    }
    if (!member) return;  // not the SDK's own: stopped only
    {
        std::lock_guard<std::mutex> inner(inner_);
        if (Interface* iface = member->GetInterface()) iface->RemoveDevice(member);
    }
    delete device;
}

GenApi::INodeMap* System::GetTLInterfaceNodeMap(DeviceInfo deviceInfo) {
    const DeviceInfo_t& body = DeviceInfoAccess::Body(deviceInfo);
    const uint64_t mac = body.interfaceMacAddress;
    const uint32_t ip = body.interfaceIpAddress;
    std::lock_guard<std::mutex> inner(inner_);
    for (const auto& iface : interfaces_) {
        GenApi::INodeMap* map = InterfaceNodeMapOf(*iface, kNodeMapMatch);
        if (InterfaceAddressesMatch(map, mac, ip)) return map;
    }
    ThrowOwnCheck(ExceptionClass::LogicalError, "Camera Interface not found", kFile, kNodeMap, __LINE__);
}

}  // namespace Pellix
