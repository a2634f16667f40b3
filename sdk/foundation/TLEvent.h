#pragma once
// Pellix::TLEvent: one registered event (see TLBase for the rules). Its owner
// unregisters the event on the registering module, then deletes the wrapper.

#include "sdk/foundation/TLBase.h"

namespace Pellix {

class TLEvent : public TLBase {
public:
    explicit TLEvent(GenTL::EVENT_HANDLE handle) : TLBase(handle) {}
    ~TLEvent() override;

    virtual GenTL::GC_ERROR EventGetData(void* pBuffer, size_t* piSize, uint64_t iTimeout);
    virtual GenTL::GC_ERROR EventGetDataInfo(const void* pInBuffer, size_t iInSize, GenTL::EVENT_DATA_INFO_CMD iInfoCmd,
                                             GenTL::INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize);
    virtual GenTL::GC_ERROR EventGetInfo(GenTL::EVENT_INFO_CMD iInfoCmd, GenTL::INFO_DATATYPE* piType, void* pBuffer,
                                         size_t* piSize);
    virtual GenTL::GC_ERROR EventFlush();
    virtual GenTL::GC_ERROR EventKill();
};

}  // namespace Pellix
