/*
 * Runs an event-sensor stream that receives camera blocks over UDP. A start settles packet id
 * width and resend with the camera, opens the stream channel, and then runs one of two chains. Raw
 * encoded frames go straight into the announced image buffers through a grab thread, while other
 * formats go through a private pool of event buffers, with a decoder thread beside the grab
 * thread. The two buffer state machines keep image and event buffers apart, and a timer thread
 * serves the resend requests. Stopping ends the timer, grab and decoder threads before the channel
 * is closed and the resend requests are freed, because those threads use the same members.
 */
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"

#include <cstring>
#include <new>
#include <utility>  // before Asio (Boost 1.74 under C++20)

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp_evs.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/hal/udp/udp_engine.h"

namespace GenTL {
namespace {

constexpr const char* kEvsStreamClass = "DataStreamGevUDPEvs";
constexpr const char* kUdpEvsStart = "GenTL::DataStreamGevUDPEvs::StartAcquisition";

// Turns an allocation failure into a null pool and a reason text, so the start can report it as a
// GenTL error instead of letting the exception out.
std::unique_ptr<uint8_t[]> AllocatePool(uint64_t bytes, std::string& reason) {
    try {
        return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);  // left unwritten: the blocks fill it
    } catch (const std::bad_alloc& e) {
        reason = e.what();
        return nullptr;
    }
}

}  // namespace

// Defined here so that the header needs just the name and no Asio include.
struct DataStreamGevUDPEvs::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

DataStreamGevUDPEvs::DataStreamGevUDPEvs(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                         DEV_HANDLE hParentDevice, uint32_t index, uint32_t deviceOpenFlags)
    : DataStreamGevEvs(kEvsStreamClass, Chain::Text, pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index,
                       deviceOpenFlags),
      m_deviceOpenFlags(deviceOpenFlags) {
    m_bufAnnounceMin = 1;
    // The base's machine holds the consumer's image buffers; m_eventMachine holds the stream's own
    // event buffers, so neither kind turns up in the other's queues.
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    m_eventMachine = std::make_unique<BufferStateMachineGev>();
}

DataStreamGevUDPEvs::DataStreamGevUDPEvs(const ModuleArgs& args)
    : DataStreamGevEvs(kEvsStreamClass, Chain::Text, args), m_deviceOpenFlags(args.accessFlag) {
    m_bufAnnounceMin = 1;
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    m_eventMachine = std::make_unique<BufferStateMachineGev>();
}

DataStreamGevUDPEvs::~DataStreamGevUDPEvs() {
    // Destroyed while grabbing (its device closed without a stop): it stops as
    // StopAcquisition does, so the camera's channel is released and the event
    // buffers are back from the receiver before they are revoked.
    if (m_isGrabbing.load()) (void)StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    RetireEvents();
    // A grabbing stream's threads use every member below: they end first.
    StopTimer();
    m_decodeContext.decoderStop = true;
    StopReceiveAndDecoder();
    CloseTriggerQueue();
    if (m_pHal) {
        m_pHal->SignalLeader();
        DeleteHal();
    }
    m_isGrabbing = false;
    // Wakes a consumer still waiting for a new buffer before the members go away.
    if (BufferStateMachine* machine = GetBufferStateMachine()) machine->KillWaitOnNewBuffer();
    {
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        for (BUFFER_HANDLE h : m_inFlightBuffers)
            if (Buffer* b = HandleToBuffer(h)) CancelResendRequests(*b);
        m_inFlightBuffers.clear();
    }
    // Comes after the thread joins above, since the receiver writes into this memory and the
    // decoder reads it.
    ReleaseEventBuffers();
}

void DataStreamGevUDPEvs::LogLine(int32_t level, const std::string& message) {
    if (level == kEvsLogError)
        udp_engine::LogError(message);
    else
        udp_engine::LogInfo(message);
}

// m_pHal may point at the object m_pEngineHal owns, so it is cleared first.
void DataStreamGevUDPEvs::DeleteHal() {
    m_pHal = nullptr;
    m_pEngineHal.reset();
}

// ---- Open, close, announce ----

