#pragma once
// The driver-assisted UDP receivers: GenTL::HALGvspUDPLwf (plain stream),
// GenTL::HALGvspUDPMultipartLwf (one image striped over consecutive blocks, one
// request per stripe) and GenTL::HALGvspUDPEvsLwf (event-based sensors). Start sets
// the camera's first stream channel up and then the packet filter driver's stream,
// which receives and assembles the camera's packets into the buffers they queue;
// the receivers turn each completion into the buffer's information.
//
// Threads and calling order: see ihal_gvsp_udp_lwf.h and lwf_channel_state.h.
// Ownership: each owns its connection to the driver and closes it when destroyed
//            (the owner stops the stream first).
// Failures: GC_ERROR codes; the driver set-up only logs, Start, the queue and the
//           block-size read store their texts for the thread.

#include "gentl/hal/lwf/ihal_gvsp_udp_lwf.h"
#include "gentl/hal/lwf/lwf_channel_state.h"

namespace GenTL {

struct LwfReceiverTexts;

// What the three receivers share; each names its texts.
template <typename Interface>
class LwfReceiver : public Interface {
public:
    ~LwfReceiver() override;
    LwfReceiver(const LwfReceiver&) = delete;
    LwfReceiver& operator=(const LwfReceiver&) = delete;

    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) override;
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t packetSize, uint32_t deviceAccessMode) override;
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR AllocateDriverIoSlots(uint32_t count) override;
    GC_ERROR StartLwfDriver(LwfChannelState& state, uint16_t hostStreamPort, uint32_t deviceIp, uint64_t adapterMac,
                            uint64_t deviceMac, uint32_t hostIp, uint16_t hostControlPort, uint16_t deviceControlPort,
                            const StreamStartConfig& config) override;
    GC_ERROR StopLwfDriver(LwfChannelState& state) override;

    LwfChannelState& State() { return state_; }

protected:
    explicit LwfReceiver(const LwfReceiverTexts& texts);

    const LwfReceiverTexts& texts_;
    LwfChannelState state_;
    LwfRegisterCache cache_;
};

class HALGvspUDPLwf : public LwfReceiver<IHALGvspUDPLwf> {
public:
    HALGvspUDPLwf();
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override;
};

class HALGvspUDPMultipartLwf : public LwfReceiver<IHALGvspUDPMultipartLwf> {
public:
    HALGvspUDPMultipartLwf();
    // Also switches a camera that offers both kinds of block id to 64-bit ids.
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer, uint64_t partStride, uint64_t partCount) override;
};

class HALGvspUDPEvsLwf : public LwfReceiver<IHALGvspUDPEvsLwf> {
public:
    HALGvspUDPEvsLwf();
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR GetNextImageFromLwf(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) override;
    GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override;
    GC_ERROR GetMaxBlockSize(IHALGev* hal, DeviceHandle* device, uint64_t* value) override;
};

extern template class LwfReceiver<IHALGvspUDPLwf>;
extern template class LwfReceiver<IHALGvspUDPMultipartLwf>;
extern template class LwfReceiver<IHALGvspUDPEvsLwf>;

}  // namespace GenTL
