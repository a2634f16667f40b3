/*
 * Gives the device interface a base that refuses its operations with one fixed text and leaves
 * them to a derived class. Only the two information queries work here, since they need nothing but
 * fields held in the object. A derived class fills those fields, overrides the operations it
 * supports and can hand on the information commands it does not know. An operation it does not
 * override comes back as GC_ERR_NOT_IMPLEMENTED.
 */
#include "gentl/modules/device.h"

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

constexpr const char* kOnlyGev = "only GEV devices are supported";

constexpr const char* kDeviceInfoCommands =
    "iInfoCmd must be one of :\n"
    "GenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, \n"
    "GenTL::DEVICE_INFO_DISPLAYNAME, GenTL::DEVICE_INFO_MODEL, \n"
    "GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, \n"
    "GenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, \n"
    "GenTL::DEVICE_INFO_VERSION, GenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY";

// One text serves all refusals; function and line are the caller's, so the records still tell the
// refused operations apart.
GC_ERROR Refuse(const char* function, int line) { return RaiseError(GC_ERR_NOT_IMPLEMENTED, function, line, kOnlyGev); }

}  // namespace

// The map receives a pointer to a device whose constructor is still running. A virtual call made
// through it at this point would reach Device's own versions and not those of a derived class.
Device::Device() : m_registerMap(this) {}

Device::~Device() = default;

GC_ERROR Device::ReadPort(uint64_t, void*, size_t*) { return Refuse("GenTL::Device::ReadPort", __LINE__); }

GC_ERROR Device::WritePort(uint64_t, const void*, size_t*) { return Refuse("GenTL::Device::WritePort", __LINE__); }

GC_ERROR Device::GetPortURL(char*, size_t*) { return Refuse("GenTL::Device::GetPortURL", __LINE__); }

// Goes straight to the base, because the answer comes from m_portInfo and needs no access to the
// camera.
GC_ERROR Device::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR Device::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) { return Refuse("GenTL::Device::RegisterEvent", __LINE__); }

GC_ERROR Device::UnregisterEvent(EVENT_TYPE) { return Refuse("GenTL::Device::UnregisterEvent", __LINE__); }

GC_ERROR Device::GetNumPortURLs(uint32_t*) { return Refuse("GenTL::Device::GetNumPortURLs", __LINE__); }

GC_ERROR Device::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return Refuse("GenTL::Device::GetPortURLInfo", __LINE__);
}

GC_ERROR Device::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return Refuse("GenTL::Device::ReadPortStacked", __LINE__);
}

GC_ERROR Device::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return Refuse("GenTL::Device::WritePortStacked", __LINE__);
}

GC_ERROR Device::Open(DEVICE_ACCESS_FLAGS, DEV_HANDLE) { return Refuse("GenTL::Device::Open", __LINE__); }

GC_ERROR Device::Close() { return Refuse("GenTL::Device::Close", __LINE__); }

// ID, vendor, model, tlType and version come from the same m_portInfo that GetPortInfo reads, so
// both queries agree; the other commands read fields of the device itself.
GC_ERROR Device::GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    InfoUtility info;
    const PortInfo& p = m_portInfo;
    switch (iInfoCmd) {
        case DEVICE_INFO_ID:
            return info.SetInfo(p.id, piType, pBuffer, piSize);
        case DEVICE_INFO_VENDOR:
            return info.SetInfo(p.vendor, piType, pBuffer, piSize);
        case DEVICE_INFO_MODEL:
            return info.SetInfo(p.model, piType, pBuffer, piSize);
        case DEVICE_INFO_TLTYPE:
            return info.SetInfo(p.tlType, piType, pBuffer, piSize);
        case DEVICE_INFO_DISPLAYNAME:
            return info.SetInfo(m_displayName, piType, pBuffer, piSize);
        case DEVICE_INFO_ACCESS_STATUS:
            return info.SetInfo(m_accessStatus, piType, pBuffer, piSize);
        case DEVICE_INFO_USER_DEFINED_NAME:
            return info.SetInfo(m_userDefinedName, piType, pBuffer, piSize);
        case DEVICE_INFO_SERIAL_NUMBER:
            return info.SetInfo(m_serialNumber, piType, pBuffer, piSize);
        case DEVICE_INFO_VERSION:
            return info.SetInfo(p.version, piType, pBuffer, piSize);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return info.SetInfo(m_timestampFrequency, piType, pBuffer, piSize);
        // Also the last stop for commands a derived class passes on, so an unknown number ends in
        // GC_ERR_INVALID_INDEX with the list of valid names.
        default:
            return GENTL_RAISE("GenTL::Device::GetInfo", GC_ERR_INVALID_INDEX, kDeviceInfoCommands);
    }
}

GC_ERROR Device::GetPort(PORT_HANDLE*) { return Refuse("GenTL::Device::GetPort", __LINE__); }

GC_ERROR Device::GetNumDataStreams(uint32_t*) { return Refuse("GenTL::Device::GetNumDataStreams", __LINE__); }

GC_ERROR Device::GetDataStreamID(uint32_t, char*, size_t*) {
    return Refuse("GenTL::Device::GetDataStreamID", __LINE__);
}

GC_ERROR Device::OpenDataStream(const char*, DS_HANDLE*) { return Refuse("GenTL::Device::OpenDataStream", __LINE__); }

GC_ERROR Device::OpenDataStream(const char*, DS_HANDLE*, IHALGvsp*) {
    return Refuse("GenTL::Device::OpenDataStream", __LINE__);
}

GC_ERROR Device::GetParentIF(IF_HANDLE*) { return Refuse("GenTL::Device::GetParentIF", __LINE__); }

// DeviceGev passes the commands it does not set itself to this method, so they end as
// GC_ERR_NOT_IMPLEMENTED and not as an invalid index.
GC_ERROR Device::SetInfo(DEVICE_INFO_CMD, INFO_DATATYPE, const void*, size_t) {
    return Refuse("GenTL::Device::SetInfo", __LINE__);
}

GC_ERROR Device::SendActionCommand(uint32_t, uint32_t, uint32_t, uint64_t) {
    return Refuse("GenTL::Device::SendActionCommand", __LINE__);
}

}  // namespace GenTL
