/*
 * Passes event reads, queries, flushing and killing to the producer, with the event handle in the
 * place where the other wrappers keep a module handle.
 */
#include "sdk/foundation/TLEvent.h"

#include "sdk/foundation/ProducerApi.h"

namespace Pellix {

using namespace GenTL;

TLEvent::~TLEvent() = default;

GC_ERROR TLEvent::EventGetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    return Producer().EventGetData(handle_, pBuffer, piSize, iTimeout);
}
// pInBuffer holds bytes that EventGetData delivered and iInSize is their length, while piOutSize
// concerns the answer.
GC_ERROR TLEvent::EventGetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                   INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
    return Producer().EventGetDataInfo(handle_, pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
}
GC_ERROR TLEvent::EventGetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return Producer().EventGetInfo(handle_, iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR TLEvent::EventFlush() { return Producer().EventFlush(handle_); }
// Ends a wait in EventGetData, so a thread blocked there can finish before the event is
// unregistered.
GC_ERROR TLEvent::EventKill() { return Producer().EventKill(handle_); }

}  // namespace Pellix
