#pragma once
// GenTL::IInterface: the interface module behind every IF_HANDLE; the IF functions
// of the C interface reach an interface only through it. After the IBaseModule
// operations come, in this order, the interface's own. Every operation returns a
// GC_ERROR code and leaves its own error for the calling thread when it fails.
//
// Open is called once by the system module right after construction; Close closes
// the interface in the control channel and removes it from the registry of open
// modules. OpenDevice receives the consumer's access flag and the interface's own
// handle, which becomes the new device's parent.

#include <cstddef>
#include <cstdint>

#include "gentl/modules/ibase_module.h"

namespace GenTL {

class IInterface : public IBaseModule {
public:
    virtual GC_ERROR Open() = 0;
    virtual GC_ERROR Close() = 0;
    virtual GC_ERROR UpdateDeviceList(bool8_t* pbChanged, uint64_t iTimeout) = 0;
    virtual GC_ERROR GetInfo(INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetParentTL(TL_HANDLE* phSystem) = 0;
    virtual GC_ERROR GetNumDevices(uint32_t* piNumDevices) = 0;
    virtual GC_ERROR GetDeviceID(uint32_t iIndex, char* sDeviceID, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceInfo(const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR OpenDevice(const char* sDeviceID, const DEVICE_ACCESS_FLAGS& iOpenFlag, DEV_HANDLE* phDevice,
                                IF_HANDLE hParentIF) = 0;
    virtual GC_ERROR ForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway) = 0;
    virtual GC_ERROR AddUnicastDiscoveryDevice(uint32_t ip) = 0;
    virtual GC_ERROR RemoveUnicastDiscoveryDevice(uint32_t ip) = 0;
    virtual GC_ERROR GetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries) = 0;
};

}  // namespace GenTL
