// InterfaceGev::GetDeviceInfo: the facts of a discovered device, from the control
// channel's record of its last discovery answer, without opening it. One table row
// per command: its name, the getter and how a getter failure is stored. The
// transport-layer type is the interface's own, the display name is composed, and the
// access status is found by opening the device briefly (ProbeAccessStatus).

#include <string>
#include <variant>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::InterfaceGev::GetDeviceInfo";

using InfoValue = std::variant<std::string, int32_t, uint32_t, int64_t, uint64_t, bool8_t>;
using Getter = GC_ERROR (*)(IHALGev& hal, AdapterHandle* adapter, const std::string& id, InfoValue& value);

// How a failing getter is reported: a line naming the command chained above the
// getter's error, or the bare error of its code in place of it.
enum class OnFailure { ChainNotImplemented, StoreBare };

struct Row {
    DEVICE_INFO_CMD command;
    const char* name;
    OnFailure onFailure;
    Getter get;
};

template <class T, class Read>
GC_ERROR Into(InfoValue& value, Read&& read) {
    T v{};
    const GC_ERROR rc = read(v);
    if (rc == GC_ERR_SUCCESS) value = v;
    return rc;
}

// Numbers the channel gives as 64-bit or bool, answered in the command's type.
template <class T, class Wide, class Read>
GC_ERROR Narrowed(InfoValue& value, Read&& read) {
    Wide v{};
    const GC_ERROR rc = read(v);
    if (rc == GC_ERR_SUCCESS) value = static_cast<T>(v);
    return rc;
}

#define GETTER(...) \
    [](IHALGev & hal, AdapterHandle * a, const std::string& id, InfoValue& value) -> GC_ERROR __VA_ARGS__

