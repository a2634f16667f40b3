#pragma once
// GenTL::NewBufferEvent: the EVENT_NEW_BUFFER event of a data stream, the consumer's
// way to receive each filled buffer, oldest first. GetData waits through the stream
// and writes the 16-byte record {buffer handle, user pointer} (EVENT_NEW_BUFFER_DATA).
//
// A kill is not kept here: the stream's buffer state machine keeps it until the next
// wait takes it, so a kill with nobody waiting makes the next GetData return -1012
// at once (even with buffers waiting), and the call after that waits normally.
//
// Threads: as GenTL::Event; GetData blocks inside the stream's wait.
// Ownership: the stream creates it on RegisterEvent(EVENT_NEW_BUFFER) and deletes it
//            on UnregisterEvent or with itself; the stream outlives the event.

#include "gentl/events/event.h"
#include "gentl/modules/stream_event_source.h"

namespace GenTL {

class NewBufferEvent final : public Event {
public:
    explicit NewBufferEvent(INewBufferSource* pDataStream);
    ~NewBufferEvent() override;

    GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pOutBuffer, size_t* piOutSize) override;
    // EVENT_NUM_IN_QUEUE is refreshed from the stream's output queue first.
    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR Flush() override;  // the stream's output discard
    GC_ERROR Kill() override;   // the stream's kill of one wait; 0

private:
    void WakeWaiter() override;

    INewBufferSource* m_pDataStream;
};

}  // namespace GenTL
