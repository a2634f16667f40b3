/*
 * Runs the acquisition of a UDP image stream with one grab thread and one timer thread.
 * StartAcquisition settles block ids, resend support and packet size with the camera before it
 * starts either thread. The timer handler walks the in-flight buffers, asks the camera again for
 * missing packets and calls ProcessInFlightBuffers, which hands finished blocks on in list order.
 * Locks nest in the order m_timerLock, m_inFlightMutex, a buffer's infoLock, its resendLock;
 * taking them the other way round can deadlock. StopAcquisition joins both threads before it stops
 * the HAL and clears what they share.
 */
#include "gentl/hal/udp/data_stream_gev_udp.h"

#include <utility>  // before Asio (Boost 1.74 under C++20)

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gentl/api/error_cache.h"
#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/payload_type.h"
#include "gentl/hal/udp/udp_engine.h"

namespace GenTL {
namespace {

constexpr const char* kUdpStreamClass = "DataStreamGevUDP";
constexpr const char* kStart = "GenTL::DataStreamGevUDP::StartAcquisition";
constexpr const char* kStop = "GenTL::DataStreamGevUDP::StopAcquisition";
constexpr const char* kNotOpen = "DataStream is not open";
constexpr uint32_t kStartFlagsLegacyId = 1001;

// The caller passes its own line, so the error names the failed check and not this helper.
GC_ERROR NotOpen(const char* function, int line) { return RaiseError(GC_ERR_INVALID_HANDLE, function, line, kNotOpen); }

// A callee failed with code: its standard text pushed on what it stored.
GC_ERROR Pushed(GC_ERROR code, const char* function, int line) {
    return ChainError(code, function, line, ErrorCodeToText(code));
}

}  // namespace

// Binds the timer to the stream's I/O context. StartAcquisition makes a new one for each run, and
// StopTimer drops it after the timer thread has been joined.
struct DataStreamGevUDP::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

DataStreamGevUDP::DataStreamGevUDP(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                   DEV_HANDLE hParentDevice, uint32_t index, uint32_t deviceOpenFlags)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, deviceOpenFlags),
      m_deviceOpenFlags(deviceOpenFlags) {
    // StartAcquisition refuses to run with fewer announced buffers than this.
    m_bufAnnounceMin = 1;
    m_streamInfo.m_cumulativeMissedImageCount = 0;
    m_streamInfo.m_cumulativeIncompleteImageCount = 0;
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
}

DataStreamGevUDP::DataStreamGevUDP(const ModuleArgs& args)
    : DataStreamGevConnected(args), m_deviceOpenFlags(args.accessFlag) {
    m_bufAnnounceMin = 1;
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
}

DataStreamGevUDP::~DataStreamGevUDP() {
    RetireEvents();
    // The threads end before the HAL and the in-flight list go, since the timer handler works on
    // that list. On a stream that never started this does nothing, as neither thread is joinable.
    StopThreads();
    if (m_pHal) {
        m_pHal->SignalLeader();  // no waiter stays blocked
        DeleteHal();
    }
    m_isGrabbing = false;
    if (BufferStateMachine* machine = GetBufferStateMachine()) machine->KillWaitOnNewBuffer();
    std::lock_guard<std::mutex> g(m_inFlightMutex);
    for (BUFFER_HANDLE h : m_inFlightBuffers)
        if (Buffer* b = HandleToBuffer(h)) {
            // Resend requests are held through raw pointers, so a buffer still in flight must have
            // them deleted here.
            CancelResendRequests(*b);
            std::lock_guard<std::mutex> bl(b->infoLock);
            udp_engine::FreeBitmap(*b);
        }
    m_inFlightBuffers.clear();
}

void DataStreamGevUDP::DeleteHal() {
    // m_pHal is only a view, so it is cleared before m_pEngineHal releases the object it may point
    // to.
    m_pHal = nullptr;
    m_pEngineHal.reset();
}

// ---- Open, close, announce ----

