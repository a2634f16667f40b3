#pragma once
// GenTL::DataStreamGevConnected: what the streams over one connection to the camera
// share (TCP, RDMA, driver-assisted TCP): the engine HAL they own, and Close,
// WaitForNextLeader and ResetWaitForNextLeader over it.
//
// Threads: as GenTL::DataStreamGev. The engine HAL is replaced only by Open and
//          Close, which the consumer does not call while it waits for a leader.
// Ownership: the stream owns its engine HAL from Open (the one given or one of its
//          own) to Close or destruction. A derived destructor stops its receive
//          thread before the HAL goes.

#include <memory>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/stream/data_stream_gev.h"

namespace GenTL {

class DataStreamGevConnected : public DataStreamGev {
public:
    using DataStreamGev::DataStreamGev;

    // -1004 when not open or grabbing; else closes and deletes the engine HAL.
    GC_ERROR Close() override;
    // -1006 when not open; else the engine HAL's.
    GC_ERROR WaitForNextLeader(uint64_t iTimeout) override;
    GC_ERROR ResetWaitForNextLeader() override;

protected:
    std::unique_ptr<IHALGvsp> m_pEngineHal;
};

}  // namespace GenTL
