#pragma once
// Pellix::ISystem: the SDK's system object as users see it; made by
// Pellix::OpenSystem, destroyed by Pellix::CloseSystem. The slot order of the
// operations is part of the library's interface.

#include <Pellix/DeviceInfo.h>
#include <Pellix/IDevice.h>
#include <Pellix/IDisconnectCallback.h>
#include <Pellix/InterfaceInfo.h>
#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>
#include <GenApi/INodeMap.h>

#include <cstdint>
#include <vector>

namespace Pellix {

class PELLIX_API ISystem {
public:
    ISystem(const ISystem&) {}
    ISystem& operator=(const ISystem&) { return *this; }

    // The host's interfaces, refreshed from the producer.
    virtual std::vector<InterfaceInfo> GetInterfaces() = 0;
    // Discovery on one interface, or on all; true when a device list changed.
    virtual bool UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeoutMs) = 0;
    virtual bool UpdateDevices(uint64_t timeoutMs) = 0;
    virtual std::vector<DeviceInfo> GetDevices() = 0;
    virtual IDevice* CreateDevice(DeviceInfo deviceInfo) = 0;
    virtual void DestroyDevice(IDevice* device) = 0;
    // The system module's node map (null when its description could not be read);
    // owned by the system.
    virtual GenApi::INodeMap* GetTLSystemNodeMap() = 0;
    virtual GenApi::INodeMap* GetTLInterfaceNodeMap(DeviceInfo deviceInfo) = 0;
    virtual void ForceIp(const char* mac, const char* ip, const char* subnet, const char* gateway) = 0;
    virtual void ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) = 0;
    // Forwarded to the disconnect-callback manager.
    virtual void RegisterDisconnectCallback(IDevice* device, IDisconnectCallback* callback) = 0;
    virtual void DeregisterDisconnectCallback(IDisconnectCallback* callback) = 0;
    virtual void DeregisterAllDisconnectCallbacks() = 0;
    virtual int AddUnicastDiscoveryDevice(const char* ip) = 0;
    virtual void RemoveUnicastDiscoveryDevice(const char* ip) = 0;
    virtual std::vector<uint32_t> GetUnicastDiscoveryDevices() = 0;
    virtual ~ISystem();

protected:
    ISystem() = default;
};

}  // namespace Pellix