GC_ERROR DataStreamGevUDP::Open(IHALGvsp* pReceiver) {
    // A HAL given stays its owner's; one of its own reads the camera's versions at the next start.
    IHALGvsp* inUse = nullptr;
    const GC_ERROR rc = OpenNamed(
        pReceiver, dynamic_cast<IHALGvspUDP*>(pReceiver) != nullptr, false,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspUDP>()); }, kUdpStreamClass,
        "the stream-channel HAL is not a UDP one", &inUse);
    // inUse is the HAL that the base class settled on, which need not be pReceiver, hence the
    // second cast. After a failed open m_pHal keeps its former value.
    if (rc == GC_ERR_SUCCESS) m_pHal = dynamic_cast<IHALGvspUDP*>(inUse);
    return rc;
}

GC_ERROR DataStreamGevUDP::Close() {
    const GC_ERROR rc = DataStreamGevConnected::Close();
    // A close that failed leaves the stream with its HAL.
    if (rc == GC_ERR_SUCCESS) m_pHal = nullptr;
    return rc;
}

GC_ERROR DataStreamGevUDP::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AnnounceNamed(kUdpStreamClass, pBuffer, iSize, pPrivate, phBuffer);
}

GC_ERROR DataStreamGevUDP::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AllocAndAnnounceNamed(kUdpStreamClass, iSize, pPrivate, phBuffer);
}

