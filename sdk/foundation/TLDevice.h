/*
 * Adds the device-level calls to the port and event calls of TLBase, as the step between an
 * interface, whose IFOpenDevice yields the device handle, and the data streams opened from it.
 */
#pragma once
// Pellix::TLDevice: one opened device module (see TLBase for the rules). The last
// operation forwards to the producer's GenTL::DevSendActionCommand.

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class TLDevice : public TLBase {
public:
    explicit TLDevice(void* handle = nullptr) : TLBase(handle) {}
    ~TLDevice() override;

    virtual GenTL::GC_ERROR DevClose();
    virtual GenTL::GC_ERROR DevGetInfo(GenTL::DEVICE_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                       size_t* piSize);
    // The handle written here is the remote device's port, so camera registers are reached through
    // a wrapper around that handle, not through this object's GCReadPort.
    virtual GenTL::GC_ERROR DevGetPort(GenTL::PORT_HANDLE* phRemoteDevice);
    virtual GenTL::GC_ERROR DevGetNumDataStreams(uint32_t* piNumDataStreams);
    virtual GenTL::GC_ERROR DevGetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize);
    virtual GenTL::GC_ERROR DevOpenDataStream(const char* sDataStreamID, GenTL::DS_HANDLE* phDataStream);
    virtual GenTL::GC_ERROR DevSendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                                 uint64_t scheduledTime);
};

}  // namespace Pellix