const Row kRows[] = {
    {DEVICE_INFO_ID, "DEVICE_INFO_ID", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetSerialNumber(a, id, v); }); })},
    {DEVICE_INFO_VENDOR, "DEVICE_INFO_VENDOR", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetVendorName(a, id, v); }); })},
    {DEVICE_INFO_MODEL, "DEVICE_INFO_MODEL", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetModelName(a, id, v); }); })},
    {DEVICE_INFO_USER_DEFINED_NAME, "DEVICE_INFO_USER_DEFINED_NAME", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetUserDefinedName(a, id, v); }); })},
    {DEVICE_INFO_SERIAL_NUMBER, "DEVICE_INFO_SERIAL_NUMBER", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetSerialNumber(a, id, v); }); })},
    {DEVICE_INFO_VERSION, "DEVICE_INFO_VERSION", OnFailure::ChainNotImplemented,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetDeviceVersion(a, id, v); }); })},
    {DEVICE_INFO_TIMESTAMP_FREQUENCY, "DEVICE_INFO_TIMESTAMP_FREQUENCY", OnFailure::ChainNotImplemented,
     GETTER({ return Into<uint64_t>(value, [&](uint64_t& v) { return hal.GetTimestampTickFrequency(a, id, v); }); })},
    {DEVICE_INFO_GEV_IP_ADDRESS, "DEVICE_INFO_GEV_IP_ADDRESS", OnFailure::ChainNotImplemented, GETTER({
         return Narrowed<uint32_t, uint64_t>(value, [&](uint64_t& v) { return hal.GetDevIPAddress(a, id, v); });
     })},
    {DEVICE_INFO_GEV_SUBNET_MASK, "DEVICE_INFO_GEV_SUBNET_MASK", OnFailure::ChainNotImplemented, GETTER({
         return Narrowed<uint32_t, uint64_t>(value, [&](uint64_t& v) { return hal.GetDevSubnetMask(a, id, v); });
     })},
    {DEVICE_INFO_GEV_MAC_ADDRESS, "DEVICE_INFO_GEV_MAC_ADDRESS", OnFailure::ChainNotImplemented, GETTER({
         return Narrowed<int64_t, uint64_t>(value, [&](uint64_t& v) { return hal.GetDevMACAddress(a, id, v); });
     })},
    {DEVICE_INFO_GEV_DEFAULT_GATEWAY, "DEVICE_INFO_GEV_DEFAULT_GATEWAY", OnFailure::ChainNotImplemented, GETTER({
         return Narrowed<uint32_t, uint64_t>(value, [&](uint64_t& v) { return hal.GetDevDefaultGateway(a, id, v); });
     })},
    {DEVICE_INFO_GEV_CONFIG_DHCP, "DEVICE_INFO_GEV_CONFIG_DHCP", OnFailure::ChainNotImplemented,
     GETTER({ return Narrowed<bool8_t, bool>(value, [&](bool& v) { return hal.GetDevIpConfigDHCP(a, id, v); }); })},
    {DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, "DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP", OnFailure::ChainNotImplemented,
     GETTER({
         return Narrowed<bool8_t, bool>(value, [&](bool& v) { return hal.GetDevIpConfigPersistentIp(a, id, v); });
     })},
    {DEVICE_INFO_GEV_CONFIG_LLA, "DEVICE_INFO_GEV_CONFIG_LLA", OnFailure::ChainNotImplemented,
     GETTER({ return Narrowed<bool8_t, bool>(value, [&](bool& v) { return hal.GetDevIpConfigLLA(a, id, v); }); })},
    {DEVICE_INFO_IS_CONNECTED, "DEVICE_INFO_IS_CONNECTED", OnFailure::ChainNotImplemented,
     GETTER({ return Narrowed<bool8_t, bool>(value, [&](bool& v) { return hal.IsConnected(a, id, v); }); })},
    {DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR, "DEVICE_INFO_DEVICE_GROUP_VERSION_MAJOR", OnFailure::StoreBare, GETTER({
         return Into<uint64_t>(value, [&](uint64_t& v) { return hal.GetDevGroupBootstrapVersionMajor(a, id, v); });
     })},
    {DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR, "DEVICE_INFO_DEVICE_GROUP_VERSION_MINOR", OnFailure::StoreBare, GETTER({
         return Into<uint64_t>(value, [&](uint64_t& v) { return hal.GetDevGroupBootstrapVersionMinor(a, id, v); });
     })},
    {DEVICE_INFO_DEVICE_GROUP_ENABLE, "DEVICE_INFO_DEVICE_GROUP_ENABLE", OnFailure::StoreBare,
     GETTER({ return Narrowed<bool8_t, bool>(value, [&](bool& v) { return hal.GetDevGroupEnable(a, id, v); }); })},
    {DEVICE_INFO_DEVICE_GROUP_SERIAL, "DEVICE_INFO_DEVICE_GROUP_SERIAL", OnFailure::StoreBare,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetDevGroupSerial(a, id, v); }); })},
    {DEVICE_INFO_DEVICE_GROUP_MODEL_NAME, "DEVICE_INFO_DEVICE_GROUP_MODEL_NAME", OnFailure::StoreBare,
     GETTER({ return Into<std::string>(value, [&](std::string& v) { return hal.GetDevGroupModelName(a, id, v); }); })},
    {DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT, "DEVICE_INFO_DEVICE_GROUP_MEMBER_COUNT", OnFailure::StoreBare,
     GETTER({ return Into<uint64_t>(value, [&](uint64_t& v) { return hal.GetDevGroupMemberCount(a, id, v); }); })},
};

#undef GETTER