GC_ERROR DataStreamGevUDP::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                  const char* serialNumber, const char* firmwareVersion, int32_t width,
                                                  int32_t height) {
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDP::SetupResendRetryParams", __LINE__);
    StoreStartParams(iPacketResendWindow, frameRate, serialNumber, firmwareVersion);
    // These sizes are only a fallback: ProcessInFlightBuffers puts them in when a delivered block
    // has a width of 1.
    m_fallbackWidth = width;
    m_fallbackHeight = height;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevUDP::WaitForNextLeader(uint64_t iTimeout) {
    // m_pHal is set by a successful Open and cleared by Close, so the open test comes before its
    // use.
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDP::WaitForNextLeader", __LINE__);
    return m_pHal->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevUDP::ResetWaitForNextLeader() {
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDP::ResetWaitForNextLeader", __LINE__);
    return m_pHal->ResetWaitForNextLeader();
}

// ---- Start and stop ----

GC_ERROR DataStreamGevUDP::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return NotOpen(kStart, __LINE__);
    if (m_isGrabbing.load())
        return GENTL_RAISE(kStart, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    if (machine.GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            kStart, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    // The second value only asks for legacy ids; what ConfigureExtendedId returns in extendedId
    // decides the id format for the rest of the start.
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kStartFlagsLegacyId)
        return GENTL_RAISE(kStart, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");

    StreamInfo& si = m_streamInfo;
    // These counts begin again with each acquisition, while the cumulative ones are left to grow.
    si.m_missedImageCount = 0;
    si.m_missedPacketCount = 0;
    // The last acquisition's payload type would read this one's first blocks until
    // a leader comes: none is known before this acquisition's first leader.
    si.m_payloadType = 0;

    bool extendedId = false;
    GC_ERROR rc =
        m_pHal->ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kStartFlagsLegacyId, extendedId);
    if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    si.m_extendedId = extendedId;

    bool resend = si.m_packetResendEnable.load();
    // A failed query counts as no support. The result is written back, so the next start begins
    // from it and not from the earlier setting.
    if (HALGvsp::GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    si.m_packetResendEnable = resend;

    StreamStartConfig config = StartConfig(extendedId, resend, machine.GetAnnouncedBufferSize(), m_deviceOpenFlags);
    rc = m_pHal->Start(m_pHALGev, m_pDeviceHandle, config);
    if (rc != GC_ERR_SUCCESS) return Pushed(rc, kStart, __LINE__);

    // A packet size that leaves no payload per packet would divide by zero below.
    if (GvspPayloadPerPacket(config.packetSize, extendedId) == 0) {
        (void)m_pHal->Stop(m_pHALGev, m_pDeviceHandle, config.packetSize, m_deviceOpenFlags);
        return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER,
                           "packet size " + std::to_string(config.packetSize) + " leaves no payload per packet");
    }

    // Read from config only after Start, which takes it by reference and may have changed the
    // values that were asked for.
    si.m_packetSize = config.packetSize;
    si.m_interPacketTimeoutMs = config.interPacketTimeoutMs;
    si.m_bufferExpiryMs = config.bufferExpiryMs;
    si.m_resendAttempts = config.resendAttempts;
    const uint64_t bufferSize = config.bufferSize;
    const uint32_t payload = GvspPayloadPerPacket(config.packetSize, extendedId);
    // Data packets are rounded up to whole ones, and 2 are added for the leader and the trailer
    // that frame a GVSP block. A 10000-byte buffer with 1400 bytes per packet gives (10000 + 1399)
    // / 1400 = 8 data packets, so 10 in all. Without resend the count stays 0.
    m_packetsPerBlock = resend ? uint32_t((bufferSize + payload - 1) / payload) + 2 : 0;
    // Packet ids have 32 bits in the extended format and 24 bits otherwise. The timer uses this
    // highest id as the end of a request that means "everything from here on".
    m_highestPacketId = extendedId ? 0xFFFFFFFFu : 0xFFFFFFu;
    // Fixed for the whole run: the timer handler and the completion both branch on it, and it
    // picks the grab function below.
    m_resendActive = resend;

    m_isGrabbing = true;
    m_numUnderrun = 0;
    m_numStarted = machine.GetInputQueueCount();

    // Timer thread: the stream's I/O context under a work guard until stopped.
    {
        // The handler takes this lock first, so even an early tick finds the timer and both flags
        // set.
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timer = std::make_unique<Timer>(GetIoContext());
        m_timerActive = true;
        m_timerParked = false;
        ArmTimer();
    }
    m_timerThread = std::thread([this] {
        // The guard keeps run() from returning while the timer is parked and no wait is pending.
        // Without it the thread would end at the first parking, and WakeTimer would arm a timer
        // whose handler no thread runs.
        auto guard = boost::asio::make_work_guard(GetIoContext());
        GetIoContext().run();
    });

    if (resend)
        m_grabThread = boost::thread([this] { GrabThreadResend(); });
    else
        m_grabThread = boost::thread([this] { GrabThread(); });
    return GC_ERR_SUCCESS;
}

void DataStreamGevUDP::StopTimer() {
    {
        // The lock is given up before the join below: a handler about to run needs it, and joining
        // while holding it would deadlock.
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timerActive = false;
        if (m_timer) m_timer->timer.cancel();
    }
    if (m_timerThread.joinable()) {
        // The work guard would keep run() going for ever, so stop() has to end it. restart() then
        // clears the stopped state, without which run() would return at once in the next
        // acquisition.
        GetIoContext().stop();
        m_timerThread.join();
        GetIoContext().restart();
    }
    // WakeTimer tests m_timer under the same lock, so it finds either a whole timer or none.
    std::lock_guard<std::mutex> g(m_timerLock);
    m_timer.reset();
}

void DataStreamGevUDP::StopThreads() {
    StopTimer();
    if (m_grabThread.joinable()) {
        // The thread leaves at its next Boost interruption point, and join waits until it has.
        m_grabThread.interrupt();
        m_grabThread.join();
    }
}

GC_ERROR DataStreamGevUDP::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return NotOpen(kStop, __LINE__);
    if (!m_isGrabbing.load()) return GENTL_RAISE(kStop, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(kStop, GC_ERR_NOT_IMPLEMENTED, ErrorCodeToText(GC_ERR_NOT_IMPLEMENTED));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT) return StoreBareError(GC_ERR_INVALID_INDEX);

    StopThreads();  // timer first; the grab thread's exit gives back or drops its buffers
    // No further leader will come in this run, so a consumer still in WaitForNextLeader is woken.
    m_pHal->SignalLeader();
    // Cleared only after both threads are joined, so a new start is refused until then. The HAL's
    // stop result is dropped below, and the queues and lists are cleared whatever it was.
    m_isGrabbing = false;
    (void)m_pHal->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize, m_deviceOpenFlags);
    m_numStarted = 0;
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode.load(), false);
    {
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        m_inFlightBuffers.clear();
    }
    // BitmapOf hands out pointers into this memory, so it may go only once the grab thread has
    // ended.
    std::lock_guard<std::mutex> g(m_bitmapLock);
    m_bitmaps.clear();
    return GC_ERR_SUCCESS;
}

// ---- Resend timer ----

