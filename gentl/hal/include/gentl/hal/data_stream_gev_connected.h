#pragma once
// GenTL::DataStreamGevConnected: what the streams over one connection to the camera
// share (TCP, RDMA, driver-assisted TCP): the engine HAL they own, and Close,
// WaitForNextLeader and ResetWaitForNextLeader over it; the two TCP streams also
// its start checks, start record, stop and header-area revoke. The socket streams
// (UDP, event-sensor UDP) share its Close and its open and announce steps that name
// the stream's class in their texts.
//
// Threads: as GenTL::DataStreamGev. The engine HAL is replaced only by Open and
//          Close, which the consumer does not call while it waits for a leader.
// Ownership: the stream owns its engine HAL from Open (the one given or one of its
//          own) to Close or destruction; OpenNamed may borrow the given one instead
//          (then m_pEngineHal stays empty). A derived destructor stops its receive
//          thread before the HAL goes.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/stream_start_config.h"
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
    using EngineHalMaker = std::function<std::unique_ptr<IHALGvsp>()>;
    // Open's engine HAL: the one given when `accepted` (it is of this transport;
    // -1009 with `refusal` otherwise, stored behind `function`: the stream stays
    // closed and the caller keeps it), else a new one from make; the stream is open
    // then. -1004 when already open.
    GC_ERROR OpenWithEngineHal(IHALGvsp* given, bool accepted, const EngineHalMaker& make, const char* function,
                               const char* refusal);
    // Open with texts that name the stream's class: -1004 "<className> is already
    // open" and -1009 with `refusal` when a HAL given is not `accepted`, both from
    // "GenTL::<className>::Open". A HAL given is owned from here on when ownGiven,
    // else borrowed (the caller keeps it); without one a new one from make, owned.
    // *inUse: the HAL the stream uses from now on (only set on success).
    GC_ERROR OpenNamed(IHALGvsp* given, bool accepted, bool ownGiven, const EngineHalMaker& make, const char* className,
                       const char* refusal, IHALGvsp** inUse);
    // AnnounceBuffer and AllocAndAnnounceBuffer on the buffer state machine after the
    // checks every stream makes (open, arguments, not grabbing; an empty allocated
    // buffer refused), their texts from "GenTL::<className>::<Operation>"; a failure
    // of the machine chained with its standard text.
    GC_ERROR AnnounceNamed(const char* className, void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    GC_ERROR AllocAndAnnounceNamed(const char* className, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    // Interrupts and joins the receive thread when one runs.
    void JoinGrabThread();
    // The TCP streams' StartAcquisition checks, each failure a bare error: open
    // (-1006), not grabbing (-1004), enough buffers announced (-1014), iNumToAcquire
    // (-1009), the default or legacy-id flags (-1017).
    GC_ERROR CheckStartBare(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire);
    // The delivery counters and the missed counts of a new acquisition.
    void ResetRunCounters();
    // Stores what SetupResendRetryParams gives for the next start (null texts as
    // empty ones).
    void StoreStartParams(uint64_t resendWindow, double frameRate, const char* serialNumber,
                          const char* firmwareVersion);
    // The start record of the streams with a GVSP stream channel from the stream's
    // settings and the stored parameters.
    StreamStartConfig StartConfig(bool extendedId, bool resend, uint64_t bufferSize, uint32_t accessMode);
    // The start record of the TCP streams from the stream's settings (the packet
    // size left to the HAL).
    StreamStartConfig TcpStartConfig() const;
    // The TCP streams' StopAcquisition: the checks as bare errors (open -1006,
    // grabbing -1004, KILL -1003, other flags -1017), then the receive thread
    // joined, the engine HAL stopped and the buffers being filled discarded.
    GC_ERROR StopJoined(ACQ_STOP_FLAGS iStopFlags);

    std::unique_ptr<IHALGvsp> m_pEngineHal;

private:
    // Set by SetupResendRetryParams while open; read at start.
    std::mutex m_paramsLock;
    uint64_t m_resendWindow = 0;
    double m_frameRate = 0.0;
    std::string m_serialNumber;
    std::string m_firmwareVersion;
};

}  // namespace GenTL