// Lists the standard and addressing commands only, as consumers have always seen it.
constexpr const char* kUnknownCommandText =
    "iInfoCmd must be one of :\nGenTL::DEVICE_INFO_ID, GenTL::DEVICE_INFO_TLTYPE, GenTL::DEVICE_INFO_DISPLAYNAME, "
    "\nGenTL::DEVICE_INFO_MODEL, GenTL::DEVICE_INFO_VENDOR, GenTL::DEVICE_INFO_SERIAL_NUMBER, "
    "\nGenTL::DEVICE_INFO_ACCESS_STATUS, GenTL::DEVICE_INFO_USER_DEFINED_NAME, GenTL::DEVICE_INFO_VERSION, "
    "\nGenTL::DEVICE_INFO_TIMESTAMP_FREQUENCY, GenTL::DEVICE_INFO_GEV_MAC_ADDRESS, "
    "\nGenTL::DEVICE_INFO_GEV_SUBNET_MASK, GenTL::DEVICE_INFO_GEV_IP_ADDRESS, "
    "\nGenTL::DEVICE_INFO_GEV_DEFAULT_GATEWAY, GenTL::DEVICE_INFO_GEV_CONFIG_DHCP, "
    "\nGenTL::DEVICE_INFO_GEV_CONFIG_PERSISTENT_IP, GenTL::DEVICE_INFO_GEV_CONFIG_LLA, "
    "\nGenTL::DEVICE_INFO_IS_CONNECTED";

GC_ERROR NotImplemented(GC_ERROR code, int line, const char* commandName) {
    return ChainError(code, kFunction, line, std::string("GenTL::") + commandName + " is not implemented");
}

}  // namespace

GC_ERROR InterfaceGev::GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize) {
    if (!sDeviceID) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    const std::string id = sDeviceID;

    switch (iInfoCmd) {
        case DEVICE_INFO_TLTYPE:
            return m_infoUtility.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        case DEVICE_INFO_DISPLAYNAME: {
            std::string model, serial;
            if (const GC_ERROR rc = m_pHwInterface->GetModelName(m_adapter, id, model))
                return NotImplemented(rc, __LINE__, "DEVICE_INFO_DISPLAYNAME");
            if (const GC_ERROR rc = m_pHwInterface->GetSerialNumber(m_adapter, id, serial)) {
                GLogger::LogErrorWithCode("InterfaceGev::GetDeviceInfo coud not get serial number", rc);
                serial = "Unknown Serial Number";
            }
            return m_infoUtility.SetInfo(model + " ( " + serial + " ) ", piType, pBuffer, piSize);
        }
        case DEVICE_INFO_ACCESS_STATUS: {
            int32_t status = DEVICE_ACCESS_STATUS_UNKNOWN;
            if (const GC_ERROR rc = ProbeAccessStatus(sDeviceID, status))
                return NotImplemented(rc, __LINE__, "DEVICE_INFO_ACCESS_STATUS");
            return m_infoUtility.SetInfo(status, piType, pBuffer, piSize);
        }
        default:
            break;
    }

    for (const Row& row : kRows) {
        if (row.command != iInfoCmd) continue;
        InfoValue value;
        if (const GC_ERROR rc = row.get(*m_pHwInterface, m_adapter, id, value)) {
            if (row.onFailure == OnFailure::StoreBare) return StoreBareError(rc);
            return NotImplemented(rc, __LINE__, row.name);
        }
        return std::visit([&](auto& v) { return m_infoUtility.SetInfo(v, piType, pBuffer, piSize); }, value);
    }
    return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, kUnknownCommandText);
}

GC_ERROR InterfaceGev::ProbeAccessStatus(const char* sDeviceID, int32_t& status) {
    GenTLHandle* parent = nullptr;
    if (const GC_ERROR rc = CreateHandle(&parent, static_cast<IInterface*>(this))) return rc;
    DEV_HANDLE device = nullptr;
    GC_ERROR rc = OpenDevice(sDeviceID, DEVICE_ACCESS_CONTROL, &device, parent);
    if (rc == GC_ERR_SUCCESS) {
        status = DEVICE_ACCESS_STATUS_READWRITE;
    } else {
        rc = OpenDevice(sDeviceID, DEVICE_ACCESS_READONLY, &device, parent);
        if (rc == GC_ERR_SUCCESS) status = DEVICE_ACCESS_STATUS_READONLY;
    }
    if (rc == GC_ERR_SUCCESS) DevClose(device);
    DeleteHandle(parent);
    return rc;
}

}  // namespace GenTL
