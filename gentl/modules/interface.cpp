/*
 * Base behaviour of an interface module: GetInfo answers the ID, display name and transport type
 * from stored members, GetPortInfo passes on to BaseModule, and the device list is kept under its
 * own lock. The other module operations refuse with an error naming the operation, so a derived
 * class has to override those it supports, as InterfaceGev does. The derived class also fills the
 * members GetInfo reads and stores its discovery results through ReplaceDeviceList.
 */
#include "gentl/modules/interface.h"

#include "gentl/api/raise.h"

namespace GenTL {

namespace {

constexpr const char* kOnlyGev = "only GEV interfaces are supported";

GC_ERROR Refuse(const char* function, GC_ERROR code, int line) { return RaiseError(code, function, line, kOnlyGev); }

// A macro and not a function, so that __LINE__ is the line of the refusing method. op must be a
// string literal because it is joined to the prefix at compile time.
#define GENTL_REFUSE(op) Refuse("GenTL::Interface::" op, GC_ERR_NOT_IMPLEMENTED, __LINE__)
// The same refusal with GC_ERR_NOT_AVAILABLE, used for the ForceIp and unicast discovery
// operations, so a caller can tell the two groups apart by the code.
#define GENTL_REFUSE_NA(op) Refuse("GenTL::Interface::" op, GC_ERR_NOT_AVAILABLE, __LINE__)

}  // namespace

GC_ERROR Interface::ReadPort(uint64_t, void*, size_t*) { return GENTL_REFUSE("ReadPort"); }
GC_ERROR Interface::WritePort(uint64_t, const void*, size_t*) { return GENTL_REFUSE("WritePort"); }
GC_ERROR Interface::GetPortURL(char*, size_t*) { return GENTL_REFUSE("GetPortURL"); }
GC_ERROR Interface::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR Interface::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) { return GENTL_REFUSE("RegisterEvent"); }
GC_ERROR Interface::UnregisterEvent(EVENT_TYPE) { return GENTL_REFUSE("UnregisterEvent"); }
GC_ERROR Interface::GetNumPortURLs(uint32_t*) { return GENTL_REFUSE("GetNumPortURLs"); }
GC_ERROR Interface::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GENTL_REFUSE("GetPortURLInfo");
}
GC_ERROR Interface::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) { return GENTL_REFUSE("ReadPortStacked"); }
GC_ERROR Interface::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) { return GENTL_REFUSE("WritePortStacked"); }
GC_ERROR Interface::Open() { return GENTL_REFUSE("Open"); }
GC_ERROR Interface::Close() { return GENTL_REFUSE("Close"); }
GC_ERROR Interface::UpdateDeviceList(bool8_t*, uint64_t) { return GENTL_REFUSE("UpdateDeviceList"); }
GC_ERROR Interface::GetParentTL(TL_HANDLE*) { return GENTL_REFUSE("GetParentTL"); }
GC_ERROR Interface::GetNumDevices(uint32_t*) { return GENTL_REFUSE("GetNumDevices"); }
GC_ERROR Interface::GetDeviceID(uint32_t, char*, size_t*) { return GENTL_REFUSE("GetDeviceID"); }
GC_ERROR Interface::GetDeviceInfo(const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return GENTL_REFUSE("GetDeviceInfo");
}
GC_ERROR Interface::OpenDevice(const char*, const DEVICE_ACCESS_FLAGS&, DEV_HANDLE*, IF_HANDLE) {
    return GENTL_REFUSE("OpenDevice");
}
GC_ERROR Interface::ForceIp(uint64_t, uint32_t, uint32_t, uint32_t) { return GENTL_REFUSE_NA("ForceIp"); }
GC_ERROR Interface::AddUnicastDiscoveryDevice(uint32_t) { return GENTL_REFUSE_NA("AddUnicastDiscoveryDevice"); }
GC_ERROR Interface::RemoveUnicastDiscoveryDevice(uint32_t) { return GENTL_REFUSE_NA("RemoveUnicastDiscoveryDevice"); }
GC_ERROR Interface::GetUnicastDiscoveryDevices(uint32_t*, uint32_t*) {
    return GENTL_REFUSE_NA("GetUnicastDiscoveryDevices");
}

GC_ERROR Interface::GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case INTERFACE_INFO_ID:
            return m_infoUtility.SetInfo(m_portInfo.id, piType, pBuffer, piSize);
        case INTERFACE_INFO_DISPLAYNAME:
            return m_infoUtility.SetInfo(m_displayName, piType, pBuffer, piSize);
        case INTERFACE_INFO_TLTYPE:
            return m_infoUtility.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        // The text also lists the three GEV commands, which this switch does not answer:
        // InterfaceGev::GetInfo handles them itself and sends only the rest here.
        default:
            return GENTL_RAISE("GenTL::Interface::GetInfo", GC_ERR_INVALID_INDEX,
                               "iInfoCmd must be one of :\nGenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_TLTYPE, "
                               "\nGenTL::INTERFACE_INFO_DISPLAYNAME, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, "
                               "\nGenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK");
    }
}

// Returns a copy, so a caller can walk it without the lock while another thread replaces the list.
std::vector<DeviceListEntry> Interface::GetDeviceList() const {
    std::lock_guard<std::mutex> lock(m_deviceListLock);
    return m_deviceList;
}

void Interface::ReplaceDeviceList(std::vector<DeviceListEntry> devices) {
    // Declared outside the locked block so that the former entries are freed only after the lock
    // is released. The swap leaves the member empty before the new list moves in.
    std::vector<DeviceListEntry> old;
    {
        std::lock_guard<std::mutex> lock(m_deviceListLock);
        old.swap(m_deviceList);
        m_deviceList = std::move(devices);
    }
}

}  // namespace GenTL
