/*
 * Declares the interface-level calls: refresh and list the devices, ask about one by its ID, open
 * it, and manage addresses used in discovery. It sits between TLSystem, whose TLOpenInterface
 * yields the handle held here, and TLDevice, which wraps the handle that IFOpenDevice writes.
 */
#pragma once
// Pellix::TLInterface: one opened interface module (see TLBase for the rules). The
// last four operations forward to the producer's GenTL:: extensions.

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class TLInterface : public TLBase {
public:
    explicit TLInterface(void* handle = nullptr) : TLBase(handle) {}
    ~TLInterface() override;

    virtual GenTL::GC_ERROR IFClose();
    // Call this before the listing calls below; they report the list as of the last update.
    virtual GenTL::GC_ERROR IFUpdateDeviceList(GenTL::bool8_t* pbChanged, uint64_t iTimeout);
    virtual GenTL::GC_ERROR IFGetInfo(GenTL::INTERFACE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                      size_t* piSize);
    virtual GenTL::GC_ERROR IFGetNumDevices(uint32_t* piNumDevices);
    virtual GenTL::GC_ERROR IFGetDeviceID(uint32_t iIndex, char* sIDeviceID, size_t* piSize);
    // Works by ID on a device that need not be open, so details can be read before choosing one to
    // open.
    virtual GenTL::GC_ERROR IFGetDeviceInfo(const char* sDeviceID, GenTL::DEVICE_INFO_CMD iInfoCmd,
                                            GenTL::INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    virtual GenTL::GC_ERROR IFOpenDevice(const char* sDeviceID, GenTL::DEVICE_ACCESS_FLAGS iOpenFlag,
                                         GenTL::DEV_HANDLE* phDevice);
    virtual GenTL::GC_ERROR IFForceIp(uint64_t mac, uint32_t ip, uint32_t subnet, uint32_t gateway);
    virtual GenTL::GC_ERROR IFAddUnicastDiscoveryDevice(uint32_t ip);
    virtual GenTL::GC_ERROR IFRemoveUnicastDiscoveryDevice(uint32_t ip);
    virtual GenTL::GC_ERROR IFGetUnicastDiscoveryDevices(uint32_t* pEntries, uint32_t* pNumEntries);
};

}  // namespace Pellix
