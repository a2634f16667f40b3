#pragma once
// GenTL::IHALGvsp: the stream-channel HAL through which a data-stream engine
// programs a camera's GVSP stream channel and receives from it; GenTL::IHALGvspUDP
// adds the receive calls of a UDP grab thread and the leader signal.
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
struct SocketDatagram;
struct BatchPlacement;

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
    // Several datagrams per call where the receiver can (see
    // OverlappedSocket::ReceiveBatch); GC_ERR_NOT_IMPLEMENTED sends the caller back
    // to GetNextResult.
    virtual GC_ERROR ReceiveBatch(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count,
                                  const BatchPlacement* placement) {
        (void)length, (void)timeoutMs, (void)datagrams, (void)count, (void)placement;
        return GC_ERR_NOT_IMPLEMENTED;
    }
};

}  // namespace GenTL
