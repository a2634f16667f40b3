#pragma once
// GenTL::DataStreamGevTCPLwf: the data stream that would receive GVSP over TCP
// through the packet filter driver (stream slot 1 of a device whose interface has
// the driver). Its receiver (GenTL::IHALGvspTCPLwf) sets the camera up for TCP and
// hands the connection and each queued buffer to the driver. TavricLwf implements
// no TCP request, so a start fails with -1001 and leaves the stream open and not
// grabbing; nothing falls back to a socket.
//
// A buffer the stream allocates has 60 bytes of room in front of its data (the TCP
// block header); its data pointer is past them and its recorded size includes them.
// Buffers of the consumer's memory have none. BUFFER_INFO_SIZE of a buffer holding
// an image reads its recorded size less 60.
//
// Threads: consumer threads call the GenTL operations; while grabbing one grab
//          thread queues the input buffers to the driver and takes the completions,
//          50 ms at a time; it alone writes the statistics.
// Ownership: the stream owns its receiver from Open to Close or destruction.
// Failures: GC_ERROR codes stored for the calling thread; the start's checks with
//          their standard texts, the others "GenTL::DataStreamGevTCPLwf::<Op>():<line>: <text>".

#include <cstdint>

#include "gentl/hal/data_stream_gev_connected.h"

namespace GenTL {

class IHALGvspTCPLwf;

class DataStreamGevTCPLwf : public DataStreamGevConnected {
public:
    DataStreamGevTCPLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                        uint32_t index, uint32_t accessMode);
    explicit DataStreamGevTCPLwf(const ModuleArgs& args);
    ~DataStreamGevTCPLwf() override;

    // A given receiver must be a GenTL::IHALGvspTCPLwf (-1009 otherwise, the stream
    // stays closed and the caller keeps it).
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    // Allocates iSize + 60 bytes; -1009 when that does not fit the size type.
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;

private:
    IHALGvspTCPLwf* Receiver() const;
    // Hands every input buffer to the driver until the input queue is empty.
    void QueueAllBuffersFromInputToLwf();
    void GrabThreadImageAssembly();
};

// Installs DataStreamGevTCPLwf as the maker of the device's stream slot 1 with the
// driver (the producer does it when loaded; tests that link the component call it).
void RegisterDataStreamGevTCPLwf();

}  // namespace GenTL
