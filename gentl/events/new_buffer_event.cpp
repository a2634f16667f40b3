/*
 * Reports filled buffers of a data stream to a GenTL consumer as fixed-size records. The event
 * keeps no queue of its own: the wait, the queue count, the discard and the wake-up all go to the
 * stream it was built with, which must therefore outlive it. GetData checks its arguments,
 * registers the thread with Enter, waits on the stream, and leaves again on each path after that.
 * GetDataInfo works without the stream and answers with fixed texts.
 */
#include "gentl/events/new_buffer_event.h"

#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"

namespace GenTL {
namespace {

constexpr uint64_t kRecordSize = sizeof(EVENT_NEW_BUFFER_DATA);  // 16
// The record is two pointers, 8 + 8 bytes on a 64-bit target. A 32-bit build stops here instead of
// handing out records of another size.
static_assert(kRecordSize == 16);

}  // namespace

NewBufferEvent::NewBufferEvent(INewBufferSource* pDataStream)
    : Event("GenTL::NewBufferEvent", EVENT_NEW_BUFFER, kRecordSize), m_pDataStream(pDataStream) {}

NewBufferEvent::~NewBufferEvent() { m_pDataStream = nullptr; }

GC_ERROR NewBufferEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    if (!piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // A null buffer asks for the size: the call returns at once and takes no buffer from the
    // stream.
    if (!pBuffer) {
        *piSize = kRecordSize;
        return GC_ERR_SUCCESS;
    }
    if (*piSize < kRecordSize) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    // Enter follows the argument checks, so the returns above need no Leave. Each return after a
    // successful Enter has to call it.
    if (!Enter()) return GENTL_RAISE("GenTL::NewBufferEvent::GetData", GC_ERR_ABORT, "the event is being unregistered");
    BUFFER_HANDLE hBuffer = nullptr;
    const GC_ERROR rc = m_pDataStream->WaitOnNewBuffer(&hBuffer, iTimeout);
    if (rc != GC_ERR_SUCCESS) {
        GENTL_CHAIN("GenTL::NewBufferEvent::GetData", rc, ErrorCodeToName(rc));
        Leave();
        return rc;
    }
    EVENT_NEW_BUFFER_DATA record{};
    record.BufferHandle = hBuffer;
    // A handle that does not resolve to a Buffer is still delivered. Its user pointer then stays
    // null, because the record was value-initialised.
    if (auto* buffer = dynamic_cast<Buffer*>(HandleModule(hBuffer))) {
        std::lock_guard<std::mutex> g(buffer->infoLock);
        record.pUserPointer = buffer->userPointer;
    }
    std::memcpy(pBuffer, &record, kRecordSize);
    *piSize = kRecordSize;
    // Counts delivered records; size queries, timeouts and aborted waits leave before this point.
    m_numFired.fetch_add(1);
    Leave();
    return GC_ERR_SUCCESS;
}

GC_ERROR NewBufferEvent::GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                     INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
    if (!pInBuffer) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!piType || iInSize == 0 || !piOutSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    switch (iInfoCmd) {
        case EVENT_DATA_ID:
            return m_infoUtility.SetInfo("New Buffer Event", piType, pOutBuffer, piOutSize);
        case EVENT_DATA_VALUE:
            return m_infoUtility.SetInfo("No buffer data value", piType, pOutBuffer, piOutSize);
        case EVENT_DATA_NUMID:
            return StoreBareError(GC_ERR_NOT_AVAILABLE);
        default:
            return StoreBareError(GC_ERR_INVALID_INDEX);
    }
}

GC_ERROR NewBufferEvent::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // The stored count is refreshed from the stream's output queue first, so that the base class
    // does not answer with an old one.
    if (iInfoCmd == EVENT_NUM_IN_QUEUE) m_numInQueue.store(m_pDataStream->GetOutputQueueCount());
    return Event::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR NewBufferEvent::Flush() { return m_pDataStream->FlushQueue(ACQ_QUEUE_OUTPUT_DISCARD); }

GC_ERROR NewBufferEvent::Kill() {
    m_pDataStream->KillWaitOnNewBuffer();
    return GC_ERR_SUCCESS;
}

void NewBufferEvent::WakeWaiter() { m_pDataStream->KillWaitOnNewBuffer(); }

}  // namespace GenTL
