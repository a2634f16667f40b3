#pragma once
// GenTL::LwfImageStream: what the driver-assisted image streams share. The packet
// filter driver reassembles each GVSP block straight into a buffer's memory; no pixel
// passes through the producer. The stream hands its buffers to its receiver, collects
// the completed ones, derives the statistics and flags, and delivers them.
//
// A buffer is split into N parts of equal length, each one block and one driver
// request of its own (N is 1 for stream 0, the number of parts for the multipart
// stream). The buffer is delivered when all N of its parts have completed, whatever
// order they completed in, with its height multiplied by N.
//
// Two threads run while grabbing: the queue thread hands every buffer that reaches
// the input queue to the driver (the start waits until it has handed over those
// queued at the start); the grab thread takes the completions, 50 ms at a time.
//
// Threads: consumer threads call the GenTL operations, one at a time per stream
//          for open, close, announce, start and stop. The statistics, the part
//          counts and the previous block id are the grab thread's alone.
// Ownership: the stream owns its receiver from Open to Close or destruction.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::<Class>::<Operation>():<line>: <text>".

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "gentl/hal/data_stream_gev_connected.h"

namespace GenTL {

// The texts of one stream class.
struct LwfStreamTexts {
    const char* className;  // "<Class>", for Open's texts
    const char* announce;   // qualified operation names, "GenTL::<Class>::AnnounceBuffer" ...
    const char* alloc;
    const char* start;
    const char* stop;
    const char* setup;
    const char* queueFailed;    // the queue thread's line, {0} the code
    const char* grabStarting;   // the grab thread's first debug line, or null
    const char* grabException;  // prefix of an exception's line
    const char* driverLost;     // the grab thread's line when the driver went away
    const char* startRecord;    // written at level 100 on every start of an open stream, or null
};

class LwfImageStream : public DataStreamGevConnected {
public:
    ~LwfImageStream() override;

    // The receiver to use (of the class's receiver type), or null for one of its own.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;

protected:
    LwfImageStream(const LwfStreamTexts& texts, IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                   DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode);
    LwfImageStream(const LwfStreamTexts& texts, const ModuleArgs& args);

    // ---- what differs per receiver type ----
    virtual bool IsOwnReceiverType(IHALGvsp* receiver) const = 0;
    virtual std::unique_ptr<IHALGvsp> MakeReceiver() const = 0;
    // The number of parts of each buffer for the start being made (at least 1).
    virtual uint64_t PartsForStart() const { return 1; }
    virtual GC_ERROR AllocateDriverIoSlots(uint32_t count) = 0;
    virtual GC_ERROR QueueToDriver(BUFFER_HANDLE buffer, uint64_t partLength, uint64_t parts) = 0;
    virtual GC_ERROR NextCompletion(void** buffer, uint32_t* byteCount, uint32_t timeoutMs) = 0;
    // The stream's own receiver saw its driver go away.
    virtual bool DriverLost() const = 0;

    const LwfStreamTexts& m_texts;

private:
    // Every announced buffer of the size of the first, a whole number of parts.
    GC_ERROR CheckPartGeometry(uint64_t bufferSize, uint64_t parts);
    // Hands every input buffer to the driver until the input queue is empty.
    void DrainInputToDriver(uint64_t bufferSize, uint64_t parts);
    void QueueAllBuffersFromInputToLwf(uint64_t bufferSize, uint64_t parts, std::promise<void>* initialPassDone);
    void GrabThreadImageAssembly(uint64_t bufferSize, uint64_t parts);
    // One completed part into the statistics (the underruns the driver counted before
    // it among them); true when the part is incomplete.
    // Whether its buffer is complete is the caller's to decide.
    bool CountPart(Buffer& b, uint64_t payloadPerPacket, uint64_t defaultExpected, uint64_t& previousId);
    void Deliver(BUFFER_HANDLE handle);
    void StopThreads();

    std::thread m_queueThread;
    std::atomic<bool> m_stop{false};
};

}  // namespace GenTL
