// InterfaceGev::GetDeviceInfo: the facts of a discovered device, from the control
// channel's record of its last discovery answer, without opening it. One table row
// per command: its name, the getter and how a getter failure is stored. The
// transport-layer type is the interface's own, the display name is composed, and the
// access status is found by opening the device briefly (ProbeAccessStatus).

#include <string>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"

namespace GenTL {

namespace {

constexpr const char* kFunction = "GenTL::InterfaceGev::GetDeviceInfo";

// The control channel's by-ID getters, one kind per value they yield.
using TextGetter = GC_ERROR (IHALGev::*)(AdapterHandle*, const std::string&, std::string&);
using NumberGetter = GC_ERROR (IHALGev::*)(AdapterHandle*, const std::string&, uint64_t&);
using FlagGetter = GC_ERROR (IHALGev::*)(AdapterHandle*, const std::string&, bool&);

// The type a command is answered in.
enum class Answer { String, UInt32, Int64, UInt64, Bool8 };

// How a failing getter is reported: a line naming the command chained above the
// getter's error, or the bare error of its code in place of it.
enum class OnFailure { ChainNotImplemented, StoreBare };

// The getter's signature picks the constructor, and that constructor fills the one pointer of its
// kind while the others keep their null defaults. ReadAndAnswer relies on this, since it tells the
// kind of a row by testing which pointer is set.
struct Row {
    Row(DEVICE_INFO_CMD c, const char* n, Answer a, OnFailure f, TextGetter g)
        : command(c), name(n), answer(a), onFailure(f), text(g) {}
    Row(DEVICE_INFO_CMD c, const char* n, Answer a, OnFailure f, NumberGetter g)
        : command(c), name(n), answer(a), onFailure(f), number(g) {}
    Row(DEVICE_INFO_CMD c, const char* n, Answer a, OnFailure f, FlagGetter g)
        : command(c), name(n), answer(a), onFailure(f), flag(g) {}

