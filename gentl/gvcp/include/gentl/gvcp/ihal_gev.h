#pragma once
// GenTL::IHALGev: the GigE Vision control-protocol layer as the producer's modules,
// message channel and stream engines see it. Everything that crosses it is plain
// data or one of the two opaque handle records (AdapterHandle, DeviceHandle).
//
// Every operation returns a GC_ERROR code (0 on success) unless noted, and stores
// its failure text for the calling thread. Outputs are written on success only.
// "By ID" operations take an interface handle and a device ID and answer from that
// interface's last discovery; "by device" operations take an opened device.
//
// The slot order of the virtual operations is part of the interface.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gentl/api/gc_error.h"

namespace GenTL {

struct HandleBase;
struct AdapterHandle;
class DeviceHandle;

// (device IPv4 address as it stands in the acknowledge, i.e. network byte order,
// device ID) of every device a discovery found.
using DiscoveredDevices = std::vector<std::pair<uint32_t, std::string>>;

// The longest a discovery exchange waits for its answers: the wait of ForceIP's
// acknowledge, and the wait of a discovery asked for with no time-out (GENTL_INFINITE).
inline constexpr uint64_t kLongestDiscoveryWaitMs = 2000;

class IHALGev {
public:
    virtual ~IHALGev() = default;

    // Host interfaces.
    virtual GC_ERROR GetInterfaces(std::vector<std::string>& ids) = 0;
    virtual GC_ERROR OpenInterface(const std::string& id, AdapterHandle** handle) = 0;
    virtual GC_ERROR CloseInterface(AdapterHandle* handle) = 0;
    // Discovery. timeoutMs: how long the answers are collected.
    virtual GC_ERROR GetDevices(AdapterHandle* handle, DiscoveredDevices& devices, uint64_t timeoutMs) = 0;
    // Device connection.
    virtual GC_ERROR OpenDevice(AdapterHandle* handle, const std::string& id, DeviceHandle** device) = 0;
    virtual GC_ERROR SetDeviceTimeout(DeviceHandle* device, uint32_t timeoutMs) = 0;
    virtual GC_ERROR CloseDevice(DeviceHandle* device) = 0;
    // Register and memory transactions (host-order addresses and values).
    virtual GC_ERROR ReadReg(DeviceHandle* device, uint32_t address, uint32_t* value) = 0;
    virtual GC_ERROR WriteReg(DeviceHandle* device, uint32_t address, uint32_t value) = 0;
    virtual GC_ERROR ReadRegBlock(DeviceHandle* device, uint32_t firstAddress, uint32_t* values, uint64_t count) = 0;
    virtual GC_ERROR WriteRegBlock(DeviceHandle* device, uint32_t firstAddress, const uint32_t* values,
                                   uint64_t count) = 0;
    virtual GC_ERROR ReadMem(DeviceHandle* device, uint32_t address, void* buffer, uint64_t size) = 0;
    virtual GC_ERROR WriteMem(DeviceHandle* device, uint32_t address, const void* data, uint64_t size) = 0;
    // Device information, from discovery data.
    virtual GC_ERROR GetModelName(AdapterHandle* handle, const std::string& id, std::string& name) = 0;
    virtual GC_ERROR GetModelName(DeviceHandle* device, std::string& name) = 0;
    virtual GC_ERROR GetVendorName(AdapterHandle* handle, const std::string& id, std::string& name) = 0;
    virtual GC_ERROR GetVendorName(DeviceHandle* device, std::string& name) = 0;
    virtual GC_ERROR GetSerialNumber(AdapterHandle* handle, const std::string& id, std::string& serial) = 0;
    virtual GC_ERROR GetSerialNumber(DeviceHandle* device, std::string& serial) = 0;
    virtual GC_ERROR GetUserDefinedName(AdapterHandle* handle, const std::string& id, std::string& name) = 0;
    virtual GC_ERROR GetUserDefinedName(DeviceHandle* device, std::string& name) = 0;
    virtual GC_ERROR GetDeviceVersion(AdapterHandle* handle, const std::string& id, std::string& version) = 0;
    virtual GC_ERROR GetDeviceVersion(DeviceHandle* device, std::string& version) = 0;
    // Interface information.
    virtual GC_ERROR GetInterfaceId(AdapterHandle* handle, std::string& id) = 0;
    virtual GC_ERROR GetMACAddress(HandleBase* handle, uint64_t& macKey) = 0;  // either handle kind
    virtual GC_ERROR GetIPAddress(AdapterHandle* handle, uint64_t& address) = 0;
    virtual GC_ERROR GetSubnetMask(AdapterHandle* handle, uint64_t& mask) = 0;
    // Device addresses and IP configuration (host order, zero-extended).
    virtual GC_ERROR GetDevMACAddress(DeviceHandle* device, uint64_t& macKey) = 0;
    virtual GC_ERROR GetDevMACAddress(AdapterHandle* handle, const std::string& id, uint64_t& macKey) = 0;
    virtual GC_ERROR GetDevIPAddress(DeviceHandle* device, uint64_t& address) = 0;
    virtual GC_ERROR GetDevIPAddress(AdapterHandle* handle, const std::string& id, uint64_t& address) = 0;
    virtual GC_ERROR GetDevSubnetMask(DeviceHandle* device, uint64_t& mask) = 0;
    virtual GC_ERROR GetDevSubnetMask(AdapterHandle* handle, const std::string& id, uint64_t& mask) = 0;
    virtual GC_ERROR GetDevDefaultGateway(AdapterHandle* handle, const std::string& id, uint64_t& gateway) = 0;
    virtual GC_ERROR GetDevDefaultGateway(DeviceHandle* device, uint64_t& gateway) = 0;
    virtual GC_ERROR GetDevIpConfigDHCP(AdapterHandle* handle, const std::string& id, bool& on) = 0;
    virtual GC_ERROR GetDevIpConfigDHCP(DeviceHandle* device, bool& on) = 0;
    virtual GC_ERROR GetDevIpConfigPersistentIp(AdapterHandle* handle, const std::string& id, bool& on) = 0;
    virtual GC_ERROR GetDevIpConfigPersistentIp(DeviceHandle* device, bool& on) = 0;
    virtual GC_ERROR GetDevIpConfigLLA(AdapterHandle* handle, const std::string& id, bool& on) = 0;
    virtual GC_ERROR GetDevIpConfigLLA(DeviceHandle* device, bool& on) = 0;
    // Ports of a handle's socket (either kind), host order.
    virtual GC_ERROR GetPort(HandleBase* handle, uint16_t& port) = 0;
    virtual GC_ERROR GetDevPort(HandleBase* handle, uint16_t& port) = 0;
    virtual GC_ERROR GetTimestampTickFrequency(AdapterHandle* handle, const std::string& id, uint64_t& hz) = 0;
    // ForceIP and packet resend.
    virtual GC_ERROR ForceIP(AdapterHandle* handle, uint16_t macHigh, uint32_t macLow, uint32_t ip, uint32_t mask,
                             uint32_t gateway) = 0;
    virtual GC_ERROR SendPacketResend(DeviceHandle* device, uint64_t blockId, uint32_t firstPacketId,
                                      uint32_t lastPacketId, bool extendedIds) = 0;
    // Retry count of every transaction (process-wide lock).
    virtual GC_ERROR SetMaxRetries(uint64_t count) = 0;
    virtual GC_ERROR GetMaxRetries(uint64_t& count) = 0;
    // Connection state.
    virtual GC_ERROR IsConnected(DeviceHandle* device, bool& connected) = 0;
    virtual GC_ERROR IsConnected(AdapterHandle* handle, const std::string& id, bool& connected) = 0;
    virtual GC_ERROR SetConnected(DeviceHandle* device, bool connected) = 0;
    virtual GC_ERROR CloseSocket(DeviceHandle* device) = 0;
    // Action command.
    virtual GC_ERROR SendActionCommand(DeviceHandle* device, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                       uint64_t scheduledTime) = 0;
    // Unicast discovery list (addresses in network order in, host order out).
    virtual GC_ERROR AddUnicastDiscoveryDevice(AdapterHandle* handle, uint32_t addressNbo) = 0;
    virtual GC_ERROR RemoveUnicastDiscoveryDevice(AdapterHandle* handle, uint32_t addressNbo) = 0;
    virtual GC_ERROR GetUnicastDiscoveryDevices(AdapterHandle* handle, uint32_t* addresses, uint32_t* count) = 0;
    // Link capabilities (false on every failure).
    virtual bool IsRdmaEnabledOnInterface(AdapterHandle* handle) = 0;
    virtual bool IsGvrspAvailableOnDevice(DeviceHandle* device) = 0;
    virtual bool IsLwfActiveOnInterface(uint64_t adapterMacKey) = 0;
    // Device-group information, from the discovery extension.
    virtual GC_ERROR GetDevGroupBootstrapVersionMajor(DeviceHandle* device, uint64_t& value) = 0;
    virtual GC_ERROR GetDevGroupBootstrapVersionMajor(AdapterHandle* handle, const std::string& id,
                                                      uint64_t& value) = 0;
    virtual GC_ERROR GetDevGroupBootstrapVersionMinor(DeviceHandle* device, uint64_t& value) = 0;
    virtual GC_ERROR GetDevGroupBootstrapVersionMinor(AdapterHandle* handle, const std::string& id,
                                                      uint64_t& value) = 0;
    virtual GC_ERROR GetDevGroupEnable(DeviceHandle* device, bool& enabled) = 0;
    virtual GC_ERROR GetDevGroupEnable(AdapterHandle* handle, const std::string& id, bool& enabled) = 0;
    virtual GC_ERROR GetDevGroupSerial(DeviceHandle* device, std::string& serial) = 0;
    virtual GC_ERROR GetDevGroupSerial(AdapterHandle* handle, const std::string& id, std::string& serial) = 0;
    virtual GC_ERROR GetDevGroupModelName(DeviceHandle* device, std::string& name) = 0;
    virtual GC_ERROR GetDevGroupModelName(AdapterHandle* handle, const std::string& id, std::string& name) = 0;
    virtual GC_ERROR GetDevGroupMemberCount(DeviceHandle* device, uint64_t& count) = 0;
    virtual GC_ERROR GetDevGroupMemberCount(AdapterHandle* handle, const std::string& id, uint64_t& count) = 0;
};

}  // namespace GenTL
