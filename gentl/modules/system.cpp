/*
 * Implements the top-level module, which owns the control channel, keeps the list of interface IDs
 * and opens interfaces on that channel. Open creates the channel and fills the list;
 * UpdateInterfaceList replaces the list later, and the ID queries and OpenInterface work on copies
 * of it. OpenInterface enters each new interface in the shared registry, from which Close finds
 * the interfaces and devices still open before it destroys the channel. The port methods serve the
 * module's own register map and document. The action values are atomics, and the log path has a
 * lock of its own.
 */
#include "gentl/modules/system.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/interface_gev.h"
#include "gentl/modules/module_documents.h"
#include "gentl/modules/producer_info.h"
#include "module_url.h"

namespace GenTL {

namespace {

constexpr size_t kMaxDriverLogPath = 260;

// A function-local static is created on first use, so this lock and the factory below also work
// when they are reached from another file's static initialiser.
std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

System::ChannelFactory& Factory() {
    static System::ChannelFactory factory;
    return factory;
}

// The factory is copied under the lock and called after it is released, so a factory may itself
// call SetChannelFactory without a deadlock. If none is set, the channel is an HALGev.
std::unique_ptr<IHALGev> MakeChannel() {
    System::ChannelFactory factory;
    {
        std::lock_guard<std::mutex> lock(FactoryLock());
        factory = Factory();
    }
    if (factory) return factory();
    return std::make_unique<HALGev>();
}

// Every ID occurs equally often in both lists.
bool SamePermutation(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The size test has to come first, because this form of std::is_permutation takes the second
    // range to be as long as the first. {A, B} and {B, A} match; {A, A, B} and {A, B, B} do not.
    return a.size() == b.size() && std::is_permutation(a.begin(), a.end(), b.begin());
}

// Each action value is atomic by itself, so a reader gets a whole value, but two calls need not
// give a matching pair while another thread is setting them.
template <typename T>
GC_ERROR GetAction(const std::atomic<T>& member, T* value) {
    if (!value) return StoreBareError(GC_ERR_INVALID_HANDLE);
    *value = member.load();
    return GC_ERR_SUCCESS;
}

template <typename T>
GC_ERROR SetAction(std::atomic<T>& member, const T* value) {
    if (!value) return StoreBareError(GC_ERR_INVALID_HANDLE);
    member.store(*value);
    return GC_ERR_SUCCESS;
}

}  // namespace

// Returns the previous factory so that the caller can put it back later. The change applies to
// channels made from then on; a System that already has a channel keeps it.
System::ChannelFactory System::SetChannelFactory(ChannelFactory factory) {
    std::lock_guard<std::mutex> lock(FactoryLock());
    return std::exchange(Factory(), std::move(factory));
}

System::System(std::string fileName, std::string pathName)
    : m_fileName(std::move(fileName)), m_pathName(std::move(pathName)) {
    m_portInfo.id = kProducerId;
    m_portInfo.module = "TLSystem";
    m_portInfo.portName = "TLPort";
    m_urlInfo.schemaVersionMajor = 1;
    m_urlInfo.schemaVersionMinor = 0;
}

// The control channel outlives this object only through Close, which destroys it;
// a module deleted without Close hands it back to nobody, so it is released here
// rather than leaked.
System::~System() = default;

GC_ERROR System::ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return SystemReg::ReadRegister(m_registerMap, iAddress, pBuffer, piSize);
}

GC_ERROR System::WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return SystemReg::WriteRegister(m_registerMap, iAddress, pBuffer, piSize);
}

GC_ERROR System::GetPortURL(char* sURL, size_t* piSize) {
    // The URL takes its length from the document itself, so the two stay in step when the document
    // changes.
    return AnswerDoubleZeroUrl("System", kSystemDocument.size(), sURL, piSize, "GenTL::System::GetPortURL");
}

