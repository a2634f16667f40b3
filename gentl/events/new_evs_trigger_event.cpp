/*
 * Passes trigger records from an event-sensor stream to a consumer. The constructor asks the
 * stream by dynamic_cast whether it is a trigger source; for any other stream the pointer stays
 * null, GetData and Kill report not implemented, and WakeWaiter does nothing. A size query is
 * answered before that test, so it succeeds on each kind of stream.
 */
#include "gentl/events/new_evs_trigger_event.h"

#include "gentl/api/raise.h"
#include "gentl/events/event.h"

namespace GenTL {

NewEvsTriggerEvent::NewEvsTriggerEvent(IBaseModule* pDataStream)
    : Event("GenTL::NewEvsTriggerEvent", EVENT_NEW_EVS_TRIGGER, kRecordSize),
      m_pDataStream(pDataStream),
      m_pTriggerSource(dynamic_cast<ITriggerSource*>(pDataStream)) {}

NewEvsTriggerEvent::~NewEvsTriggerEvent() {
    m_pDataStream = nullptr;
    m_pTriggerSource = nullptr;
}

GC_ERROR NewEvsTriggerEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    if (!piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (!pBuffer) {
        *piSize = kRecordSize;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < kRecordSize) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    if (!m_pTriggerSource) return NotImplemented("GetData", __LINE__);  // not an event-sensor stream
    if (!Enter())
        return GENTL_RAISE("GenTL::NewEvsTriggerEvent::GetData", GC_ERR_ABORT, "the event is being unregistered");
    // The source writes straight into the caller's buffer and is not told its size, so the size
    // check above has to stay in front of this call.
    const GC_ERROR rc = m_pTriggerSource->PopTriggerEvent(pBuffer, iTimeout);
    if (rc != GC_ERR_SUCCESS) {
        GENTL_CHAIN("GenTL::NewEvsTriggerEvent::GetData", rc, ErrorCodeToName(rc));
        Leave();
        return rc;
    }
    *piSize = kRecordSize;
    m_numFired.fetch_add(1);
    Leave();
    return GC_ERR_SUCCESS;
}

GC_ERROR NewEvsTriggerEvent::Kill() {
    if (!m_pTriggerSource) return NotImplemented("Kill", __LINE__);
    return m_pTriggerSource->SignalTriggerEvent();
}

void NewEvsTriggerEvent::WakeWaiter() {
    if (m_pTriggerSource) m_pTriggerSource->SignalTriggerEvent();
}

}  // namespace GenTL
