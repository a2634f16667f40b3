/*
 * Puts the GVCP operations of one producer behind the IHALGev interface. Control runs from
 * interface ids to an AdapterHandle, from there to discovered devices and a DeviceHandle, and that
 * handle then goes into the register, memory and resend calls. Many device facts can be asked in
 * two ways, with a DeviceHandle or with an AdapterHandle and a device id. The object itself keeps
 * only the adapter lookup, the interface list and the settings; sockets, request id counters,
 * transaction locks and unicast lists belong to the handles.
 */
#pragma once
// GenTL::HALGev: the producer's GigE Vision control-protocol layer. One instance
// serves one opened system module and owns its host-interface list; interfaces and
// devices are reached through the handles it makes.
//
// Threads: any operation may be called from any thread, within the rules of each:
// acknowledged commands to one device are serialised by its transactionLock; the
// interface list and each interface's device records are guarded by their own locks;
// one discovery or ForceIP at a time per interface.
//
// Ownership: OpenInterface/OpenDevice make the handles, CloseInterface/CloseDevice
// destroy them; callers close every handle before deleting the HALGev.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/gvcp/adapter_lookup.h"
#include "gentl/gvcp/gvcp_settings.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/ihal_gev.h"

namespace GenTL {

// The mutex and atomic members make this class neither copyable nor movable, so share it by
// pointer or reference.
class HALGev : public IHALGev {
public:
    // Reads "TavricGentl.cfg" from the working directory. adapters is where the
    // host's adapter list comes from (the system's by default).
    explicit HALGev(tavric::platform::HostAdapterSource adapters = tavric::platform::ListHostAdapters);
    // Closing a handle is a member call on this object, so a handle still open at this point can
    // no longer be closed through it.
    ~HALGev() override;

