#pragma once
// GenTL::DataStreamGevEvs: what the two event-sensor data streams (device stream 3)
// share, over a socket (DataStreamGevUDPEvs) and with the packet filter driver
// (DataStreamGevEvsLwf): SetupResendRetryParams with the sensor size, the start and
// stop checks, the counters a start resets, the internal event buffers
// cut from one pool, the trigger queue of a decoding run with the decode context,
// and the leader waits. Every text names the stream's class, given at construction.
//
// Threads: as the derived streams. The trigger lock guards only the queue pointer.
// Ownership: the pool, its handle table and the trigger queue live from a decoding
//          start to the next stop; the event machine is declared after the pool, so
//          destroyed before it. The derived stream makes both machines.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::<class>::<Operation>():<line>: <text>"; a callee's failure chained
//          with its code's name or its standard text, as the stream chooses.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gentl/evs/evs_decode_context.h"
#include "gentl/evs/evs_trigger_queue.h"
#include "gentl/hal/data_stream_gev_connected.h"
#include "gentl/hal/stream_start_config.h"
#include "gentl/modules/stream_event_source.h"

namespace GenTL {

class EvsEventBlockQueue;

class DataStreamGevEvs : public DataStreamGevConnected, public ITriggerSource {
public:
    // How a callee's failure is chained: under its code's name or its standard text.
    enum class Chain { Name, Text };

    GC_ERROR WaitForNextLeader(uint64_t iTimeout) override;
    GC_ERROR ResetWaitForNextLeader() override;
    // Once the decoder ended on invalid event data the stream grabs no more: it
    // answers STREAM_INFO_IS_GRABBING false, and a wait for a new buffer fails with
    // -1012 once the buffers delivered before are taken, until the stop.
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) override;
    // Stores the values for the next start; width and height are the sensor's size,
    // which the running threads read as they go.
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;

    // ITriggerSource. Without a trigger queue (before a decoding start, after a
    // stop, RawFrameEncoded) Pop answers -1012 and Signal 0.
    GC_ERROR PopTriggerEvent(void* pRecord, uint64_t iTimeout) override;
    GC_ERROR SignalTriggerEvent() override;

    // Gives an event buffer back to the event input queue for refilling.
    GC_ERROR QueueEvsBuffer(BUFFER_HANDLE hBuffer);

    BufferStateMachine& EventBuffers() { return *m_eventMachine; }
    uint64_t EventBufferCount() const { return m_eventBufferCount; }
    // The queue of the running acquisition (null when none).
    EvsTriggerQueuePtr TriggerQueue();

    // For tests: the decoders' core and log (null: the defaults).
    void SetDecoderCoreForTesting(EvsCoreFactory* core, EvsLog* log) {
        m_decodeContext.core = core;
        m_decodeContext.log = log;
    }

protected:
    static constexpr int64_t kRawFrameEncoded = 2;
    static constexpr ACQ_START_FLAGS kStartFlagsLegacyId = 1001;
    static constexpr uint64_t kEvsPoolMiB = uint64_t(1) << 20;

    // Gray CD frames of 8 bits until the consumer sets otherwise.
    template <typename... Args>
    DataStreamGevEvs(const char* className, Chain chain, Args&&... args)
        : DataStreamGevConnected(std::forward<Args>(args)...), m_className(className), m_chain(chain) {
        m_streamInfo.m_evsColorTheme = 3;  // Gray
        m_streamInfo.m_evsBitDepth = 0;    // Bits8
    }

    // "GenTL::<class>::<operation>".
    std::string Function(const char* operation) const;
    // -1006 "DataStream is not open" from function.
    static GC_ERROR NotOpen(const char* function, int line);
    // A callee's failure, returned unchanged under an entry chained as the stream chooses.
    GC_ERROR Pushed(GC_ERROR code, const char* function, int line) const;
    // One line of the stream's own log (kEvsLogInfo, kEvsLogError).
    virtual void LogLine(int32_t level, const std::string& message) = 0;

    // StartAcquisition's checks before the camera is touched: open, not grabbing,
    // enough buffers announced, iNumToAcquire, the flags, the output format (0..3,
    // stored in *format).
    GC_ERROR CheckStart(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire, int64_t* format);
    // StopAcquisition's: open, grabbing, the default flags (KILL is not implemented).
    GC_ERROR CheckStop(ACQ_STOP_FLAGS iStopFlags);
    // The stream grabs from now: counters reset, what the HAL's start settled stored.
    void NoteStarted(const StreamStartConfig& config);

    // How many event buffers of maxBlockSize the pool of *poolMiB MiB (the setting
    // read once) holds, logged with the image buffers; -1009 when not one.
    GC_ERROR CountEventBuffers(uint64_t maxBlockSize, uint64_t* poolMiB, uint64_t* count);
    // Announces the pool's count slices of size each, numbers and queues them.
    void AnnounceEventBuffers(uint64_t count, uint64_t size);
    // Revokes the event buffers, frees the pool and its table.
    void ReleaseEventBuffers();
    // A new trigger queue for the decoding run, and the decode context bound to the
    // stream's machines (eventBlocks: the driver family's queue, or null).
    void StartDecodeContext(EvsFamily family, EvsEventBlockQueue* eventBlocks);
    void CloseTriggerQueue();
    // The end of a stop once the threads are joined: the trigger queue closed, both
    // machines' buffers discarded, the event buffers released.
    void DiscardAfterStop();

    std::vector<BUFFER_HANDLE> m_eventBufferHandles;  // the announced slices only
    uint64_t m_eventBufferCount = 0;
    std::shared_ptr<uint8_t[]> m_eventPool;
    std::mutex m_triggerLock;
    EvsTriggerQueuePtr m_triggers;  // guarded by m_triggerLock
    // Declared after the pool, so destroyed before it.
    std::unique_ptr<BufferStateMachine> m_eventMachine;
    EvsDecodeContext m_decodeContext;  // its sensor size set by SetupResendRetryParams

private:
    const char* const m_className;
    const Chain m_chain;
};

}  // namespace GenTL
