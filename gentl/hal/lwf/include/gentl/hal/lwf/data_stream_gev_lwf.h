#pragma once
// GenTL::DataStreamGevLwf: the GigE Vision data stream whose blocks the packet
// filter driver reassembles straight into the consumer's buffers (stream slot 0 of
// a device whose interface has the driver). No pixel passes through the producer:
// the stream hands buffers to its receiver (GenTL::IHALGvspUDPLwf), collects the
// completed ones, derives the statistics and flags, and delivers them.
//
// Two threads run while grabbing: the queue thread hands every buffer that reaches
// the input queue to the driver (the start waits until it has handed over those
// queued at the start); the grab thread takes the completions, 50 ms at a time.
//
// Threads: consumer threads call the GenTL operations, one at a time per stream
//          for open, close, announce, start and stop. The statistics are written by
//          the grab thread alone.
// Ownership: the stream owns its receiver from Open to Close or destruction.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::DataStreamGevLwf::<Operation>():<line>: <text>".

#include <atomic>
#include <cstdint>
#include <string>
#include <future>
#include <thread>

#include "gentl/hal/data_stream_gev_connected.h"
#include "gentl/hal/lwf/ihal_gvsp_udp_lwf.h"

namespace GenTL {

class DataStreamGevLwf : public DataStreamGevConnected {
public:
    DataStreamGevLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                     uint32_t index, uint32_t accessMode);
    explicit DataStreamGevLwf(const ModuleArgs& args);
    ~DataStreamGevLwf() override;

    // The receiver to use (a IHALGvspUDPLwf), or null for a HALGvspUDPLwf of its own.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;

private:
    IHALGvspUDPLwf* Receiver() const;
    // Hands every input buffer to the driver until the input queue is empty.
    void DrainInputToDriver();
    void QueueAllBuffersFromInputToLwf(std::promise<void>* initialPassDone);
    void GrabThreadImageAssembly();
    // One completion into the statistics and the output queue.
    void Complete(BUFFER_HANDLE handle, uint64_t payloadPerPacket, uint64_t defaultExpected, uint64_t& previousId);
    void StopThreads();
    // The stream's own receiver saw its driver go away.
    bool DriverLost() const;

    std::thread m_queueThread;
    std::atomic<bool> m_stop{false};
    uint64_t m_resendWindow = 0;
    double m_frameRate = 0.0;
    std::string m_serialNumber;
    std::string m_firmwareVersion;
};

// Installs DataStreamGevLwf as the maker of the device's stream slot 0 with the
// driver (the producer does it when loaded; tests that link the component call it).
void RegisterDataStreamGevLwf();

}  // namespace GenTL