GC_ERROR System::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR System::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) {
    return GENTL_RAISE("GenTL::System::RegisterEvent", GC_ERR_NOT_IMPLEMENTED, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

GC_ERROR System::UnregisterEvent(EVENT_TYPE) {
    return GENTL_RAISE("GenTL::System::UnregisterEvent", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

GC_ERROR System::GetNumPortURLs(uint32_t* piNumURLs) {
    if (!piNumURLs) return GENTL_RAISE("GenTL::System::GetNumPortURLs", GC_ERR_INVALID_PARAMETER, "piNumURLs==nullptr");
    *piNumURLs = 1;
    return GC_ERR_SUCCESS;
}

GC_ERROR System::GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                                size_t* piSize) {
    return BaseModule::GetPortURLInfo(iURLIndex, iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR System::ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    if (!pEntries) return GENTL_RAISE("GenTL::System::ReadPortStacked", GC_ERR_INVALID_PARAMETER, "pEntries==nullptr");
    if (!piNumEntries)
        return GENTL_RAISE("GenTL::System::ReadPortStacked", GC_ERR_INVALID_PARAMETER, "piNumEntries==nullptr");
    // Entries are handled in order and the first failure ends the walk: earlier entries stay
    // carried out, later ones are not touched. Each entry's own Size field is passed by address,
    // so ReadPort works on it in place.
    for (size_t i = 0; i < *piNumEntries; ++i) {
        const GC_ERROR rc = ReadPort(pEntries[i].Address, pEntries[i].pBuffer, &pEntries[i].Size);
        if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR System::WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) {
    if (!pEntries) return GENTL_RAISE("GenTL::System::WritePortStacked", GC_ERR_INVALID_PARAMETER, "pEntries==nullptr");
    if (!piNumEntries)
        return GENTL_RAISE("GenTL::System::WritePortStacked", GC_ERR_INVALID_PARAMETER, "piNumEntries==nullptr");
    // The same walk as for reads. Nothing is undone on failure, so the entries before the failing
    // one have already been written.
    for (size_t i = 0; i < *piNumEntries; ++i) {
        const GC_ERROR rc = WritePort(pEntries[i].Address, pEntries[i].pBuffer, &pEntries[i].Size);
        if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR System::Open() {
    // An existing channel is kept, so a repeated Open refreshes the list on the same channel.
    if (!m_pHwInterface) m_pHwInterface = MakeChannel();
    bool8_t changed = 0;
    // The timeout is 1 because UpdateInterfaceList refuses zero; beyond that check the value is
    // not used.
    const GC_ERROR rc = UpdateInterfaceList(&changed, 1);
    if (rc == GC_ERR_SUCCESS) return GC_ERR_SUCCESS;
    // Dropping the channel returns the object to its unopened state, in which UpdateInterfaceList
    // answers GC_ERR_NOT_INITIALIZED.
    m_pHwInterface.reset();
    return GENTL_CHAIN("GenTL::System::Open", rc, ErrorCodeToName(rc));
}

// Interfaces are closed first, then the devices that remain, and the channel goes last, because
// the interface modules were built with a raw pointer to it. A failure does not stop the loops.
// The last failing code is returned, so if an interface and then a device fail, the caller gets
// the device's code.
GC_ERROR System::Close() {
    GC_ERROR r = GC_ERR_SUCCESS;
    ProtectedDeviceRegistry& registry = ProtectedDeviceRegistry::Instance();
    for (const std::string& id : registry.GetOpenInterfaceIDs()) {
        // The entry is looked up at its turn, since it may have gone after the IDs were listed; a
        // null handle means there is nothing left to close.
        const OpenInterfaceEntry entry = registry.FindInterfaceEntry(id);
        if (!entry.handle) continue;
        const GC_ERROR c = IFClose(entry.handle);
        if (c != GC_ERR_SUCCESS) {
            GENTL_CHAIN("GenTL::System::Close", c,
                        "while closing the system, the interface " + id + " failed to close.");
            r = c;
        }
    }
    // This list is fetched only now, so it reflects whatever closing the interfaces has changed.
    for (const std::string& id : registry.GetOpenDeviceIDs()) {
        const OpenDeviceEntry entry = registry.FindDeviceEntry(id);
        if (!entry.handle) continue;
        const GC_ERROR c = DevClose(entry.handle);
        if (c != GC_ERR_SUCCESS) {
            GENTL_CHAIN("GenTL::System::Close", c, "while closing the system, the device " + id + " failed to close.");
            r = c;
        }
    }
    m_pHwInterface.reset();
    if (r != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::System::Close", r, ErrorCodeToName(r));
    return r;
}

GC_ERROR System::GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    const GC_ERROR rc = AnswerTlInfo(iInfoCmd, m_fileName, m_pathName, piType, pBuffer, piSize);
    // AnswerTlInfo leaves an unknown command unrecorded, so the error is raised here, with the
    // command text added.
    if (rc == GC_ERR_INVALID_INDEX) return GENTL_RAISE("GenTL::System::GetInfo", rc, kTlInfoCommands);
    return rc;
}

// Counts the list as last updated, without asking the channel. A later UpdateInterfaceList can
// change both the count and which ID an index stands for.
GC_ERROR System::GetNumInterfaces(uint32_t* piNumIfaces) {
    if (!piNumIfaces)
        return GENTL_RAISE("GenTL::System::GetNumInterfaces", GC_ERR_INVALID_PARAMETER, "piNumIfaces==nullptr");
    *piNumIfaces = static_cast<uint32_t>(GetInterfaceIDs().size());
    return GC_ERR_SUCCESS;
}

GC_ERROR System::GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) {
    // One copy serves the whole call, so the bounds check and the ID handed out belong to the same
    // list even if another thread updates it meanwhile.
    const std::vector<std::string> ids = GetInterfaceIDs();
    if (iIndex >= ids.size())
        return GENTL_RAISE("GenTL::System::GetInterfaceID", GC_ERR_INVALID_INDEX,
                           "interface index must between 0 <= and < " + std::to_string(ids.size()));
    if (!piSize) return GENTL_RAISE("GenTL::System::GetInterfaceID", GC_ERR_INVALID_PARAMETER, "piSize==nullptr");
    const std::string& id = ids[iIndex];
    // One terminating zero is counted here, not two as for the port URLs: a 12-character ID needs
    // 13 bytes.
    const size_t need = id.size() + 1;
    if (!sIfaceID) {
        *piSize = need;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < need)
        return GENTL_RAISE(
            "GenTL::System::GetInterfaceID", GC_ERR_BUFFER_TOO_SMALL,
            "*piSize=" + std::to_string(*piSize) + " < idLen=" + std::to_string(need) + ". iSize must be >= idLen");
    std::memcpy(sIfaceID, id.c_str(), need);
    *piSize = need;
    return GC_ERR_SUCCESS;
}

// The ID must not be null, since a std::string is built from it; GetInterfaceInfo checks this
// before calling.
bool System::FindInterface(const char* sIfaceID) const {
    const std::vector<std::string> ids = GetInterfaceIDs();
    return std::find(ids.begin(), ids.end(), std::string(sIfaceID)) != ids.end();
}

GC_ERROR System::GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                  void* pBuffer, size_t* piSize) {
    if (!sIfaceID) return GENTL_RAISE("GenTL::System::GetInterfaceInfo", GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr");
    const std::string id = sIfaceID;
    if (!FindInterface(sIfaceID))
        return GENTL_RAISE("GenTL::System::GetInterfaceInfo", GC_ERR_INVALID_ID,
                           id + " not found in the list of interfaces");
    switch (iInfoCmd) {
        case INTERFACE_INFO_ID:
            return m_infoUtility.SetInfo(id, piType, pBuffer, piSize);
        case INTERFACE_INFO_DISPLAYNAME:
            return m_infoUtility.SetInfo("GigE Interface ( MAC:" + id + " )", piType, pBuffer, piSize);
        case INTERFACE_INFO_TLTYPE:
            return m_infoUtility.SetInfo(kProducerTlType, piType, pBuffer, piSize);
        case INTERFACE_INFO_GEV_MAC_ADDRESS:
        case INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS:
        case INTERFACE_INFO_GEV_SUBNET_MASK:
            return GENTL_RAISE("GenTL::System::GetInterfaceInfo", GC_ERR_NOT_AVAILABLE,
                               "the info is not available until the interface is open via "
                               "GenTL::TLOpenInterface()");
        default:
            return GENTL_RAISE(
                "GenTL::System::GetInterfaceInfo", GC_ERR_INVALID_INDEX,
                "iInfoCmd must be one of :\nGenTL::INTERFACE_INFO_ID, GenTL::INTERFACE_INFO_DISPLAYNAME, "
                "\nGenTL::INTERFACE_INFO_TLTYPE, GenTL::INTERFACE_INFO_GEV_MAC_ADDRESS, "
                "\nGenTL::INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, GenTL::INTERFACE_INFO_GEV_SUBNET_MASK");
    }
}

// Works in steps: adapter, module, the module's Open, handle, enclosing link, registry entry. A
// failing step gives back what the earlier ones acquired, and the unique_ptr owns the module until
// the registry has accepted it.
GC_ERROR System::OpenInterface(const char* sIfaceID, TL_HANDLE hParentTL, IF_HANDLE* phIface) {
    if (!sIfaceID) return GENTL_RAISE("GenTL::System::OpenInterface", GC_ERR_INVALID_PARAMETER, "sIfaceID==nullptr");
    if (!phIface) return GENTL_RAISE("GenTL::System::OpenInterface", GC_ERR_INVALID_PARAMETER, "phIface==nullptr");
    const std::string id = sIfaceID;
    // The same copy is used for the search and for the error text, so the IDs listed there are the
    // ones that were searched.
    const std::vector<std::string> ids = GetInterfaceIDs();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
        std::string text = "interface ID=" + id + " not found in the list of interfaces.\n";
        if (ids.empty()) {
            text += "\t\t\t\t\t  The list of interfaces is empty. No interfaces is connected this machine.";
        } else {
            text += "\t\t\t\t\t  The list of interfaces has the following interface(s):\n";
            for (const std::string& listed : ids) text += "\t\t\t\t\t\t" + listed + "\n";
        }
        return GENTL_RAISE("GenTL::System::OpenInterface", GC_ERR_INVALID_ID, text);
    }
    AdapterHandle* adapter = nullptr;
    GC_ERROR rc = m_pHwInterface ? m_pHwInterface->OpenInterface(id, &adapter) : GC_ERR_NOT_INITIALIZED;
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN("GenTL::System::OpenInterface", rc, ErrorCodeToName(rc));
    std::unique_ptr<InterfaceGev> module = std::make_unique<InterfaceGev>(m_pHwInterface.get(), hParentTL, adapter);
    // An interface that is not kept gives its adapter back to the control channel:
    // destroying the object alone would leave the adapter's socket open.
    auto discard = [&]() {
        // The module goes first, since it was built on the adapter that CloseInterface then takes
        // back.
        module.reset();
        m_pHwInterface->CloseInterface(adapter);
    };
    rc = module->Open();
    if (rc != GC_ERR_SUCCESS) {
        discard();
        return GENTL_CHAIN("GenTL::System::OpenInterface", rc, ErrorCodeToName(rc));
    }
    GenTLHandle* handle = nullptr;
    // The cast gives CreateHandle the same IInterface pointer that SetEnclosingModule gets below;
    // in C++, pointers to different bases of one object may hold different addresses.
    rc = CreateHandle(&handle, static_cast<IInterface*>(module.get()));
    if (rc != GC_ERR_SUCCESS) {
        discard();
        return GENTL_CHAIN("GenTL::System::OpenInterface", rc, ErrorCodeToName(rc));
    }
    // The system's close closes its interfaces: it waits for the calls inside them.
    SetEnclosingModule(static_cast<IInterface*>(module.get()), static_cast<ISystem*>(this));
    *phIface = handle;
    rc = ProtectedDeviceRegistry::Instance().AddInterfaceEntry(id, handle);
    if (rc == GC_ERR_SUCCESS) {
        // Registration is the last step that can fail, so the module leaves the unique_ptr only
        // here. From now on it is reached through its handle, which Close passes to IFClose.
        module.release();
        return GC_ERR_SUCCESS;
    }
    discard();
    // The handle was made before the registration and has to go as well. A failure to delete it is
    // recorded, but the caller still gets the registration error.
    const GC_ERROR d = DeleteHandle(handle);
    if (d != GC_ERR_SUCCESS) GENTL_CHAIN("GenTL::System::OpenInterface", d, ErrorCodeToName(d));
    *phIface = nullptr;
    return GENTL_CHAIN("GenTL::System::OpenInterface", rc, ErrorCodeToName(rc));
}

// The channel is queried before the lock is taken, so a slow search does not hold up readers of
// the list. If it fails, the old list and *pbChanged stay as they were.
GC_ERROR System::UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) {
    if (iTimeout == 0)
        return GENTL_RAISE("GenTL::System::UpdateInterfaceList", GC_ERR_INVALID_PARAMETER, "input iTimeout==0");
    std::vector<std::string> fresh;
    const GC_ERROR rc = m_pHwInterface ? m_pHwInterface->GetInterfaces(fresh) : GC_ERR_NOT_INITIALIZED;
    if (rc != GC_ERR_SUCCESS) {
        GLogger::LogErrorWithCode("GenTL::System::UpdateInterfaceList failed to update interface list", rc);
        return GENTL_CHAIN("GenTL::System::UpdateInterfaceList", rc, ErrorCodeToName(rc));
    }
    std::vector<std::string> old;
    {
        std::lock_guard<std::mutex> lock(m_interfaceIdsLock);
        // The same IDs in another order do not count as a change.
        if (pbChanged) *pbChanged = SamePermutation(fresh, m_interfaceIds) ? 0 : 1;
        // The old list moves into a variable declared outside the locked block, so its strings are
        // freed after the lock is released.
        old = std::exchange(m_interfaceIds, std::move(fresh));
    }
    return GC_ERR_SUCCESS;
}

std::vector<std::string> System::GetInterfaceIDs() const {
    std::lock_guard<std::mutex> lock(m_interfaceIdsLock);
    return m_interfaceIds;
}

GC_ERROR System::GetActionDeviceKey(uint32_t* value) const { return GetAction(m_actionDeviceKey, value); }
GC_ERROR System::SetActionDeviceKey(const uint32_t* value) { return SetAction(m_actionDeviceKey, value); }
GC_ERROR System::GetActionGroupKey(uint32_t* value) const { return GetAction(m_actionGroupKey, value); }
GC_ERROR System::SetActionGroupKey(const uint32_t* value) { return SetAction(m_actionGroupKey, value); }
GC_ERROR System::GetActionGroupMask(uint32_t* value) const { return GetAction(m_actionGroupMask, value); }
GC_ERROR System::SetActionGroupMask(const uint32_t* value) { return SetAction(m_actionGroupMask, value); }
GC_ERROR System::GetActionTargetIP(uint32_t* value) const { return GetAction(m_actionTargetIP, value); }
GC_ERROR System::SetActionTargetIP(const uint32_t* value) { return SetAction(m_actionTargetIP, value); }
GC_ERROR System::GetActionExecuteTime(uint64_t* value) const { return GetAction(m_actionExecuteTime, value); }
GC_ERROR System::SetActionExecuteTime(const uint64_t* value) { return SetAction(m_actionExecuteTime, value); }

GC_ERROR System::GetDriverLogPath(char* buffer, size_t size) const {
    if (!buffer) return StoreBareError(GC_ERR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(m_driverLogPathLock);
    // The terminating zero needs room too: a path of 10 characters takes 11 bytes, and an empty
    // one takes 1.
    if (size < m_driverLogPath.size() + 1) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, m_driverLogPath.c_str(), m_driverLogPath.size() + 1);
    return GC_ERR_SUCCESS;
}

GC_ERROR System::SetDriverLogPath(const char* path) {
    if (!path) return StoreBareError(GC_ERR_INVALID_HANDLE);
    // The scan stops after 260 characters, so a text with no zero within that range is refused
    // instead of being read further. Lengths from 1 to 259 are accepted; as an empty text is
    // refused, a path can be replaced through this method but not cleared.
    const size_t n = strnlen(path, kMaxDriverLogPath);
    if (n == 0 || n == kMaxDriverLogPath) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> lock(m_driverLogPathLock);
    m_driverLogPath.assign(path, n);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
