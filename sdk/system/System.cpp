#include "sdk/system/System.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/InterfaceInfoBody.h"
#include "sdk/foundation/NodeMapUtility.h"
#include "sdk/image/SdkInitialized.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "System";
constexpr const char* kEnumerate = PELLIX_ANONYMOUS_FUNCTION("EnumerateInterfaces");
constexpr const char* kGetInfo = PELLIX_ANONYMOUS_FUNCTION("GetInfo");
constexpr size_t kInterfaceIdBuffer = 20;  // IDs of up to 19 characters

[[noreturn]] void NotImplemented(const char* function) {
    ThrowOwnCheck(ExceptionClass::LogicalError, "Not implemented", kFile, function, __LINE__);
}

// The interface information query: an 8-byte answer, upper bytes 0 for a shorter one.
uint64_t GetInfo(TLInterface* iface, GenTL::INTERFACE_INFO_CMD command) {
    if (!iface) ThrowOwnCheck(ExceptionClass::InvalidArgument, "Interface is null", kFile, kGetInfo, __LINE__);
    GenTL::INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    const GenTL::GC_ERROR rc = iface->IFGetInfo(command, &type, &value, &size);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to get interface information", kFile, kGetInfo, "IFGetInfo", __LINE__);
    return value;
}

}  // namespace

void CloseInterfaces(std::vector<Interface*>& list) {
    while (!list.empty()) {
        Interface* last = list.back();
        TLInterface* wrapper = last->GetTLInterface();
        (void)wrapper->IFClose();
        list.pop_back();
        delete wrapper;
        delete last;
    }
}

void EnumerateInterfaces(TLSystem* system, std::vector<Interface*>& list) {
    std::vector<Interface*> previous;
    previous.swap(list);
    try {
        uint32_t count = 0;
        GenTL::GC_ERROR rc = system->TLGetNumInterfaces(&count);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get number of interfaces", kFile, kEnumerate, "TLGetNumInterfaces",
                            __LINE__);
        for (uint32_t i = 0; i < count; ++i) {
            char id[kInterfaceIdBuffer] = {};
            size_t size = kInterfaceIdBuffer;
            rc = system->TLGetInterfaceID(i, id, &size);
            if (rc != GenTL::GC_ERR_SUCCESS)
                ThrowGenTLError(rc, "Unable to get interface ID", kFile, kEnumerate, "TLGetInterfaceID", __LINE__);
            const GenICam::gcstring text(id, strnlen(id, kInterfaceIdBuffer));
            auto known = std::find_if(previous.begin(), previous.end(),
                                      [&](Interface* f) { return f->GetInterfaceID() == text; });
            if (known != previous.end()) {
                list.push_back(*known);
                previous.erase(known);
                continue;
            }
            GenTL::IF_HANDLE handle = nullptr;
            rc = system->TLOpenInterface(text.c_str(), &handle);
            if (rc != GenTL::GC_ERR_SUCCESS)
                ThrowGenTLError(rc, "Unable to open interface", kFile, kEnumerate, "TLOpenInterface", __LINE__);
            auto wrapper = std::make_unique<TLInterface>(handle);
            try {
                list.push_back(new Interface(wrapper.get(), text));
                wrapper.release();
            } catch (...) {
                // No Interface holds the handle: close it rather than leave it open.
                (void)wrapper->IFClose();
                throw;
            }
        }
    } catch (...) {
        CloseInterfaces(previous);
        throw;
    }
    CloseInterfaces(previous);
}

System::System(TLSystem* wrapper) : wrapper_(wrapper), port_(wrapper) {
    std::lock_guard<std::mutex> lock(inner_);
    try {
        EnumerateInterfaces(wrapper_, interfaces_);
        nodeMap_ = CreateNodeMap(wrapper_, &port_);
    } catch (...) {
        CloseInterfaces(interfaces_);
        (void)wrapper_->TLClose();
        delete wrapper_;
        wrapper_ = nullptr;
        throw;
    }
    SetSdkInitialized();
}

System::~System() {
    std::lock_guard<std::mutex> lock(inner_);
    CloseInterfaces(interfaces_);
    if (nodeMap_) dynamic_cast<GenApi::IDestroy*>(nodeMap_)->Destroy();
    nodeMap_ = nullptr;
    (void)wrapper_->TLClose();
    delete wrapper_;
    wrapper_ = nullptr;
    ClearSdkInitialized();
}

std::vector<InterfaceInfo> System::GetInterfaces() {
    std::lock_guard<std::mutex> lock(inner_);
    GenTL::bool8_t changed = false;
    const GenTL::GC_ERROR rc = wrapper_->TLUpdateInterfaceList(&changed, GENTL_INFINITE);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to update list of interfaces", kFile, "Pellix::System::GetInterfaces",
                        "TLUpdateInterfaceList", __LINE__);
    if (changed || interfaces_.empty()) EnumerateInterfaces(wrapper_, interfaces_);
    std::vector<InterfaceInfo> infos;
    for (Interface* iface : interfaces_) {
        InterfaceInfo info;
        InterfaceInfo_t& body = InterfaceInfoAccess::Body(info);
        body.ipAddress =
            static_cast<uint32_t>(GetInfo(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS));
        body.macAddress = GetInfo(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS);
        body.subnetMask =
            static_cast<uint32_t>(GetInfo(iface->GetTLInterface(), GenTL::INTERFACE_INFO_GEV_SUBNET_MASK));
        infos.push_back(info);
    }
    return infos;
}

bool System::UpdateDevices(InterfaceInfo, uint64_t) { NotImplemented("Pellix::System::UpdateDevices"); }
bool System::UpdateDevices(uint64_t) { NotImplemented("Pellix::System::UpdateDevices"); }
std::vector<DeviceInfo> System::GetDevices() { NotImplemented("Pellix::System::GetDevices"); }
IDevice* System::CreateDevice(DeviceInfo) { NotImplemented("Pellix::System::CreateDevice"); }
void System::DestroyDevice(IDevice*) { NotImplemented("Pellix::System::DestroyDevice"); }
GenApi::INodeMap* System::GetTLSystemNodeMap() { return nodeMap_; }
GenApi::INodeMap* System::GetTLInterfaceNodeMap(DeviceInfo) { NotImplemented("Pellix::System::GetTLInterfaceNodeMap"); }
void System::ForceIp(const char*, const char*, const char*, const char*) { NotImplemented("Pellix::System::ForceIp"); }
void System::ForceIp(uint64_t, uint32_t, uint32_t, uint32_t) { NotImplemented("Pellix::System::ForceIp"); }
void System::RegisterDisconnectCallback(IDevice* device, IDisconnectCallback* callback) {
    callbacks_.RegisterCallback(device, callback);
}
void System::DeregisterDisconnectCallback(IDisconnectCallback* callback) { callbacks_.DeregisterCallback(callback); }
void System::DeregisterAllDisconnectCallbacks() { callbacks_.DeregisterAllCallbacks(); }
int System::AddUnicastDiscoveryDevice(const char*) { NotImplemented("Pellix::System::AddUnicastDiscoveryDevice"); }
void System::RemoveUnicastDiscoveryDevice(const char*) {
    NotImplemented("Pellix::System::RemoveUnicastDiscoveryDevice");
}
std::vector<uint32_t> System::GetUnicastDiscoveryDevices() {
    NotImplemented("Pellix::System::GetUnicastDiscoveryDevices");
}

ISystem::~ISystem() = default;

}  // namespace Pellix
