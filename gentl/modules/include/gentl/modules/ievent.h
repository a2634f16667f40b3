#pragma once
// GenTL::IEvent: the event interface behind every EVENT_HANDLE; the Event
// functions of the C interface reach an event only through it. After the
// IBaseModule operations come, in this order, the event's own. Every operation
// returns a GC_ERROR code and leaves its own error for the calling thread when it
// fails. Time-outs are milliseconds, GENTL_INFINITE without limit.

#include <cstddef>
#include <cstdint>

#include "gentl/modules/ibase_module.h"

namespace GenTL {

class IEvent : public IBaseModule {
public:
    virtual GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) = 0;
    virtual GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                 INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) = 0;
    virtual GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR Flush() = 0;
    virtual GC_ERROR Kill() = 0;
};

}  // namespace GenTL