void DataStreamGevUDP::ArmTimer() {
    // Schedules a single tick; OnResendTimer arms the next one. Setting a new expiry cancels a
    // wait still pending, whose handler then gets operation_aborted and returns. The caller holds
    // m_timerLock.
    m_timer->timer.expires_after(std::chrono::milliseconds(kResendTimerPeriodMs));
    m_timer->timer.async_wait(
        [this](const boost::system::error_code& ec) { OnResendTimer(ec == boost::asio::error::operation_aborted); });
}

// Does one tick of work with m_timerLock held to the end, so StopTimer cannot switch the timer off
// halfway through. With resend on, it moves each buffer's deadlines and sends the requests that
// are due; otherwise it only looks for ended blocks.
void DataStreamGevUDP::OnResendTimer(bool cancelled) {
    std::lock_guard<std::mutex> timerGuard(m_timerLock);
    // A tick that was already queued when the timer was cancelled arrives without the aborted
    // code, so m_timerActive has to be tested too.
    if (!m_timerActive || cancelled || !m_timer) return;
    const StreamInfo& si = m_streamInfo;
    const bool resend = m_resendActive.load();
    const bool extendedId = si.m_extendedId;
    const int64_t interPacketNs = udp_engine::MsToNs(si.m_interPacketTimeoutMs);
    const int64_t retryNs = udp_engine::MsToNs(si.m_resendRetryIntervalMs);
    bool completionDue = false;
    {
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end(); ++it) {
            Buffer* b = HandleToBuffer(*it);
            if (!b) continue;  // unlinked by the completion
            std::lock_guard<std::mutex> bl(b->infoLock);
            if (!resend) {
                // The grab thread ends its own blocks; an ended one is due.
                if (b->reception.blockEnded) completionDue = true;
                continue;
            }
            const int64_t now = udp_engine::NowNs();
            auto& r = b->reception;
            bool resendStep = true;
            if (now >= r.firstPacketDeadlineNs) {
                // packetSeen tells whether a packet came since the last deadline. With a 40 ms
                // inter-packet time-out, a set flag is cleared and buys another 40 ms; if it is
                // still clear then, the branch below asks for all packets from nextPacketId on.
                if (b->packetSeen) {
                    b->packetSeen = false;
                    r.firstPacketDeadlineNs = now + interPacketNs;
                } else if (now < r.blockDeadlineNs) {
                    (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, b->frameId, b->nextPacketId, m_highestPacketId,
                                                      extendedId);
                    // Moving the deadline limits these requests to one per inter-packet time-out
                    // until the block's own deadline has passed.
                    r.firstPacketDeadlineNs = now + interPacketNs;
                } else if (b->nextPacketId != 0 || std::next(it) != m_inFlightBuffers.end()) {
                    // The block has run out of time and goes to the completion, so its single
                    // requests are skipped. The condition matches the expiry test in
                    // ProcessInFlightBuffers; if the two differed, ticks could call for a
                    // completion that delivers nothing.
                    completionDue = true;
                    resendStep = false;
                } else {
                    // Nothing of this newest block was accepted yet, so it just waits for another
                    // period.
                    r.firstPacketDeadlineNs = now + interPacketNs;
                }
            }
            if (!resendStep) continue;
            std::lock_guard<std::mutex> rl(b->resendLock);
            for (ResendRequest* q : b->resendRequests) {
                // A request rests until its next send time, and for good once its retries are used
                // up or none of its packets is missing.
                if (q->nextSendNs > now || q->retriesLeft == 0 || q->missing == 0) continue;
                (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, q->blockId, q->firstPacketId, q->lastPacketId,
                                                  extendedId);
                q->nextSendNs = now + retryNs;
                --q->retriesLeft;
            }
        }
        // Without resend nothing but an ended block gives a tick work: none, and the
        // timer waits for the grab thread's next block end instead of waking 50
        // times a second for nothing.
        if (!resend && !completionDue) m_timerParked = true;
    }
    // Called only after the block above has released m_inFlightMutex, because
    // ProcessInFlightBuffers locks the same mutex, which is not recursive.
    if (completionDue) ProcessInFlightBuffers();
    // A parked timer stays unarmed until WakeTimer clears the flag.
    if (!m_timerParked.load()) ArmTimer();
}