    DEVICE_INFO_CMD command;
    const char* name;
    Answer answer;
    OnFailure onFailure;
    TextGetter text = nullptr;  // exactly one getter is set
    NumberGetter number = nullptr;
    FlagGetter flag = nullptr;
};

// Yields the first two constructor arguments from one word, so that the enumerator and the name
// used in error texts can't drift apart: COMMAND(ID) becomes DEVICE_INFO_ID, "DEVICE_INFO_ID".
#define COMMAND(cmd) DEVICE_INFO_##cmd, "DEVICE_INFO_" #cmd
constexpr OnFailure kBare = OnFailure::StoreBare;
constexpr OnFailure kChain = OnFailure::ChainNotImplemented;

// Searched from the top for the first matching command. ID and SERIAL_NUMBER share one getter, so
// both answer the same text. TLTYPE, DISPLAYNAME and ACCESS_STATUS have no row because the switch
// in GetDeviceInfo answers them before the table is reached.
const Row kRows[] = {
    {COMMAND(ID), Answer::String, kChain, &IHALGev::GetSerialNumber},
    {COMMAND(VENDOR), Answer::String, kChain, &IHALGev::GetVendorName},
    {COMMAND(MODEL), Answer::String, kChain, &IHALGev::GetModelName},
    {COMMAND(USER_DEFINED_NAME), Answer::String, kChain, &IHALGev::GetUserDefinedName},
    {COMMAND(SERIAL_NUMBER), Answer::String, kChain, &IHALGev::GetSerialNumber},
    {COMMAND(VERSION), Answer::String, kChain, &IHALGev::GetDeviceVersion},
    {COMMAND(TIMESTAMP_FREQUENCY), Answer::UInt64, kChain, &IHALGev::GetTimestampTickFrequency},
    {COMMAND(GEV_IP_ADDRESS), Answer::UInt32, kChain, &IHALGev::GetDevIPAddress},
    {COMMAND(GEV_SUBNET_MASK), Answer::UInt32, kChain, &IHALGev::GetDevSubnetMask},
    // The 16-bit high part shifted left by 32, or-ed with the 32-bit low part.
    {COMMAND(GEV_MAC_ADDRESS), Answer::Int64, kChain, &IHALGev::GetDevMACAddress},
    {COMMAND(GEV_DEFAULT_GATEWAY), Answer::UInt32, kChain, &IHALGev::GetDevDefaultGateway},
    {COMMAND(GEV_CONFIG_DHCP), Answer::Bool8, kChain, &IHALGev::GetDevIpConfigDHCP},
    {COMMAND(GEV_CONFIG_PERSISTENT_IP), Answer::Bool8, kChain, &IHALGev::GetDevIpConfigPersistentIp},
    {COMMAND(GEV_CONFIG_LLA), Answer::Bool8, kChain, &IHALGev::GetDevIpConfigLLA},
    {COMMAND(IS_CONNECTED), Answer::Bool8, kChain, &IHALGev::IsConnected},
    {COMMAND(DEVICE_GROUP_VERSION_MAJOR), Answer::UInt64, kBare, &IHALGev::GetDevGroupBootstrapVersionMajor},
    {COMMAND(DEVICE_GROUP_VERSION_MINOR), Answer::UInt64, kBare, &IHALGev::GetDevGroupBootstrapVersionMinor},
    {COMMAND(DEVICE_GROUP_ENABLE), Answer::Bool8, kBare, &IHALGev::GetDevGroupEnable},
    {COMMAND(DEVICE_GROUP_SERIAL), Answer::String, kBare, &IHALGev::GetDevGroupSerial},
    {COMMAND(DEVICE_GROUP_MODEL_NAME), Answer::String, kBare, &IHALGev::GetDevGroupModelName},
    {COMMAND(DEVICE_GROUP_MEMBER_COUNT), Answer::UInt64, kBare, &IHALGev::GetDevGroupMemberCount},
};

#undef COMMAND

// Reads the row's value through its getter and answers it in the row's type.
GC_ERROR ReadAndAnswer(const Row& row, IHALGev& hal, AdapterHandle* adapter, const std::string& id, InfoUtility& info,
                       INFO_DATATYPE* piType, void* pBuffer, size_t* piSize, GC_ERROR& getterRc) {
    // Only the local that matches the row's getter is filled; the other two keep these start
    // values and are not read, provided that the row's answer type suits its getter.
    std::string text;
    uint64_t number = 0;
    bool flag = false;
    if (row.text)
        getterRc = (hal.*row.text)(adapter, id, text);
    else if (row.number)
        getterRc = (hal.*row.number)(adapter, id, number);
    else
        getterRc = (hal.*row.flag)(adapter, id, flag);
    // Leaves before SetInfo, so a failed getter writes nothing to the consumer's buffer. The code
    // also stands in getterRc, by which the caller tells this case from a failure of SetInfo.
    if (getterRc != GC_ERR_SUCCESS) return getterRc;
    // The static type of the argument decides how SetInfo answers, hence the casts. Numbers arrive
    // as 64 bits: UInt32 keeps the low 32, which is enough for an IPv4 address, and Int64 holds a
    // 48-bit MAC without touching the sign.
    switch (row.answer) {
        case Answer::String:
            return info.SetInfo(text, piType, pBuffer, piSize);
        case Answer::UInt32:
            return info.SetInfo(static_cast<uint32_t>(number), piType, pBuffer, piSize);
        case Answer::Int64:
            return info.SetInfo(static_cast<int64_t>(number), piType, pBuffer, piSize);
        case Answer::UInt64:
            return info.SetInfo(number, piType, pBuffer, piSize);
        case Answer::Bool8:
            return info.SetInfo(static_cast<bool8_t>(flag), piType, pBuffer, piSize);
    }
    // Reached only when the row's answer is none of the enumerators; a new Answer value needs its
    // own case above.
    return GC_ERR_ERROR;
}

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

// Only the text says "not implemented": the code handed to ChainError is the one the failed step
// gave. The line is a parameter so that the record points at the call and not at this helper.
GC_ERROR NotImplemented(GC_ERROR code, int line, const char* commandName) {
    return ChainError(code, kFunction, line, std::string("GenTL::") + commandName + " is not implemented");
}

}  // namespace

// Three commands are answered in the switch, the others through kRows, and a command found in
// neither raises GC_ERR_INVALID_INDEX with the list of names. The type, buffer and size pointers
// are not examined here but passed on to SetInfo.
GC_ERROR InterfaceGev::GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                     void* pBuffer, size_t* piSize) {
    if (!sDeviceID) return GENTL_RAISE(kFunction, GC_ERR_INVALID_PARAMETER, "sDeviceID==nullptr");
    // Must follow the null test, because constructing a std::string from a null pointer is
    // undefined.
    const std::string id = sDeviceID;

    switch (iInfoCmd) {
        // Comes from the interface's own port facts; the device ID is not looked up, so it has no
        // influence on this answer.
        case DEVICE_INFO_TLTYPE:
            return m_infoUtility.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        // The model is required, while a missing serial number is replaced by a fixed text. Model
        // "A1" with serial "77" gives "A1 ( 77 ) ", including the blank at the end.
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
            // The unknown status is only a start value: ProbeAccessStatus either sets read-write
            // or read-only, or returns an error, and then no status is answered.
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
        // Kept apart from rc because the two failures are treated differently: a getter's error
        // still has to be stored below, in the way the row asks for.
        GC_ERROR getterRc = GC_ERR_SUCCESS;
        const GC_ERROR rc =
            ReadAndAnswer(row, *m_pHwInterface, m_adapter, id, m_infoUtility, piType, pBuffer, piSize, getterRc);
        if (getterRc == GC_ERR_SUCCESS) return rc;  // the answer's own failure is stored already
        if (row.onFailure == OnFailure::StoreBare) return StoreBareError(getterRc);
        return NotImplemented(getterRc, __LINE__, row.name);
    }
    return GENTL_RAISE(kFunction, GC_ERR_INVALID_INDEX, kUnknownCommandText);
}

