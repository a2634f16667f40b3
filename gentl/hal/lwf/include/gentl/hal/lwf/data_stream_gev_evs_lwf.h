#pragma once
// GenTL::DataStreamGevEvsLwf: the event-sensor data stream (device stream 3) when the
// packet filter driver runs on the camera's interface. The driver reassembles each
// GVSP block of EVT 3.0 words in place into a buffer the stream queued to it
// (through GenTL::IHALGvspUDPEvsLwf); StreamEvsOutputFormat chooses what the
// consumer receives: CD frames (0), x/y/t/p records (1), the camera's blocks as
// they are (2, RawFrameEncoded) or decoded event records (3).
//
// Two families of buffers: the consumer's image buffers (the stream's state
// machine) and internal event buffers (a second machine). Each decoding start cuts
// one shared-memory pool of StreamEvsEventBufferPoolSize MiB into slices of the
// camera's maximum block size, so that the driver writes every block straight into
// its slice. The driver feeder hands every queued event buffer to the driver; the
// block thread takes the completions, gives an incomplete block back undecoded and
// pushes a complete one onto the event-block queue, from which the decoder thread
// (gentl/evs) takes it, decodes it into image buffers and gives it back with
// QueueEvsBuffer. RawFrameEncoded has no event buffers and no decoder: the feeder
// hands the consumer's buffers to the driver and the block thread delivers them.
//
// Threads of one acquisition, all started by StartAcquisition and ended by
// StopAcquisition (or the destructor of a grabbing stream): the driver feeder
// (std::thread, ends on its stop flag within 50 ms), the block thread (m_grabThread)
// and, while decoding, the decoder thread (both boost::threads, ended by
// interruption). Started feeder first (the start waits on the barrier until the
// feeder has handed the driver every buffer queued then), then block thread, then
// decoder; joined block, decoder, feeder, and only then the receiver stops. The
// trigger queue lives from a decoding start to the next stop; a reader inside
// PopTriggerEvent keeps its share and is woken (-1012) when the stop closes it.
// Consumer threads call the GenTL operations; open, close, announce, start and stop
// one at a time per stream. The statistics are written by the block thread alone.
//
// Ownership: the stream owns its receiver from Open to Close or destruction, and the
// pool, its handle table and the trigger queue from a start to the next stop.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::DataStreamGevEvsLwf::<Operation>():<line>: <text>".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/barrier.hpp>

#include "gentl/evs/evs_event_block_queue.h"
#include "gentl/evs/rolling_statistics.h"
#include "gentl/hal/data_stream_gev_evs.h"
#include "gentl/hal/lwf/ihal_gvsp_udp_lwf.h"

namespace GenTL {

class Buffer;

class DataStreamGevEvsLwf : public DataStreamGevEvs {
public:
    DataStreamGevEvsLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                        uint32_t index, uint32_t accessMode);
    explicit DataStreamGevEvsLwf(const ModuleArgs& args);
    ~DataStreamGevEvsLwf() override;

    // The receiver to use (an IHALGvspUDPEvsLwf, owned from here on), or null for a
    // HALGvspUDPEvsLwf of its own.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR Close() override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;

    EvsEventBlockQueue& EventBlocks() { return m_eventBlocks; }

private:
    IHALGvspUDPEvsLwf* Receiver() const { return m_receiver; }
    // The stream's lines go where its decoder threads write.
    void LogLine(int32_t level, const std::string& message) override;

    // The four threads of the driver side (their bodies in evs_lwf_threads.cpp).
    bool QueueAllBuffersFromEvsInputToLwf();
    bool QueueAllBuffersFromInputToLwf();
    void GrabThreadImageAssemblyEvsDecode();
    void GrabThreadImageAssembly();
    // The decoder threads, one per decoding format.
    void EvsDecoderThread();
    void EvsRawDecodedXYTPThread();
    void EvsRawDecodedThread();

    // A feeder's body over the machine whose buffers it hands to the driver.
    bool Feed(BufferStateMachine& machine, const char* name, int32_t priorityReportLevel);
    // What both block threads do with one completion before their own part (the
    // caller holds its info lock): the underruns the driver counted before it, the
    // rolling statistics and the payload type.
    void AccountBlock(Buffer& buffer, RollingStatistics& statistics);
    // The loss counters' shared rule (CountFinishedBlock) for a finished block.
    void CountFinished(uint64_t blockId, uint64_t missing, uint64_t received);
    // A block thread's loop: completions taken 50 ms at a time and handed to handle
    // until the stop interrupts it. One that can no longer take completions while
    // the stream grabs (a lost driver, an exception) logs one ERROR line, ends the
    // consumer's new-buffer wait once, and then only waits for the stop.
    using BlockHandler = std::function<void(BUFFER_HANDLE, Buffer&, RollingStatistics&)>;
    void RunBlockThread(const char* name, const BlockHandler& handle);
    // The stream's own receiver saw its driver go away.
    bool DriverLost() const;

    // The event-buffer set-up of a decoding start (the receiver started); 0 or
    // the code, having released what it made.
    GC_ERROR StartEventBuffers(uint64_t maxBlockSize);
    // Starts the feeder and waits on the barrier for its first hand-over.
    void StartFeeder(bool (DataStreamGevEvsLwf::*body)());
    // Flags, then block thread, decoder thread and feeder joined.
    void StopThreads();
    // Undoes a start that failed once the receiver had started.
    void UndoStart();

    IHALGvspUDPEvsLwf* m_receiver = nullptr;  // the engine HAL, while open

    std::thread m_feederThread;
    std::atomic<bool> m_feederStop{false};
    boost::barrier m_startBarrier{2};
    EvsEventBlockQueue m_eventBlocks;
    boost::thread m_decoderThread;

    uint64_t m_payloadPerPacket = 1;  // the block thread's, for its run
};

// Installs DataStreamGevEvsLwf as the maker of the device's stream slot 3 with the
// driver (the producer does it when loaded; tests that link the component call it).
void RegisterDataStreamGevEvsLwf();

}  // namespace GenTL
