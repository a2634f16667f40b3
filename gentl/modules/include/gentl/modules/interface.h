#pragma once
// GenTL::Interface: the transport-independent part of an interface module. It owns
// the device list, the display name and the register map, answers the three basic
// information commands (ID, display name, TL type) and refuses every other
// operation with "only GEV interfaces are supported" under
// "GenTL::Interface::<Op>" (-1003; -1014 for ForceIp and the unicast-discovery
// operations). GenTL::InterfaceGev implements them for GigE Vision.
//
// The interface ID is the port-info ID; the TL type is the port-info TL type.
//
// Threads: the device list is replaced whole under its own small lock and read as
// a copy, so a query racing an update never reads a freed list.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/modules/base_module.h"
#include "gentl/modules/iinterface.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

// One discovered device: its IPv4 address as carried in the discovery acknowledge
// (network byte order) and its ID (the acknowledge's serial-number text).
struct DeviceListEntry {
    uint32_t ipAddress = 0;
    std::string deviceId;
    bool operator==(const DeviceListEntry&) const = default;
};

class Interface : public IInterface, public BaseModule {
public:
    Interface() = default;
    ~Interface() override = default;
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR Open() override;
    GC_ERROR Close() override;
    GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) override;
    GC_ERROR GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetParentTL(TL_HANDLE* phSystem) override;
    GC_ERROR GetNumDevices(uint32_t* piNumDevices) override;
    GC_ERROR GetDeviceID(uint32_t iIndex, char* sDeviceID, size_t* piSize) override;
    GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR OpenDevice(const char* sDeviceID, const DEVICE_ACCESS_FLAGS& iOpenFlag, DEV_HANDLE* phDevice,
                        IF_HANDLE hParentIF) override;
    GC_ERROR ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) override;
    GC_ERROR AddUnicastDiscoveryDevice(uint32_t ip) override;
    GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t ip) override;
    GC_ERROR GetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries) override;

    const std::string& GetInterfaceIdText() const { return m_portInfo.id; }
    const std::string& GetDisplayName() const { return m_displayName; }
    // A copy of the current device list.
    std::vector<DeviceListEntry> GetDeviceList() const;

protected:
    void ReplaceDeviceList(std::vector<DeviceListEntry> devices);

    std::string m_displayName;
    InfoUtility m_infoUtility;

private:
    mutable std::mutex m_deviceListLock;
    std::vector<DeviceListEntry> m_deviceList;  // guarded by m_deviceListLock
};

}  // namespace GenTL
