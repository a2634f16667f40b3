#pragma once
// GenTL::System: the transport-layer module behind the TL handle. It owns the
// producer's one GVCP control channel, keeps the list of the host's interface IDs
// (refreshed by UpdateInterfaceList), answers the TL information and the basic
// facts of a listed interface, and opens interface modules (GenTL::InterfaceGev),
// giving each a handle and a registry entry. Close closes every interface and
// device the registry lists (through IFClose and DevClose), then the channel.
//
// Ownership: the control channel is made by Open through the channel factory and
// destroyed by Close or a failed Open, never by the destructor; every interface and
// device opened through this system keeps a plain pointer to it.
// Threads: the interface ID list is replaced whole under its own small lock and
// read as a copy; the action values are atomic.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/modules/base_module.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/isystem.h"
#include "gentl/modules/system_reg.h"
#include "platform/host_adapters.h"

namespace GenTL {

class IHALGev;

class System : public ISystem, public BaseModule {
public:
    // Makes the control channel; the default makes a GenTL::HALGev over the host's
    // adapters.
    using ChannelFactory = std::function<std::unique_ptr<IHALGev>()>;
    // Replaces the factory every later Open uses; an empty one restores the
    // default. Returns the factory it replaced.
    static ChannelFactory SetChannelFactory(ChannelFactory factory);

    // fileName and pathName are what TL_INFO_NAME and TL_INFO_PATHNAME answer.
    explicit System(std::string fileName = std::string(), std::string pathName = std::string());
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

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
    GC_ERROR GetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetNumInterfaces(uint32_t* piNumIfaces) override;
    GC_ERROR GetInterfaceID(uint32_t iIndex, char* sIfaceID, size_t* piSize) override;
    GC_ERROR GetInterfaceInfo(const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                              size_t* piSize) override;
    GC_ERROR OpenInterface(const char* sIfaceID, TL_HANDLE hParentTL, IF_HANDLE* phIface) override;
    GC_ERROR UpdateInterfaceList(bool8_t* pbChanged, uint64_t iTimeout) override;

    // Action parameters: a null pointer stores the bare -1006.
    GC_ERROR GetActionDeviceKey(uint32_t* value) const;
    GC_ERROR SetActionDeviceKey(const uint32_t* value);
    GC_ERROR GetActionGroupKey(uint32_t* value) const;
    GC_ERROR SetActionGroupKey(const uint32_t* value);
    GC_ERROR GetActionGroupMask(uint32_t* value) const;
    GC_ERROR SetActionGroupMask(const uint32_t* value);
    GC_ERROR GetActionTargetIP(uint32_t* value) const;
    GC_ERROR SetActionTargetIP(const uint32_t* value);
    GC_ERROR GetActionExecuteTime(uint64_t* value) const;
    GC_ERROR SetActionExecuteTime(const uint64_t* value);

    // The filter driver's log dump path (1 to 259 characters).
    GC_ERROR GetDriverLogPath(char* buffer, size_t size) const;
    GC_ERROR SetDriverLogPath(const char* path);

    // Sends one GVCP ACTION_CMD (request id 0xFFFF, acknowledge requested, the
    // action time only when executeTime is not 0) to targetIp port 3956 from every
    // IPv4 address of the host but loopback, on a short-lived socket per address,
    // and waits for no acknowledge. targetIp is in host byte order; 255.255.255.255 broadcasts.
    // 0 when every address sent (or the host has none) or when at least one did;
    // the bare -1001 when the addresses cannot be listed, a socket cannot be opened
    // or bound (the earlier datagrams stay sent), or no datagram went out at all.
    // Every failure is logged with the system's error number. Any thread.
    static GC_ERROR SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint32_t targetIp,
                                      uint64_t executeTime);
    // Where SendActionCommand takes the host's addresses from (tests put a fixed
    // list here); an empty source restores the system's own list. Returns the one
    // replaced.
    static tavric::platform::HostAdapterSource SetActionCommandAdapterSource(
        tavric::platform::HostAdapterSource source);

    // Requests to the packet filter driver's control device "\\.\Global\TavricLWF",
    // each opening the device for one request and closing it again. A missing
    // driver makes the log requests fail with -1003 and the version and level
    // requests answer a fallback. Failures store their own texts; see the sources.
    // Writes the driver's log to the driver log path (made absolute; its missing
    // folders are created first).
    GC_ERROR WriteDriverLogToFile();
    static GC_ERROR ClearDriverLog();
    // The version text with its NUL into buffer (capacity size); never beyond size:
    // an answer that does not fit gives -1016 and writes nothing.
    static GC_ERROR GetDriverVersion(void* buffer, size_t size);
    // level: 4 bytes, any alignment.
    static GC_ERROR GetDriverLogLevel(void* level);
    static GC_ERROR SetLwfDriverLogLevel(const void* level);

    // A copy of the current interface ID list.
    std::vector<std::string> GetInterfaceIDs() const;
    IHALGev* GetControlChannel() const { return m_pHwInterface.get(); }

private:
    bool FindInterface(const char* sIfaceID) const;

    std::unique_ptr<IHALGev> m_pHwInterface;
    InfoUtility m_infoUtility;
    mutable std::mutex m_interfaceIdsLock;
    std::vector<std::string> m_interfaceIds;  // guarded by m_interfaceIdsLock
    SystemRegImpl m_registerMap{this};
    const std::string m_fileName;
    const std::string m_pathName;
    std::atomic<uint32_t> m_actionDeviceKey{0};
    std::atomic<uint32_t> m_actionGroupKey{0};
    std::atomic<uint32_t> m_actionGroupMask{0};
    std::atomic<uint32_t> m_actionTargetIP{0};
    std::atomic<uint64_t> m_actionExecuteTime{0};
    mutable std::mutex m_driverLogPathLock;
    std::string m_driverLogPath = "tavriclwf.log";  // guarded by m_driverLogPathLock
};

}  // namespace GenTL
