/*
 * Runs one network adapter as an interface module, through a control channel and an adapter handle
 * it is given. The constructor asks the channel for the adapter's ID, which becomes the port ID,
 * part of the display name and the key Close uses in the device registry. UpdateDeviceList runs a
 * discovery and replaces the stored device list; GetNumDevices and GetDeviceID answer from copies
 * of that list without asking the channel. Port reads and writes go to the interface's register
 * map. Close gives the adapter up, so whatever needs the adapter has to come before it.
 */
#include "gentl/modules/interface_gev.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/module_documents.h"
#include "module_url.h"

namespace GenTL {

namespace {

constexpr const char* kNotImplementedName = "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)";

// Unchanged exactly when both lists hold the same entries equally often.
bool SameMultiset(const std::vector<DeviceListEntry>& a, const std::vector<DeviceListEntry>& b) {
    // The size check is needed because the loop looks only at entries of a: {A} against {A, B}
    // would pass it. With equal sizes, matching counts for a's entries leave no room for others in
    // b. {A, A, B} and {A, B, B} differ, since A occurs twice and once; order does not matter.
    if (a.size() != b.size()) return false;
    for (const DeviceListEntry& entry : a)
        if (std::count(a.begin(), a.end(), entry) != std::count(b.begin(), b.end(), entry)) return false;
    return true;
}

}  // namespace

InterfaceGev::InterfaceGev(IHALGev* hal, TL_HANDLE hParentTL, AdapterHandle* adapter)
    : m_pHwInterface(hal), m_adapter(adapter), m_parentTL(hParentTL) {
    m_portInfo.module = "TLInterface";
    m_portInfo.portName = "InterfacePort";
    std::string id;
    const GC_ERROR rc = m_pHwInterface->GetInterfaceId(m_adapter, id);
    if (rc == GC_ERR_SUCCESS) {
        m_portInfo.id = id;
        m_displayName = "GigE Interface ( MAC:" + id + " )";
    } else {
        // A constructor has no code to return, so a failed ID query is only logged here and the
        // module stays usable with placeholder texts. The placeholder ID is then also the key
        // Close passes to the registry.
        GLogger::LogErrorWithCode("GenTL::InterfaceGev::InterfaceGev failed set id", rc);
        m_portInfo.id = "Failed to Get InterfaceId";
        m_displayName = "GigEInterface ( unknown MAC )";
    }
    m_urlInfo.schemaVersionMajor = 1;
    m_urlInfo.schemaVersionMinor = 0;
}

GC_ERROR InterfaceGev::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return InterfaceReg::ReadRegister(m_interfaceReg, iAddress, pBuffer, piSize);
}

GC_ERROR InterfaceGev::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return InterfaceReg::WriteRegister(m_interfaceReg, iAddress, pBuffer, piSize);
}

GC_ERROR InterfaceGev::GetPortURL(char* sURL, size_t* piSize) {
    return AnswerDoubleZeroUrl("Interface", kInterfaceDocument.size(), sURL, piSize, "GenTL::InterfaceGev::GetPortURL");
}

GC_ERROR InterfaceGev::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR InterfaceGev::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return GENTL_RAISE("GenTL::InterfaceGev::RegisterEvent", GC_ERR_NOT_IMPLEMENTED, kNotImplementedName);
}

GC_ERROR InterfaceGev::UnregisterEvent(EVENT_TYPE) {
    return GENTL_RAISE("GenTL::InterfaceGev::UnregisterEvent", GC_ERR_NOT_IMPLEMENTED, kNotImplementedName);
}

GC_ERROR InterfaceGev::GetNumPortURLs(uint32_t* piNumURLs) {
    if (!piNumURLs)
        return GENTL_RAISE("GenTL::InterfaceGev::GetNumPortURLs", GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize) {
    return BaseModule::GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR InterfaceGev::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceGev::ReadPortStacked", GC_ERR_NOT_IMPLEMENTED, kNotImplementedName);
}

GC_ERROR InterfaceGev::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceGev::WritePortStacked", GC_ERR_NOT_IMPLEMENTED, kNotImplementedName);
}

// There is nothing left to open: the constructor already received the adapter handle and the
// channel.
GC_ERROR InterfaceGev::Open() { return GC_ERR_SUCCESS; }