GC_ERROR DataStreamGevUDPEvs::Open(IHALGvsp* pReceiver) {
    // A HAL of its own reads the camera's versions at the next start.
    IHALGvsp* inUse = nullptr;
    // The dynamic_cast gives false for a null receiver as well as for one of another type. The
    // lambda makes the stream's own HAL, and inUse reports which HAL was taken.
    const GC_ERROR rc = OpenNamed(
        pReceiver, dynamic_cast<IHALGvspUDPEvs*>(pReceiver) != nullptr, true,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspUDPEvs>()); }, kEvsStreamClass,
        "the stream-channel HAL is not an event-sensor UDP one", &inUse);
    if (rc == GC_ERR_SUCCESS) m_pHal = dynamic_cast<IHALGvspUDPEvs*>(inUse);
    return rc;
}

GC_ERROR DataStreamGevUDPEvs::Close() {
    const GC_ERROR rc = DataStreamGevConnected::Close();
    // After a failed close the pointer stays, so a running stream can still be stopped through it.
    if (rc == GC_ERR_SUCCESS) m_pHal = nullptr;
    return rc;
}

GC_ERROR DataStreamGevUDPEvs::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AnnounceNamed(kEvsStreamClass, pBuffer, iSize, pPrivate, phBuffer);
}

GC_ERROR DataStreamGevUDPEvs::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AllocAndAnnounceNamed(kEvsStreamClass, iSize, pPrivate, phBuffer);
}

// ---- Start and stop ----

