// The event functions of the C interface: the handle must name an event module
// (GenTL::IEvent); its answer is returned unchanged (pass-through frame). EventKill
// may come from another thread while one waits in EventGetData on the same event:
// the frame takes no lock, so the kill reaches the event at once.

#include "gentl/api/gentl.h"
#include "gentl/exports/export_frame.h"
#include "gentl/modules/ievent.h"

namespace GenTL {

extern "C" {

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    return PassThroughFrame<IEvent>(
        GENTL_CALL_SITE("GenTL::EventGetData"), hEvent,
        [&](IEvent& event) { return event.GetData(pBuffer, piSize, iTimeout); }, InsideCall::Counted::kNo);
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                          INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
    return PassThroughFrame<IEvent>(GENTL_CALL_SITE("GenTL::EventGetDataInfo"), hEvent, [&](IEvent& event) {
        return event.GetDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize) {
    return PassThroughFrame<IEvent>(GENTL_CALL_SITE("GenTL::EventGetInfo"), hEvent,
                                    [&](IEvent& event) { return event.GetInfo(iInfoCmd, piType, pBuffer, piSize); });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
    return PassThroughFrame<IEvent>(GENTL_CALL_SITE("GenTL::EventFlush"), hEvent,
                                    [&](IEvent& event) { return event.Flush(); });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent) {
    return PassThroughFrame<IEvent>(GENTL_CALL_SITE("GenTL::EventKill"), hEvent,
                                    [&](IEvent& event) { return event.Kill(); });
}

}  // extern "C"

}  // namespace GenTL