GC_ERROR InterfaceGev::Close() {
    const GC_ERROR rc = m_pHwInterface->CloseInterface(m_adapter);
    // The handle is dropped before the result is looked at, so it is not used again even when the
    // channel reports a failure.
    m_adapter = nullptr;
    if (rc != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::InterfaceGev::Close", rc, ErrorCodeToName(rc));
    // The registry entry is removed whether or not the channel closed the interface; an early
    // return on failure would leave the closed module listed. The channel's code is still what the
    // caller gets.
    ProtectedDeviceRegistry::Instance().RemoveInterfaceEntry(m_portInfo.id);
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::InterfaceGev::Close", rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) {
    if (iTimeout == 0)
        return GENTL_RAISE("GenTL::InterfaceGev::UpdateDeviceList", GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
    // No time-out is the longest wait discovery has elsewhere: answers are collected
    // until the time is up, so an unbounded wait would never end.
    if (iTimeout == GENTL_INFINITE) iTimeout = kLongestDiscoveryWaitMs;
    DiscoveredDevices found;
    GC_ERROR rc;
    {
        // Lets one thread at a time run a discovery through this adapter. The lock covers just the
        // exchange and is released before the result is compared and stored, which uses the list's
        // own lock.
        const std::lock_guard<std::mutex> exchange(m_adapterExchangeLock);
        rc = m_pHwInterface->GetDevices(m_adapter, found, iTimeout);
    }
    // On failure the former device list stays in place and *pbChanged is not written.
    if (rc != GC_ERR_SUCCESS) {
        GLogger::LogErrorWithCode("GenTL::InterfaceGev::UpdateDeviceList failed to update device list", rc);
        return GENTL_CHAIN("GenTL::InterfaceGev::UpdateDeviceList", rc, ErrorCodeToName(rc));
    }
    std::vector<DeviceListEntry> fresh;
    fresh.reserve(found.size());
    // The ID strings are moved out of found, so found must not be read for them after this loop.
    for (auto& [address, id] : found) fresh.push_back(DeviceListEntry{address, std::move(id)});
    // The comparison has to come before ReplaceDeviceList, since it needs the former list. A null
    // pbChanged is allowed and skips it; the list is replaced even when nothing changed.
    if (pbChanged) *pbChanged = SameMultiset(fresh, GetDeviceList()) ? 0 : 1;
    ReplaceDeviceList(std::move(fresh));
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    uint64_t value = 0;
    GC_ERROR rc = GC_ERR_SUCCESS;
    // Text for the error raised when the channel query fails; the code returned stays the
    // channel's own.
    const char* failure = nullptr;
    switch (iInfoCmd) {
        case INTERFACE_INFO_GEV_MAC_ADDRESS:
            rc = m_pHwInterface->GetMACAddress(m_adapter, value);
            failure = "GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS is not implemented";
            break;
        case INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS:
            rc = m_pHwInterface->GetIPAddress(m_adapter, value);
            failure = "GenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS is not implemented";
            break;
        case INTERFACE_INFO_GEV_SUBNET_MASK:
            rc = m_pHwInterface->GetSubnetMask(m_adapter, value);
            failure = "GenTL::INTERFACE_INFO_GEV_SUBNET_MASK is not implemented";
            break;
        default:
            return Interface::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    }
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::InterfaceGev::GetInfo", rc, failure);
    // The cast selects the int64_t overload, so these three values are reported as
    // INFO_DATATYPE_INT64; without it the type would be UINT64.
    return m_infoUtility.SetInfo(static_cast<int64_t>(value), piType, pBuffer, piSize);
}

GC_ERROR InterfaceGev::GetParentTL(TL_HANDLE* phSystem) {
    if (!phSystem)
        return GENTL_RAISE("GenTL::InterfaceGev::GetParentTL", GC_ERR_INVALID_PARAMETER, "pParentTL==nullptr");
    *phSystem = m_parentTL;
    return GC_ERR_SUCCESS;
}

// Counts the list as last stored. A later update can change it, so an index below this count may
// be refused by GetDeviceID.
GC_ERROR InterfaceGev::GetNumDevices(uint32_t* piNumDevices) {
    if (!piNumDevices)
        return GENTL_RAISE("GenTL::InterfaceGev::GetNumDevices", GC_ERR_INVALID_PARAMETER, "piNumDevices==nullptr");
    *piNumDevices = static_cast<uint32_t>(GetDeviceList().size());
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceGev::GetDeviceID(uint32_t iIndex, char* sDeviceID, size_t* piSize) {
    // One copy serves both the range check and the access, so a list replaced by another thread in
    // between cannot make the index invalid.
    const std::vector<DeviceListEntry> devices = GetDeviceList();
    // The index is checked before piSize, so a size query needs a valid index too. The signed cast
    // makes the upper bound in the text -1 for an empty list instead of a huge unsigned number.
    if (iIndex >= devices.size())
        return GENTL_RAISE("GenTL::InterfaceGev::GetDeviceID", GC_ERR_INVALID_INDEX,
                           "iIndex==" + std::to_string(iIndex) + " is invalid; iIndex must be 0 <= iIndex <=" +
                               std::to_string(static_cast<int64_t>(devices.size()) - 1));
    if (!piSize) return GENTL_RAISE("GenTL::InterfaceGev::GetDeviceID", GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    const std::string& id = devices[iIndex].deviceId;
    // The size includes the NUL: a 12-character ID needs 13 bytes, and a 12-byte buffer is refused
    // with *piSize unchanged.
    const size_t needed = id.size() + 1;
    if (!sDeviceID) {
        *piSize = needed;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < needed)
        return GENTL_RAISE("GenTL::InterfaceGev::GetDeviceID", GC_ERR_BUFFER_TOO_SMALL,
                           "*piSize=" + std::to_string(*piSize) + " < idSize=" + std::to_string(needed) +
                               ". *piSize must be >= idSize");
    std::memcpy(sDeviceID, id.c_str(), needed);
    *piSize = needed;
    return GC_ERR_SUCCESS;
}

// Hands out the module's own handle, not a new one; after Close the answer is a null handle with
// GC_ERR_SUCCESS, so the caller has to check it.
GC_ERROR InterfaceGev::GetHALAdapter(AdapterHandle** pHInterface) {
    if (!pHInterface)
        return GENTL_RAISE("GenTL::InterfaceGev::GetHALAdapter", GC_ERR_INVALID_PARAMETER, "pHInterface==nullptr");
    *pHInterface = m_adapter;
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