    // An adapter's second IPv4 address is listed as an interface of its own: after 0011223344ff
    // comes 0011223344ff:1.
    GC_ERROR GetInterfaces(std::vector<std::string>& ids) override;
    GC_ERROR OpenInterface(const std::string& id, AdapterHandle** handle) override;
    GC_ERROR CloseInterface(AdapterHandle* handle) override;
    GC_ERROR GetDevices(AdapterHandle* handle, DiscoveredDevices& devices, uint64_t timeoutMs) override;
    GC_ERROR OpenDevice(AdapterHandle* handle, const std::string& id, DeviceHandle** device) override;
    // Has no effect when the settings file fixed the time-out; TimeoutFixed tells whether it did.
    GC_ERROR SetDeviceTimeout(DeviceHandle* device, uint32_t timeoutMs) override;
    GC_ERROR CloseDevice(DeviceHandle* device) override;
    // The value arrives big-endian and is returned as a host integer. *value changes on success
    // only.
    GC_ERROR ReadReg(DeviceHandle* device, uint32_t address, uint32_t* value) override;
    // The command is encoded once, with one request id, before the transaction and its retries
    // begin.
    GC_ERROR WriteReg(DeviceHandle* device, uint32_t address, uint32_t value) override;
    // Refuses a count above kMaxReadRegCount with GC_ERR_INVALID_PARAMETER. values needs room for
    // count words and may be null only when count is 0.
    GC_ERROR ReadRegBlock(DeviceHandle* device, uint32_t firstAddress, uint32_t* values, uint64_t count) override;
    GC_ERROR WriteRegBlock(DeviceHandle* device, uint32_t firstAddress, const uint32_t* values,
                           uint64_t count) override;
    // size is limited to kGvcpMaxMemPayload and need not be a multiple of 4; the request is
    // rounded up, and exactly size bytes are stored.
    GC_ERROR ReadMem(DeviceHandle* device, uint32_t address, void* buffer, uint64_t size) override;
    GC_ERROR WriteMem(DeviceHandle* device, uint32_t address, const void* data, uint64_t size) override;
    // This form needs only the interface's handle and a device id; the one below takes a device
    // that is already open.
    GC_ERROR GetModelName(AdapterHandle* handle, const std::string& id, std::string& name) override;
    GC_ERROR GetModelName(DeviceHandle* device, std::string& name) override;
    GC_ERROR GetVendorName(AdapterHandle* handle, const std::string& id, std::string& name) override;
    GC_ERROR GetVendorName(DeviceHandle* device, std::string& name) override;
    GC_ERROR GetSerialNumber(AdapterHandle* handle, const std::string& id, std::string& serial) override;
    GC_ERROR GetSerialNumber(DeviceHandle* device, std::string& serial) override;
    GC_ERROR GetUserDefinedName(AdapterHandle* handle, const std::string& id, std::string& name) override;
    GC_ERROR GetUserDefinedName(DeviceHandle* device, std::string& name) override;
    GC_ERROR GetDeviceVersion(AdapterHandle* handle, const std::string& id, std::string& version) override;
    GC_ERROR GetDeviceVersion(DeviceHandle* device, std::string& version) override;
    GC_ERROR GetInterfaceId(AdapterHandle* handle, std::string& id) override;
    GC_ERROR GetMACAddress(HandleBase* handle, uint64_t& macKey) override;
    // An IPv4 address fills only 32 of these 64 bits.
    GC_ERROR GetIPAddress(AdapterHandle* handle, uint64_t& address) override;
    GC_ERROR GetSubnetMask(AdapterHandle* handle, uint64_t& mask) override;
    GC_ERROR GetDevMACAddress(DeviceHandle* device, uint64_t& macKey) override;
    GC_ERROR GetDevMACAddress(AdapterHandle* handle, const std::string& id, uint64_t& macKey) override;
    GC_ERROR GetDevIPAddress(DeviceHandle* device, uint64_t& address) override;
    GC_ERROR GetDevIPAddress(AdapterHandle* handle, const std::string& id, uint64_t& address) override;
    GC_ERROR GetDevSubnetMask(DeviceHandle* device, uint64_t& mask) override;
    GC_ERROR GetDevSubnetMask(AdapterHandle* handle, const std::string& id, uint64_t& mask) override;
    GC_ERROR GetDevDefaultGateway(AdapterHandle* handle, const std::string& id, uint64_t& gateway) override;
    GC_ERROR GetDevDefaultGateway(DeviceHandle* device, uint64_t& gateway) override;
    GC_ERROR GetDevIpConfigDHCP(AdapterHandle* handle, const std::string& id, bool& on) override;
    GC_ERROR GetDevIpConfigDHCP(DeviceHandle* device, bool& on) override;
    GC_ERROR GetDevIpConfigPersistentIp(AdapterHandle* handle, const std::string& id, bool& on) override;
    GC_ERROR GetDevIpConfigPersistentIp(DeviceHandle* device, bool& on) override;
    GC_ERROR GetDevIpConfigLLA(AdapterHandle* handle, const std::string& id, bool& on) override;
    GC_ERROR GetDevIpConfigLLA(DeviceHandle* device, bool& on) override;
    GC_ERROR GetPort(HandleBase* handle, uint16_t& port) override;
    GC_ERROR GetDevPort(HandleBase* handle, uint16_t& port) override;
    GC_ERROR GetTimestampTickFrequency(AdapterHandle* handle, const std::string& id, uint64_t& hz) override;
    // The MAC address is split into its high 16 and low 32 bits: 00:11:22:33:44:55 is passed as
    // macHigh 0x0011 and macLow 0x22334455.
    GC_ERROR ForceIP(AdapterHandle* handle, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                     uint32_t gateway) override;
    // The request is never acknowledged, so success means only that the datagram was sent, not
    // that the device will resend anything. A failed send is logged and stored, not retried.
    GC_ERROR SendPacketResend(DeviceHandle* device, uint64_t blockId, uint32_t firstPacketId, uint32_t lastPacketId,
                              bool extendedIds) override;
    // One count serves all devices of this object. Transactions read it when they start, so one
    // already running keeps the count it began with.
    GC_ERROR SetMaxRetries(uint64_t count) override;
    GC_ERROR GetMaxRetries(uint64_t& count) override;
    GC_ERROR IsConnected(DeviceHandle* device, bool& connected) override;
    GC_ERROR IsConnected(AdapterHandle* handle, const std::string& id, bool& connected) override;
    GC_ERROR SetConnected(DeviceHandle* device, bool connected) override;
    GC_ERROR CloseSocket(DeviceHandle* device) override;
    GC_ERROR SendActionCommand(DeviceHandle* device, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                               uint64_t scheduledTime) override;
    GC_ERROR AddUnicastDiscoveryDevice(AdapterHandle* handle, uint32_t addressNbo) override;
    // Passing 0xFFFFFFFF removes every address of the interface.
    GC_ERROR RemoveUnicastDiscoveryDevice(AdapterHandle* handle, uint32_t addressNbo) override;
    // Returns host-order addresses, while the add and remove calls take network order. On a
    // little-endian host an address from here must go through htonl before it is passed to
    // RemoveUnicastDiscoveryDevice.
    GC_ERROR GetUnicastDiscoveryDevices(AdapterHandle* handle, uint32_t* addresses, uint32_t* count) override;
    // This and the next two queries return no error code, so false can also mean that the answer
    // is not known.
    bool IsRdmaEnabledOnInterface(AdapterHandle* handle) override;
    bool IsGvrspAvailableOnDevice(DeviceHandle* device) override;
    bool IsLwfActiveOnInterface(uint64_t adapterMacKey) override;
    GC_ERROR GetDevGroupBootstrapVersionMajor(DeviceHandle* device, uint64_t& value) override;
    GC_ERROR GetDevGroupBootstrapVersionMajor(AdapterHandle* handle, const std::string& id, uint64_t& value) override;
    GC_ERROR GetDevGroupBootstrapVersionMinor(DeviceHandle* device, uint64_t& value) override;
    GC_ERROR GetDevGroupBootstrapVersionMinor(AdapterHandle* handle, const std::string& id, uint64_t& value) override;
    GC_ERROR GetDevGroupEnable(DeviceHandle* device, bool& enabled) override;
    GC_ERROR GetDevGroupEnable(AdapterHandle* handle, const std::string& id, bool& enabled) override;
    GC_ERROR GetDevGroupSerial(DeviceHandle* device, std::string& serial) override;
    GC_ERROR GetDevGroupSerial(AdapterHandle* handle, const std::string& id, std::string& serial) override;
    GC_ERROR GetDevGroupModelName(DeviceHandle* device, std::string& name) override;
    GC_ERROR GetDevGroupModelName(AdapterHandle* handle, const std::string& id, std::string& name) override;
    GC_ERROR GetDevGroupMemberCount(DeviceHandle* device, uint64_t& count) override;
    GC_ERROR GetDevGroupMemberCount(AdapterHandle* handle, const std::string& id, uint64_t& count) override;

    // Settings in force (read from the settings file at construction).
    int32_t TimeoutMs() const { return timeoutMs_; }
    // Read without a lock, which is why the flag is atomic.
    bool TimeoutFixed() const { return timeoutFixed_.load(); }
    // The interface list of the last GetInterfaces (a copy, taken under its lock).
    std::vector<InterfaceEntry> Interfaces() const;

private:
    // Reads the host's adapter list afresh on each lookup, whereas interfaces_ stays as the last
    // GetInterfaces left it. The two can differ once an adapter has come or gone.
    const AdapterLookup lookup_;
    // Mutable so that the const Interfaces() can lock it while copying the list.
    mutable std::mutex interfacesLock_;
    std::vector<InterfaceEntry> interfaces_;  // guarded by interfacesLock_
    std::atomic<bool> timeoutFixed_{false};
    // Needs no lock or atomic as long as nothing writes it after construction; a setter would have
    // to add one. The 200 matches the default in GvcpSettings.
    int32_t timeoutMs_ = 200;  // fixed after construction
    // The same default of 3 stands in GvcpSettings and as the fallback in the transaction code;
    // change them together.
    uint64_t maxRetries_ = 3;  // guarded by the process-wide retry lock
};

}  // namespace GenTL