GC_ERROR DataStreamGevUDPEvs::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    int64_t format = 0;
    if (const GC_ERROR rc = CheckStart(iStartFlags, iNumToAcquire, &format); rc) return rc;
    BufferStateMachine& images = *m_pBufferStateMachine;
    StreamInfo& si = m_streamInfo;

    (void)m_pHALGev->SetMaxRetries(3);
    bool extendedId = false;
    // The id width is fixed here for the whole run: the start config, the header form the receiver
    // expects and the last packet id all follow from it. Nothing is running yet, so an error
    // simply returns.
    GC_ERROR rc =
        m_pHal->ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kStartFlagsLegacyId, extendedId);
    if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    si.m_extendedId = extendedId;

    bool resend = si.m_packetResendEnable.load();
    // A camera that lacks resend, or whose capability register cannot be read, does not fail the
    // start; the stream runs without resend. The result is written back to the setting, so it also
    // holds for later starts until it is set again.
    if (GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    si.m_packetResendEnable = resend;

    StreamStartConfig config = StartConfig(extendedId, resend, images.GetAnnouncedBufferSize(), m_deviceOpenFlags);
    rc = m_pHal->Start(m_pHALGev, m_pDeviceHandle, config);
    if (rc != GC_ERR_SUCCESS) return Pushed(rc, kUdpEvsStart, __LINE__);

    NoteStarted(config);
    m_resendActive = resend;
    m_rawEncoded = format == kRawFrameEncoded;
    // The highest packet id the header can carry: 32 bits with extended ids, otherwise 24 bits,
    // which is 16777215.
    m_lastPacketConstant = extendedId ? 0xFFFFFFFFu : 0xFFFFFFu;
    StartTimer();

    if (format == kRawFrameEncoded) {
        // The previous stop left this flag true, so it is cleared before the new thread can look
        // at it.
        m_receiveStop = false;
        (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
        if (resend)
            m_grabThread = boost::thread([this] { GrabThreadResend(); });
        else
            m_grabThread = boost::thread([this] { GrabThread(); });
        return GC_ERR_SUCCESS;
    }

    if (const GC_ERROR poolRc = StartEventBuffers(); poolRc != GC_ERR_SUCCESS) {
        // The channel is open and the timer thread is running by now, so a failure from here on
        // has to be undone and not just returned.
        UndoStart();
        return poolRc;
    }
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, kOldestFirst, true);
    (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
    StartDecodeContext(EvsFamily::Socket, nullptr);
    // Both stop flags are cleared before either thread exists; the stop paths leave them set.
    m_decodeContext.decoderStop = false;
    m_receiveStop = false;
    if (resend)
        m_grabThread = boost::thread([this] { GrabThreadResendEvsDecoder(); });
    else
        m_grabThread = boost::thread([this] { GrabThreadEvsDecoder(); });
    // The decoder is chosen once per start from the pixel format. The thread keeps its own copy of
    // body but refers to m_decodeContext, which therefore has to outlive it.
    const EvsDecoderBody body = EvsDecoderBodyFor(format);
    m_decoderThread = boost::thread([this, body] { body(m_decodeContext); });
    return GC_ERR_SUCCESS;
}

// Sizes the pool from the largest block the camera can send, allocates it in one piece and
// announces the event buffers from it. On an error the caller runs UndoStart, so nothing is rolled
// back here.
GC_ERROR DataStreamGevUDPEvs::StartEventBuffers() {
    uint64_t maxBlockSize = 0;
    if (const GC_ERROR rc = m_pHal->GetMaxBlockSize(m_pHALGev, m_pDeviceHandle, maxBlockSize); rc)
        return Pushed(rc, kUdpEvsStart, __LINE__);
    if (maxBlockSize == 0) return GENTL_RAISE(kUdpEvsStart, GC_ERR_INVALID_PARAMETER, "maximum block size is 0");
    uint64_t poolMiB = 0;
    uint64_t count = 0;
    if (const GC_ERROR rc = CountEventBuffers(maxBlockSize, &poolMiB, &count); rc) return rc;
    std::string reason;
    // Reserving the handle list up front brings its allocation failure into the same error branch
    // as the pool's.
    try {
        m_eventBufferHandles.reserve(count);
    } catch (const std::bad_alloc& e) {
        reason = e.what();
    }
    // A failed reservation leaves a reason and skips the allocation. The check below then relies
    // on m_eventPool having been null on entry.
    if (reason.empty()) m_eventPool = (m_poolAllocator ? m_poolAllocator : AllocatePool)(poolMiB * kEvsPoolMiB, reason);
    if (!m_eventPool) {
        const std::string text = "StartAcquisition(): Failed to allocate " + std::to_string(poolMiB) +
                                 " MB for event buffer pool. " + reason;
        udp_engine::LogError(text + ".");
        return GENTL_RAISE(kUdpEvsStart, GC_ERR_RESOURCE_EXHAUSTED, text);
    }
    m_eventBufferCount = count;
    AnnounceEventBuffers(count, maxBlockSize);
    return GC_ERR_SUCCESS;
}

// Takes back a start that opened the channel but got no event buffers. It follows the order of
// StopAcquisition; the grab and decoder threads were not started, so their joins are skipped.
void DataStreamGevUDPEvs::UndoStart() {
    StopTimer();
    m_decodeContext.decoderStop = true;
    StopReceiveAndDecoder();
    m_pHal->SignalLeader();
    m_isGrabbing = false;
    (void)m_pHal->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize, m_deviceOpenFlags);
    m_numStarted = 0;
    CloseTriggerQueue();
    ReleaseEventBuffers();
}

void DataStreamGevUDPEvs::StartTimer() {
    // A stopped io_context makes run() return at once until it is restarted.
    GetIoContext().restart();
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timer = std::make_unique<Timer>(GetIoContext());
        m_timerActive = true;
        ArmTimer();
    }
    m_timerThread = std::thread([this] {
        // Without this guard run() would return as soon as no wait was pending.
        auto guard = boost::asio::make_work_guard(GetIoContext());
        GetIoContext().run();
    });
}

void DataStreamGevUDPEvs::StopTimer() {
    {
        // cancel() cannot recall a handler whose wait has already expired, so the active flag is
        // cleared under the same lock. The lock is released before the join, so a handler that
        // needs it can still finish.
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timerActive = false;
        if (m_timer) m_timer->timer.cancel();
    }
    if (m_timerThread.joinable()) {
        // The work guard keeps run() going after the cancel, so stop() is what lets the join
        // return.
        GetIoContext().stop();
        m_timerThread.join();
        GetIoContext().restart();
    }
    std::lock_guard<std::mutex> g(m_timerLock);
    m_timer.reset();
}

