#pragma once
// GenTL::DataStreamGevRDMA: the device's stream 2, for cameras that stream over an
// RDMA connection. The camera writes every block straight into the consumer's
// buffer; this stream only reads the small regions beside it:
//
//   GVSP mode   a GVSP leader (extended-id form), the payload, a GVSP trailer
//   GenDC mode  a GenDC container descriptor (little-endian), the payload
//
// The mode is settled at Open (the device's stream-protocol selection, else the
// HAL's probe) and kept for the life of the HAL. At StartAcquisition the queue
// depths follow the announced buffers (3 or 2 receives per buffer, twice that in
// the completion queue), the HAL connects, every announced buffer is registered
// with the adapter and the queued ones are posted; a receive thread turns the
// HAL's completed receives into delivered buffers.
//
// Regions are read only within the bytes they received: a leader, trailer or
// descriptor too short for the fields its payload type or component count names is
// logged and not read. A block whose trailer cannot be read is delivered flagged
// incomplete.
//
// Threads: consumer threads call in at any time; the receive thread is the only
//          reader of completed receives. StopAcquisition and the destructor
//          interrupt and join it (it notices within one 50 ms wait).
// Ownership: the stream owns its engine HAL (DataStreamGevConnected) from Open to
//          Close; the HAL owns the regions the receive thread reads, which stay
//          valid until the HAL's Stop or its destruction.
// Failures: GC_ERROR codes with the texts stored for the calling thread; receive
//          thread failures are logged and the thread goes on.

#include <atomic>
#include <cstdint>

#include "gentl/hal/data_stream_gev_connected.h"

namespace GenTL {

class Buffer;
class IHALGvspRDMA;

// The GenDC descriptor sizes a camera may give (the fields read end at 172 bytes
// for one component, 304 for two).
inline constexpr uint32_t kGenDcDescriptorMinSize = 172;
inline constexpr uint32_t kGenDcDescriptorMaxSize = 65536;

class DataStreamGevRDMA : public DataStreamGevConnected {
public:
    DataStreamGevRDMA(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                      uint32_t index, uint32_t accessMode);
    explicit DataStreamGevRDMA(const ModuleArgs& args);
    ~DataStreamGevRDMA() override;

    // A given HAL must be a GenTL::IHALGvspRDMA (-1009 otherwise, the stream stays
    // closed and the caller keeps it); the stream owns it from then on.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    // STREAM_INFO_PAYLOAD_SIZE in GenDC mode from the camera's descriptor; 1012 and
    // 1013 the queue depths (UINT32).
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR SetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;

    // The payload size the camera's GenDC descriptor gives: the image data size of
    // one component, image plus chunk data of two; -1009 for any other count or a
    // descriptor size out of range. Never cached.
    GC_ERROR GetGenDCPayloadSize(uint64_t& size);

private:
    void GrabThread();
    // Hands every buffer of the input queue to the HAL; failures are logged with
    // `failure` and the loop goes on.
    void QueueRdmaBuffers(const char* failure);
    // A stored -1009 when d is no size a camera may give.
    static GC_ERROR CheckDescriptorSize(const char* function, uint32_t d);
    IHALGvspRDMA* EngineHal() const;

    // This camera's extended bootstrap address B (0x0D3C) and the descriptor-size
    // register B + 4, 0 until read once.
    std::atomic<uint32_t> m_extendedBootstrap{0};
};

// Installs the RDMA stream as the maker of its class in the device's module factory.
void RegisterRdmaStreamClass();

}  // namespace GenTL
