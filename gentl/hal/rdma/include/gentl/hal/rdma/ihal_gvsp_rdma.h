#pragma once
// GenTL::IHALGvspRDMA: the stream-channel HAL of the RDMA data stream, with the
// record types it hands out. A camera sends each part of a block (GVSP leader,
// payload, trailer; or GenDC descriptor and payload) as one RDMA Send into the next
// receive the host posted; the host grants a credit (a 4-byte upstream message) for
// each receive it makes available again.
//
// The slot order of the virtual operations is part of the interface: the first six
// are those of IHALGvsp.

#include <cstdint>
#include <memory>

#include "gentl/hal/ihal_gvsp.h"
#include "platform/network_direct.h"

namespace GenTL {

// How blocks arrive on the connection (decided once per HAL).
enum RdmaStreamMode : uint32_t {
    STREAM_MODE_GENDC = 0,    // GenDC descriptor, payload; one credit a block
    STREAM_MODE_GVSP = 1,     // GVSP leader, payload, trailer; a credit a receive
    STREAM_MODE_UNKNOWN = 2,  // not probed yet
};

// The kind of region a completed receive names.
enum class RdmaBufferType : uint32_t {
    BUFFER_TYPE_LEADER = 0,
    BUFFER_TYPE_DESCRIPTOR = 1,
    BUFFER_TYPE_PAYLOAD = 2,
    BUFFER_TYPE_TRAILER = 3,
    BUFFER_TYPE_UPSTREAM_MSG = 4,
};

// One registered memory region.
struct RdmaBuffer {
    RdmaBufferType type = RdmaBufferType::BUFFER_TYPE_PAYLOAD;
    void* bufferHandle = nullptr;  // the GenTL buffer; null for credit records
    uint8_t* region = nullptr;
    uint32_t length = 0;
    uint32_t bytesReceived = 0;  // of the region's last receive completion
    std::unique_ptr<tavric::platform::NdMemoryRegion> memoryRegion;
    std::unique_ptr<uint8_t[]> allocation;  // the HAL's own regions (all but the payload)
};

class IHALGvspRDMA : public IHALGvsp {
public:
    virtual GC_ERROR RegisterMemoryBuffer(void* bufferHandle, uint32_t bufferIndex) = 0;
    virtual GC_ERROR GetNextRdmaBuffer(void** bufferHandle, uint8_t** region, uint32_t* bytesReceived, uint32_t* type,
                                       int64_t timeoutMs) = 0;
    virtual GC_ERROR QueueRdmaBuffer(void* bufferHandle) = 0;
    virtual GC_ERROR StartWorkerThread() = 0;
    virtual GC_ERROR FireDisconnect() = 0;
    virtual GC_ERROR ValidateQPDepthSettings(DeviceHandle* device, uint64_t& bufferCount) = 0;
    virtual void RdmaCleanup() = 0;
    virtual GC_ERROR GetStreamMode(IHALGev* hal, DeviceHandle* device, uint32_t& mode) = 0;
    virtual GC_ERROR SetGenDCMode() = 0;
    virtual GC_ERROR Init(const tavric::platform::Ipv4Endpoint& local) = 0;
    virtual GC_ERROR CreateCQ(uint32_t depth) = 0;
    virtual GC_ERROR CreateConnector() = 0;
    virtual GC_ERROR CreateQueuePair(uint32_t depth, uint32_t sgeCount, uint32_t inlineSize) = 0;
    virtual GC_ERROR DeRegisterAllMemory() = 0;
    virtual GC_ERROR StartCQPollingThread() = 0;
    virtual void CQPollingThread() = 0;
    virtual GC_ERROR Connect(const tavric::platform::Ipv4Endpoint& local, const tavric::platform::Ipv4Endpoint& device,
                             uint32_t& key) = 0;
    virtual GC_ERROR CompleteConnect() = 0;
    virtual GC_ERROR StartDisconnectThread() = 0;
    virtual void DisconnectThread() = 0;
    virtual void WorkerThread() = 0;
};

}  // namespace GenTL