void DataStreamGevUDPEvs::StopReceiveAndDecoder() {
    {
        boost::lock_guard<boost::mutex> g(m_receiveStopLock);
        // Set under the lock so that a waiter cannot test the flag, miss the notification and then
        // sleep.
        m_receiveStop = true;
    }
    m_receiveStopCondition.notify_all();
    // Both threads are interrupted before either is joined, so one that waits for the other cannot
    // hold up the stop.
    if (m_grabThread.joinable()) m_grabThread.interrupt();
    if (m_decoderThread.joinable()) m_decoderThread.interrupt();
    if (m_grabThread.joinable()) m_grabThread.join();
    if (m_decoderThread.joinable()) m_decoderThread.join();
}

GC_ERROR DataStreamGevUDPEvs::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (const GC_ERROR rc = CheckStop(iStopFlags); rc) return rc;

    StopTimer();
    m_decodeContext.decoderStop = true;
    StopReceiveAndDecoder();
    m_pHal->SignalLeader();
    m_isGrabbing = false;
    (void)m_pHal->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize, m_deviceOpenFlags);
    {
        // Locks nest here as in-flight, then the buffer's resend lock, then the pending lock;
        // other code has to keep this order.
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        for (BUFFER_HANDLE h : m_inFlightBuffers)
            if (Buffer* b = HandleToBuffer(h)) CancelResendRequests(*b);
        m_inFlightBuffers.clear();
    }
    {
        // Records of this run would name revoked buffers in the next.
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pendingResends.clear();
    }
    m_numStarted = 0;
    DiscardAfterStop();
    return GC_ERR_SUCCESS;
}

// ---- Resend timer and requests ----

void DataStreamGevUDPEvs::ArmTimer() {
    m_timer->timer.expires_after(std::chrono::milliseconds(kResendTimerPeriodMs));
    // One call arms one wait, so a periodic timer needs a new call after each expiry. The handler
    // also runs on cancellation, and the flag tells it which case it is.
    m_timer->timer.async_wait(
        [this](const boost::system::error_code& ec) { OnResendTimer(ec == boost::asio::error::operation_aborted); });
}

void DataStreamGevUDPEvs::CancelResendRequests(Buffer& buffer) {
    std::lock_guard<std::mutex> g(buffer.resendLock);
    for (ResendRequest* q : buffer.resendRequests) {
        {
            // m_pendingResends holds plain pointers to requests that the buffer's list frees. Each
            // is taken off before its delete, or the pending list would keep a dangling pointer.
            std::lock_guard<std::mutex> pl(m_pendingLock);
            m_pendingResends.remove(q);
        }
        delete q;
    }
    buffer.resendRequests.clear();
}

// ---- Packet resend support ----

GC_ERROR GetCameraPacketResendSupport(IHALGev* hal, DeviceHandle* device, bool& resendEnable) {
    if (!hal) {
        resendEnable = false;
        return StoreBareError(GC_ERR_INVALID_HANDLE);
    }
    uint32_t caps = 0;
    if (const GC_ERROR rc = hal->ReadReg(device, gvsp_reg::kGvcpCapability, &caps); rc) {
        resendEnable = false;
        udp_engine::LogInfo("GenTL::GetCameraPacketResendSupport ReadReg sk_addrGvcpCaps = " +
                            std::to_string(gvsp_reg::kGvcpCapability) + ": " + std::to_string(rc));
        return rc;
    }
    // Success leaves resendEnable as the caller set it: false stays false even if the camera can
    // resend. This function can turn resend off but not on.
    if (caps & gvsp_reg::kGvcpCapabilityPacketResend) return GC_ERR_SUCCESS;
    resendEnable = false;
    udp_engine::LogInfo("GenTL::GetCameraPacketResendSupport PACKETRESEND_CMD is not supported");
    return GC_ERR_NOT_IMPLEMENTED;
}

// ---- Registration as stream slot 3 ----

void RegisterDataStreamGevUDPEvs() {
    RegisterStreamClass(ModuleClass::kStreamUdpEvs,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevUDPEvs(args); });
}

namespace {
// The comma expression runs the registration during static initialisation, so the class is known
// without an explicit call.
const bool kRegistered = (RegisterDataStreamGevUDPEvs(), true);
}  // namespace

}  // namespace GenTL
