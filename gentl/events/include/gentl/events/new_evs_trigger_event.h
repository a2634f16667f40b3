#pragma once
// GenTL::NewEvsTriggerEvent: the producer's EVENT_NEW_EVS_TRIGGER event (type 1001)
// of an event-sensor data stream. GetData takes the oldest 24-byte trigger record of
// the stream's trigger queue (copied whole, no field read); Kill ends one wait there.
// GetDataInfo and Flush are the base's -1003 (queued records are kept).
//
// On a stream that is not an event-sensor stream (no ITriggerSource) GetData and Kill
// answer -1003 ("GenTL::NewEvsTriggerEvent::<Op>():<line>: GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)").
// EVENT_NUM_IN_QUEUE answers the stored count, which nothing refreshes: 0.
//
// Threads and ownership: as GenTL::NewBufferEvent.

#include "gentl/events/event.h"
#include "gentl/modules/stream_event_source.h"

namespace GenTL {

class NewEvsTriggerEvent final : public Event {
public:
    static constexpr uint64_t kRecordSize = 24;

    explicit NewEvsTriggerEvent(IBaseModule* pDataStream);
    ~NewEvsTriggerEvent() override;

    GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    GC_ERROR Kill() override;

private:
    void WakeWaiter() override;

    IBaseModule* m_pDataStream;
    ITriggerSource* m_pTriggerSource;  // null when the stream has no trigger queue
};

}  // namespace GenTL