// Finds the status by trying: control access first, then read-only. Each try is a full OpenDevice,
// so the ID must be in the current device list and its registry reservation must be free;
// otherwise both tries fail and the error of the second is returned.
GC_ERROR InterfaceGev::ProbeAccessStatus(const char* sDeviceID, int32_t& status) {
    GenTLHandle* parent = nullptr;
    // OpenDevice wants a parent interface handle, and only the object itself is at hand here, so a
    // temporary handle is made for the length of the probe.
    if (const GC_ERROR rc = CreateHandle(&parent, static_cast<IInterface*>(this))) return rc;
    DEV_HANDLE device = nullptr;
    GC_ERROR rc = OpenDevice(sDeviceID, DEVICE_ACCESS_CONTROL, &device, parent);
    if (rc == GC_ERR_SUCCESS) {
        status = DEVICE_ACCESS_STATUS_READWRITE;
    } else {
        // Overwrites the result of the control attempt, so from here on rc speaks for the
        // read-only attempt alone.
        rc = OpenDevice(sDeviceID, DEVICE_ACCESS_READONLY, &device, parent);
        if (rc == GC_ERR_SUCCESS) status = DEVICE_ACCESS_STATUS_READONLY;
    }
    // The device goes before the parent handle, since its module was created with that handle as
    // parent. Both failed and successful probes reach DeleteHandle, so the temporary handle
    // doesn't outlive the call.
    if (rc == GC_ERR_SUCCESS) CloseOwnDevice(device);
    DeleteHandle(parent);
    return rc;
}

}  // namespace GenTL