// Arms a parked timer again. The first test spares callers the lock while the timer is running;
// the second, under the lock, is needed because another caller may have armed it, or StopTimer
// dropped it, in between.
void DataStreamGevUDP::WakeTimer() {
    if (!m_timerParked.load()) return;
    std::lock_guard<std::mutex> timerGuard(m_timerLock);
    if (!m_timerParked.load() || !m_timerActive || !m_timer) return;
    m_timerParked = false;
    ArmTimer();
}

// ---- Requests and completion ----

void DataStreamGevUDP::CancelResendRequests(Buffer& buffer) {
    // The timer handler walks this list under the same lock, so it cannot meet a deleted request.
    std::lock_guard<std::mutex> g(buffer.resendLock);
    for (ResendRequest* q : buffer.resendRequests) delete q;
    buffer.resendRequests.clear();
}

void DataStreamGevUDP::AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last) {
    // Counted before the allocation, so a request given up for lack of memory is included although
    // nothing was sent for it.
    ++buffer.resendRequestCount;
    auto* q = new (std::nothrow) ResendRequest;
    if (!q) return;
    q->blockId = blockId;
    q->firstPacketId = first;
    q->lastPacketId = last;
    // Both ends belong to the gap: packets 5 to 7 make 7 - 5 + 1 = 3.
    q->missing = last - first + 1;
    // The send below does not use up a retry: with 3 attempts a gap can be asked for 4 times, once
    // here and 3 times by the timer.
    q->retriesLeft = m_streamInfo.m_resendAttempts;
    {
        std::lock_guard<std::mutex> g(buffer.resendLock);
        try {
            buffer.resendRequests.push_back(q);
        } catch (const std::bad_alloc&) {
            delete q;
            return;
        }
    }
    (void)m_pHALGev->SendPacketResend(m_pDeviceHandle, blockId, first, last, m_streamInfo.m_extendedId);
    q->nextSendNs = udp_engine::NowNs() + udp_engine::MsToNs(m_streamInfo.m_resendRetryIntervalMs);
}

// Returns memory of at least the given number of bytes, kept per buffer and reused by its later
// blocks. It only grows, and only added bytes are zeroed, so the marks of an earlier block are
// still there. Growing can move the memory, which ends the use of a pointer returned earlier for
// the same buffer.
uint8_t* DataStreamGevUDP::BitmapOf(Buffer& buffer, uint32_t bytes) {
    std::lock_guard<std::mutex> g(m_bitmapLock);
    try {
        std::vector<uint8_t>& memory = m_bitmaps[&buffer];
        if (memory.size() < bytes) memory.resize(bytes);
        return memory.data();
    } catch (const std::bad_alloc&) {
        return nullptr;  // the block is assembled without duplicate detection
    }
}

// Takes no lock on the list itself: the caller must hold m_inFlightMutex, as the other walks over
// the list do. The walk goes on after a match, so a handle listed twice is removed twice.
void DataStreamGevUDP::UnlinkLocked(BUFFER_HANDLE hBuffer) {
    for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end();) {
        if (*it != hBuffer) {
            ++it;
            continue;
        }
        it = m_inFlightBuffers.erase(it);
        // A handle that no longer leads to a buffer just leaves the list.
        if (Buffer* b = HandleToBuffer(hBuffer)) {
            CancelResendRequests(*b);
            std::lock_guard<std::mutex> bl(b->infoLock);
            udp_engine::FreeBitmap(*b);
        }
    }
}

