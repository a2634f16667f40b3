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
    using EngineHalMaker = std::unique_ptr<IHALGvsp> (*)();
    // Open's engine HAL: the one given when `accepted` (it is of this transport;
    // -1009 with `refusal` otherwise, stored behind `function`: the stream stays
    // closed and the caller keeps it), else a new one from make; the stream is open
    // then. -1004 when already open.
    GC_ERROR OpenWithEngineHal(IHALGvsp* given, bool accepted, EngineHalMaker make, const char* function,
                               const char* refusal);
    // Interrupts and joins the receive thread when one runs.
    void JoinGrabThread();

    std::unique_ptr<IHALGvsp> m_pEngineHal;
};

}  // namespace GenTL
