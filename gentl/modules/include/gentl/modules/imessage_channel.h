#pragma once
// GenTL::IMessageChannel: a device's message channel, the producer's internal module
// that carries the camera's event packets to the remote-device event. It has no
// GenTL handle of its own; the device drives it. After the IBaseModule operations
// come, in this order, the channel's own. Every operation returns a GC_ERROR code
// and leaves its own error for the calling thread when it fails.
//
// Open takes the receive engine to use, or null for the channel to make its own,
// and whether the channel listens on a multicast group.

#include <cstddef>
#include <cstdint>

#include "gentl/modules/ibase_module.h"

namespace GenTL {

class IHALGvmc;

class IMessageChannel : public IBaseModule {
public:
    virtual GC_ERROR Open(IHALGvmc* pReceiver, bool multicast) = 0;
    virtual GC_ERROR Close() = 0;
    virtual GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) = 0;
    virtual GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppPrivate) = 0;
    virtual GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
    virtual GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                   void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR StartListening() = 0;
    virtual GC_ERROR StopListening() = 0;
    virtual GC_ERROR Flush() = 0;
    virtual bool IsOpen() = 0;
    virtual GC_ERROR GetInfo(int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
};

}  // namespace GenTL