// Hands finished blocks on from the front of the list and stops at the first one that is not
// ready, which keeps deliveries in list order. With blocks 7, 8 and 9 in flight and only 8
// complete, nothing is delivered; once 7 is complete or expired, 7 and 8 go out in the same pass
// and 9 stays.
void DataStreamGevUDP::ProcessInFlightBuffers() {
    StreamInfo& si = m_streamInfo;
    BufferStateMachine& machine = *m_pBufferStateMachine;
    const bool resend = m_resendActive.load();
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    for (auto it = m_inFlightBuffers.begin(); it != m_inFlightBuffers.end();) {
        const BUFFER_HANDLE h = *it;
        Buffer* b = HandleToBuffer(h);
        if (!b) {
            udp_engine::LogError("DataStreamGevUDP::ProcessInFlightBuffers(): Invalid buffer handle in flight");
            it = m_inFlightBuffers.erase(it);
            continue;
        }
        // Received into right now: it waits (and so, in order, do the ones behind it).
        if (b == m_placedBuffer) break;
        std::unique_lock<std::mutex> bl(b->infoLock);
        if (b->state.load() != BufferState::Fill) {
            // Handed on or taken back by the consumer: it leaves the list undelivered.
            udp_engine::FreeBitmap(*b);
            bl.unlock();
            CancelResendRequests(*b);
            it = m_inFlightBuffers.erase(it);
            continue;
        }
        const int64_t now = udp_engine::NowNs();
        const auto& r = b->reception;
        // A block none of whose packets was accepted (next packet id 0) is waited for
        // only while it is the newest: behind a newer block it would hold back every
        // delivery for good.
        const bool expired = now >= r.blockDeadlineNs && now >= r.firstPacketDeadlineNs && !b->packetSeen &&
                             (b->nextPacketId != 0 || std::next(it) != m_inFlightBuffers.end());
        // Complete is the block assembler's verdict (the receive thread's); without
        // resend a block is ready once its grab thread ended it.
        const bool ready = resend ? (expired || r.complete) : r.blockEnded;
        if (!ready) break;
        // The verdict overrides a count left over from gaps that were filled later.
        if (r.complete) b->missingPackets = 0;
        udp_engine::FreeBitmap(*b);
        b->acquiring = false;
        // Only a block whose leader arrived reaches the consumer. Without one it is counted as
        // lost and its buffer goes back to the input queue to be filled again.
        if (b->leaderSeen) {
            if (resend) CancelResendRequests(*b);
            uint16_t payloadType = si.m_payloadType;
            // FinalizeBlockInfo works on these local copies, which are stored back after the call.
            uint64_t last = si.m_lastBlockId, missedImages = si.m_missedImageCount,
                     missedPackets = si.m_missedPacketCount, incomplete = si.m_cumulativeIncompleteImageCount;
            const uint64_t missedBefore = missedImages;
            FinalizeBlockInfo(payloadType, si.m_extendedId,
                              GvspBlockCounters{last, missedImages, missedPackets, incomplete}, *b, MapGvspPayloadType);
            si.m_lastBlockId = last;
            si.m_missedImageCount = missedImages;
            // Only the increase is added: if the count of this run goes from 3 to 5, the
            // cumulative one grows by 2.
            si.m_cumulativeMissedImageCount += missedImages - missedBefore;
            si.m_missedPacketCount = missedPackets;
            si.m_cumulativeIncompleteImageCount = incomplete;
            // A width of 1 is taken to mean that the block gave no usable image size. The fallback
            // applies only when both of its values are set, so width and height are replaced
            // together.
            if (b->width == 1 && m_fallbackWidth.load() != 0 && m_fallbackHeight.load() != 0) {
                b->width = uint64_t(m_fallbackWidth.load());
                b->height = uint64_t(m_fallbackHeight.load());
            }
            // The queue calls below run without infoLock.
            bl.unlock();
            // In this mode images the consumer has not fetched yet go back to the input queue
            // first, so that it gets this block next.
            if (m_bufferHandlingMode.load() == kNewestOnly && machine.GetOutputQueueCount() > 0)
                (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, kNewestOnly, true);
            (void)machine.QueueBufferToOutput(h);
        } else {
            if (resend) CancelResendRequests(*b);
            CountLostBlockInto(si, *b);
            bl.unlock();
            (void)machine.QueueBufferToInput(h);
        }
        it = m_inFlightBuffers.erase(it);
    }
}

// ---- Registration as stream slot 0 ----

void RegisterDataStreamGevUDP() {
    // The maker returns a plain new object, so whoever calls it takes over the stream.
    RegisterStreamClass(ModuleClass::kStreamUdp,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevUDP(args); });
}

namespace {
// The producer installs the engine when it is loaded.
const bool kRegistered = (RegisterDataStreamGevUDP(), true);
}  // namespace

}  // namespace GenTL
