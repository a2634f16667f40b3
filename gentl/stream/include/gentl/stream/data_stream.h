#pragma once
// GenTL::DataStream: the base of every data-stream module (the object behind a
// DS_HANDLE). It answers what does not depend on the transport: stream and buffer
// information, buffer ids, revoking, the stream's events (new buffer, event-sensor
// trigger), the wait for delivered buffers on behalf of the new-buffer event, and the
// stream's port identity. Every other operation answers -1003
// ("GenTL::DataStream::<Op>():<line>: GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)"); the GigE
// Vision stream and its transports override them.
//
// Ownership: the stream owns its buffer state machine (made by the engine's
//          constructor, deleted here), its registered events and their handles, and
//          its I/O context. The buffers' memory is the consumer's business (revoke).
//          The parent device outlives the stream.
// Threads: any consumer thread may call any operation at any time; WaitOnNewBuffer
//          blocks inside the machine while others go on, KillWaitOnNewBuffer ends it
//          from another thread. The counters and flags are atomics, written by the
//          engines from their own threads. Registering and unregistering events are
//          serialised by m_eventLock; unregistering (and the destructor) ends a wait
//          still inside the event and deletes it only after that thread has left.
// Failures: every operation returns a GC_ERROR and stores its error for the calling
//          thread; none throws, except the constructor when its parent is missing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "gentl/modules/base_module.h"
#include "gentl/modules/idata_stream.h"
#include "gentl/modules/info_utility.h"
#include "gentl/modules/stream_event_source.h"
#include "gentl/stream/buffer_state_machine.h"

namespace boost::asio {
class io_context;
}

namespace GenTL {

class IDevice;
class IEvent;

class DataStream : public IDataStream, public BaseModule {
public:
    // Both must be non-null: otherwise -1006 "DataStream parent device is null" is
    // pushed onto the thread's error and std::logic_error thrown with that text.
    DataStream(IDevice* pParentDevice, DEV_HANDLE hParentDevice);
    ~DataStream() override;
    DataStream(const DataStream&) = delete;
    DataStream& operator=(const DataStream&) = delete;

    // IBaseModule
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // IDataStream
    GC_ERROR Open(IHALGvsp* pReceiver) override;  // 0
    GC_ERROR Close() override;                    // 0
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) override;
    GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) override;
    GC_ERROR GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData, size_t* piNumChunks) override;
    GC_ERROR GetParentDev(DEV_HANDLE* phDevice) override;
    bool IsOpen() override;  // false
    GC_ERROR WaitForNextLeader(uint64_t iTimeout) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;

    // The stream's own operations.
    virtual GC_ERROR SetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize);
    // The machine's wait; a delivery is counted (STREAM_INFO_NUM_DELIVERED).
    virtual GC_ERROR WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout);
    virtual GC_ERROR KillWaitOnNewBuffer();  // 0
    uint64_t GetOutputQueueCount();
    // Never overridden: flushing goes through FlushQueue. Each answers -1003.
    virtual GC_ERROR FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_();
    virtual GC_ERROR FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_();
    virtual GC_ERROR FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_();
    virtual GC_ERROR FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_();
    virtual GC_ERROR FlushQueue_ACQ_QUEUE_ALL_DISCARD_();

    BufferStateMachine* GetBufferStateMachine() const { return m_pBufferStateMachine.get(); }
    // The context the UDP engine's resend timer runs on.
    boost::asio::io_context& GetIoContext() { return *m_ioContext; }
    uint64_t GetBufferHandlingMode() const { return m_bufferHandlingMode.load(); }
    bool IsGrabbing() const { return m_isGrabbing.load(); }

protected:
    // Ends the waits still inside the registered events and deletes the events and
    // their handles. The destructor calls it; a derived stream whose events reach
    // parts of its own (an event-sensor stream's trigger queue) calls it first in its
    // own destructor. Idempotent.
    void RetireEvents();

    // The receive engine's constructor installs the machine.
    void SetBufferStateMachine(std::unique_ptr<BufferStateMachine> machine) {
        m_pBufferStateMachine = std::move(machine);
    }

    IDevice* const m_pParentDevice;
    const DEV_HANDLE m_hParentDevice;
    std::unique_ptr<BufferStateMachine> m_pBufferStateMachine;

    std::mutex m_eventLock;  // registration and unregistration of the two events
    IEvent* m_pNewBufferEvent = nullptr;
    EVENT_HANDLE m_hNewBufferEvent = nullptr;
    IEvent* m_pNewEvsTriggerEvent = nullptr;
    EVENT_HANDLE m_hNewEvsTriggerEvent = nullptr;

    // Counters and flags of the stream information, written by the engines.
    std::atomic<uint64_t> m_numDelivered{0};
    std::atomic<uint64_t> m_numUnderrun{0};
    std::atomic<uint64_t> m_numStarted{0};
    std::atomic<uint64_t> m_payloadSize{0};
    std::atomic<bool> m_isGrabbing{false};
    std::atomic<bool> m_definesPayloadSize{false};
    uint64_t m_numChunksMax = 0;
    uint64_t m_bufAnnounceMin = 0;
    uint64_t m_bufAlignment = 0;
    std::atomic<uint64_t> m_bufferHandlingMode{kOldestFirstOverwrite};

    InfoUtility m_infoUtility;
    std::unique_ptr<boost::asio::io_context> m_ioContext;

private:
    // What the new-buffer event calls. A member rather than a base, so that a thread
    // waiting in the event never reads the stream's dynamic type while the stream's
    // destructors rewrite it: it reaches the stream's own bodies directly.
    class NewBufferSource final : public INewBufferSource {
    public:
        explicit NewBufferSource(DataStream& stream) : m_stream(stream) {}
        GC_ERROR WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) override {
            return m_stream.DataStream::WaitOnNewBuffer(phBuffer, iTimeout);
        }
        GC_ERROR KillWaitOnNewBuffer() override { return m_stream.DataStream::KillWaitOnNewBuffer(); }
        GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) override { return m_stream.FlushQueue(iOperation); }
        uint64_t GetOutputQueueCount() override { return m_stream.GetOutputQueueCount(); }

    private:
        DataStream& m_stream;
    };
    NewBufferSource m_newBufferSource{*this};

    // Unregisters one event: its handle first, then the event once no thread is
    // inside it.
    GC_ERROR RetireEvent(IEvent*& event, EVENT_HANDLE& handle, const char* operation, bool newBuffer);
};

}  // namespace GenTL
