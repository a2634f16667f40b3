#pragma once
// The interfaces of the driver-assisted UDP receivers: the stream-channel HAL of
// IHALGvsp, then the exchange with the packet filter driver. The slot order of the
// virtual operations is part of the interface.
//
// Calling order per acquisition: Start (which sets the camera up and then calls
// StartLwfDriver), AllocateDriverIoSlots, then QueueImageBufferInLwfDriver (queue
// thread) and GetNextImageFromLwf (grab thread), WaitForNextLeader and
// ResetWaitForNextLeader on any consumer thread; after the stream's threads have
// ended, Stop (which calls StopLwfDriver).

#include <cstdint>

#include "gentl/hal/ihal_gvsp.h"

namespace GenTL {

struct LwfChannelState;

// The error a consumer's new-buffer wait stores when the driver went away mid-stream.
inline constexpr const char* kLwfDriverLostError = "WaitOnNewBuffer ended: filter driver lost.";

class IHALGvspUDPLwf : public IHALGvsp {
public:
    // Takes one completion within timeoutMs: 0 with *buffer (a buffer handle) and its
    // information filled, -1011 on time-out, -1012 for a cancelled request (sent
    // again), -1010 otherwise. The outputs are written only on success.
    virtual GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) = 0;
    virtual GC_ERROR AllocateDriverIoSlots(uint32_t count) = 0;
    // Slot i serves the buffer numbered i.
    virtual GC_ERROR QueueImageBufferInLwfDriver(void* buffer) = 0;
    virtual GC_ERROR StartLwfDriver(LwfChannelState& state, uint16_t hostStreamPort, uint32_t deviceIp,
                                    uint64_t adapterMac, uint64_t deviceMac, uint32_t hostIp, uint16_t hostControlPort,
                                    uint16_t deviceControlPort, const StreamStartConfig& config) = 0;
    virtual GC_ERROR StopLwfDriver(LwfChannelState& state) = 0;
};

class IHALGvspUDPMultipartLwf : public IHALGvsp {
public:
    virtual GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) = 0;
    virtual GC_ERROR AllocateDriverIoSlots(uint32_t count) = 0;
    // Part j of the buffer numbered i goes to slot i * partCount + j, at j * partStride.
    virtual GC_ERROR QueueImageBufferInLwfDriver(void* buffer, uint64_t partStride, uint64_t partCount) = 0;
    virtual GC_ERROR StartLwfDriver(LwfChannelState& state, uint16_t hostStreamPort, uint32_t deviceIp,
                                    uint64_t adapterMac, uint64_t deviceMac, uint32_t hostIp, uint16_t hostControlPort,
                                    uint16_t deviceControlPort, const StreamStartConfig& config) = 0;
    virtual GC_ERROR StopLwfDriver(LwfChannelState& state) = 0;
};

class IHALGvspUDPEvsLwf : public IHALGvspUDPLwf {
public:
    // The camera's maximum block size (registers 0x0D34 and 0x0D38).
    virtual GC_ERROR GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t* value) = 0;
};

}  // namespace GenTL
