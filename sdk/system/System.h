#pragma once
// Pellix::System: the one system object behind Pellix::ISystem. It owns the
// producer's system module (its wrapper), the list of the host's interfaces, the
// system module's port and node map, the SDK logger and the disconnect-callback
// manager.
//
// Lock order: outer mutex, then inner mutex, then an interface's device-list mutex
// (or a device's own mutex for its interface link). The inner mutex guards the
// interface list; the outer one serialises the device-list updates with each other
// and with device creation.
// Threads: the system-wide device update runs one discovery thread per interface,
// all started before the first is joined and all joined before it returns.
// Threads (devices): CreateDevice and DestroyDevice hold no system mutex while the
// producer opens, the device is built or its stream is stopped. CreateDevice keeps
// the interface it found alive until the device is listed; every last release of
// an Interface (list rebuilds, the updates' and creations' own references) happens
// under the inner mutex, where DestroyDevice follows a device's link.
// Threads (ForceIP): the inner mutex is held while every interface waits for its
// acknowledge, all at once (one on the calling thread).
// Failures: GenICam exceptions, source file "System".

#include <Pellix/ISystem.h>

#include <memory>
#include <mutex>
#include <vector>

#include "sdk/foundation/ALogger.h"
#include "sdk/foundation/DeviceCbManager.h"
#include "sdk/foundation/OwnedNodeMap.h"
#include "sdk/foundation/Port.h"
#include "sdk/foundation/TLSystem.h"
#include "sdk/system/Interface.h"

namespace Pellix {

// The system's interfaces. An Interface is shared by the list and by the
// device-list updates that took it, so a listing that drops it while a discovery
// still runs on it does not close it under that discovery: the last owner closes
// it (IFClose), then deletes its wrapper and the Interface.
using InterfaceList = std::vector<std::shared_ptr<Interface>>;

class System : public ISystem {
public:
    // Takes over a wrapper whose system handle is open. Enumerates the interfaces,
    // builds the system node map and sets the SDK-initialised flag. When that
    // throws, what it opened is closed again (interfaces, the system handle, the
    // wrapper) and the exception passes on.
    explicit System(TLSystem* wrapper);
    // Closes every interface (their devices are told), releases the node map,
    // closes the system handle, deletes the wrapper, clears the flag; then the
    // callback manager and the logger stop.
    ~System() override;

    std::vector<InterfaceInfo> GetInterfaces() override;
    bool UpdateDevices(InterfaceInfo interfaceInfo, uint64_t timeoutMs) override;
    bool UpdateDevices(uint64_t timeoutMs) override;
    std::vector<DeviceInfo> GetDevices() override;
    IDevice* CreateDevice(DeviceInfo deviceInfo) override;
    void DestroyDevice(IDevice* device) override;
    GenApi::INodeMap* GetTLSystemNodeMap() override;
    GenApi::INodeMap* GetTLInterfaceNodeMap(DeviceInfo deviceInfo) override;
    void ForceIp(const char* mac, const char* ip, const char* subnet, const char* gateway) override;
    void ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) override;
    void RegisterDisconnectCallback(IDevice* device, IDisconnectCallback* callback) override;
    void DeregisterDisconnectCallback(IDisconnectCallback* callback) override;
    void DeregisterAllDisconnectCallbacks() override;
    int AddUnicastDiscoveryDevice(const char* ip) override;
    void RemoveUnicastDiscoveryDevice(const char* ip) override;
    std::vector<uint32_t> GetUnicastDiscoveryDevices() override;

    // For tests: the interface list (take the inner mutex around its use).
    InterfaceList& Interfaces() { return interfaces_; }
    std::mutex& InnerMutex() { return inner_; }

private:
    // TLUpdateInterfaceList, then a rebuild when the producer's list changed or
    // ours is empty; a failed refresh is translated naming function. Returns the
    // producer's changed flag. Caller holds inner_.
    bool RefreshInterfaces(const char* function);

    TLSystem* wrapper_;
    InterfaceList interfaces_;  // guarded by inner_
    OwnedNodeMap nodeMap_;
    Port port_;
    std::mutex inner_;
    std::mutex outer_;
    ALogger logger_;
    DeviceCbManager callbacks_;
};

// Rebuilds list from the producer's interface list, keeping the Interface objects
// of IDs still reported, opening new ones, closing vanished ones. On a failure the
// list keeps what was carried over or opened before it; what was neither (the
// previous list's leftovers, a handle whose Interface could not be built) is closed.
// Caller holds the system's inner mutex.
void EnumerateInterfaces(TLSystem* system, InterfaceList& list);
// The local IPv4 address (network byte order, as the host's address table holds
// it) of the interface the host routes remoteIp (dotted text) through: the first
// address of that interface. Throws InvalidArgumentException for text that is no
// address, 0.0.0.0 and 255.255.255.255; RuntimeException when no route reaches it,
// the address table cannot be read or the interface has no address.
uint32_t GetBestRouteInterface(const char* remoteIp);
// Drops every Interface, last first; each is closed (IFClose, result ignored) and
// deleted when no running update holds it any more.
void CloseInterfaces(InterfaceList& list);

}  // namespace Pellix
