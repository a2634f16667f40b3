#pragma once
// GenTL::IHALGvsp: the stream-channel HAL through which a data-stream engine
// programs a camera's GVSP stream channel and receives from it; GenTL::IHALGvspUDP
// adds the receive calls of a UDP grab thread and the leader signal;
// GenTL::IHALGvspUDPEvs, the event-sensor channel, adds the camera's maximum GVSP
// block size.
//
// Calling order: ConfigureExtendedId, then Start (consumer thread); during
// acquisition Receive/GetNextResult and SignalLeader (grab thread),
// WaitForNextLeader/ResetWaitForNextLeader (any consumer thread); at stop
// SignalLeader, then Stop.
// The slot order of the virtual operations is part of the interface.

#include <cstdint>

#include "gentl/api/gc_error.h"
#include "gentl/hal/stream_start_config.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

class IHALGvsp {
public:
    virtual ~IHALGvsp() = default;
    virtual GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) = 0;
    // packetSize is not used by every transport.
    virtual GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t packetSize, uint32_t deviceAccessMode) = 0;
    // legacyRequested: the acquisition was started with ACQ_START_FLAGS_GVSP_LEGACY_ID.
    virtual GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested,
                                         bool& extendedId) = 0;
    // Timeout in ms; all ones waits without limit.
    virtual GC_ERROR WaitForNextLeader(uint64_t timeoutMs) = 0;
    virtual GC_ERROR ResetWaitForNextLeader() = 0;
};

class IHALGvspUDP : public IHALGvsp {
public:
    virtual GC_ERROR Receive(void* first, uint32_t firstLength, int32_t* firstCount, void* second,
                             uint32_t secondLength, int32_t* secondCount, uint32_t timeoutMs) = 0;
    virtual GC_ERROR GetNextResult(void* buffer, uint32_t length, int32_t* count, uint32_t timeoutMs) = 0;
    virtual GC_ERROR SignalLeader() = 0;
};

class IHALGvspUDPEvs : public IHALGvspUDP {
public:
    // The stream channel's maximum block size in bytes (high register << 32 | low).
    virtual GC_ERROR GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t& maxBlockSize) = 0;
};

}  // namespace GenTL
