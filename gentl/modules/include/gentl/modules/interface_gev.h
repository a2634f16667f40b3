#pragma once
// GenTL::InterfaceGev: the interface module for one IPv4 address of the host, over
// the producer's GVCP control channel. It discovers the cameras reachable through
// that address (UpdateDeviceList), answers the MAC address, IPv4 address and subnet
// mask of its adapter, and serves its port URL. It opens discovered devices
// (OpenDevice: a device module from the device-module factory, a handle and a
// registry entry), answers their discovery information without opening them
// (GetDeviceInfo; the access status alone is found by a probe open), forces IP
// configurations and keeps the adapter's unicast discovery list.
//
// Ownership: the control channel belongs to the system module and must outlive the
// interface; the adapter handle is released only by Close (CloseInterface). The
// destructor makes no control-channel call and does not touch the registry. A
// device module that OpenDevice returns belongs, with its handle, to the caller
// (DevClose closes and deletes both); the interface keeps no pointer to it.

#include <cstdint>
#include <mutex>

#include "gentl/modules/interface.h"
#include "gentl/modules/interface_reg.h"

namespace GenTL {

class IHALGev;
struct AdapterHandle;

class InterfaceGev : public Interface {
public:
    // Asks the control channel for the interface ID; when that fails the interface
    // is still built, with ID "Failed to Get InterfaceId".
    InterfaceGev(IHALGev* hal, TL_HANDLE hParentTL, AdapterHandle* adapter);
    ~InterfaceGev() override = default;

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
    // Only an ID of the last device-list update is opened. Every failure undoes
    // what the earlier steps built (HAL device closed, module and handle deleted,
    // reservation dropped) and leaves *phDevice null.
    GC_ERROR OpenDevice(const char* sDeviceID, const DEVICE_ACCESS_FLAGS& iOpenFlag, DEV_HANDLE* phDevice,
                        IF_HANDLE hParentIF) override;
    // mac: the 48-bit address in bits 0 to 47 (higher bits are not sent); ip,
    // subnet and gateway in host byte order.
    GC_ERROR ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) override;
    // Addresses in network byte order in, host byte order out.
    GC_ERROR AddUnicastDiscoveryDevice(uint32_t ip) override;
    GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t ip) override;  // 0xFFFFFFFF: all
    GC_ERROR GetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries) override;

    virtual GC_ERROR GetHALAdapter(AdapterHandle** pHInterface);

protected:
    // The access status by a probe open: 1 with control, 2 read-only; the probed
    // device is closed again and the temporary parent handle freed on every path.
    GC_ERROR ProbeAccessStatus(const char* sDeviceID, int32_t& status);
    // Closes and deletes a device this interface opened inside the call running now
    // (a probe, a failed open), as DevClose does but without taking the closes' lock:
    // a system close holding it waits for this call. Nothing when another thread
    // closes the device already.
    static void CloseOwnDevice(DEV_HANDLE hDevice);

    IHALGev* m_pHwInterface;
    AdapterHandle* m_adapter;
    // Held by the discovery and ForceIP, which both wait for answers on the adapter's
    // one socket: of two at once on one interface the second runs after the first.
    std::mutex m_adapterExchangeLock;
    TL_HANDLE m_parentTL;
    InterfaceRegImpl m_interfaceReg{this};
};

}  // namespace GenTL
