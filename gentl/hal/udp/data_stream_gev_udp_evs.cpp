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
constexpr const char* kStart = "GenTL::DataStreamGevUDPEvs::StartAcquisition";
constexpr const char* kStop = "GenTL::DataStreamGevUDPEvs::StopAcquisition";
constexpr const char* kQueueEvs = "GenTL::DataStreamGevUDPEvs::QueueEvsBuffer";
constexpr const char* kNotOpen = "DataStream is not open";
constexpr uint32_t kStartFlagsLegacyId = 1001;
constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr int64_t kRawFrameEncoded = 2;

GC_ERROR NotOpen(const char* function, int line) { return RaiseError(GC_ERR_INVALID_HANDLE, function, line, kNotOpen); }

GC_ERROR Pushed(GC_ERROR code, const char* function, int line) {
    return ChainError(code, function, line, ErrorCodeToText(code));
}

std::unique_ptr<uint8_t[]> AllocatePool(uint64_t bytes, std::string& reason) {
    try {
        return std::unique_ptr<uint8_t[]>(new uint8_t[bytes]);  // left unwritten: the blocks fill it
    } catch (const std::bad_alloc& e) {
        reason = e.what();
        return nullptr;
    }
}

}  // namespace

struct DataStreamGevUDPEvs::Timer {
    explicit Timer(boost::asio::io_context& io) : timer(io) {}
    boost::asio::steady_timer timer;
};

DataStreamGevUDPEvs::DataStreamGevUDPEvs(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                         DEV_HANDLE hParentDevice, uint32_t index, uint32_t deviceOpenFlags)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, deviceOpenFlags),
      m_deviceOpenFlags(deviceOpenFlags) {
    m_bufAnnounceMin = 1;
    m_streamInfo.m_evsColorTheme = 3;  // Gray
    m_streamInfo.m_evsBitDepth = 0;    // Bits8
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    m_eventMachine = std::make_unique<BufferStateMachineGev>();
}

DataStreamGevUDPEvs::DataStreamGevUDPEvs(const ModuleArgs& args)
    : DataStreamGevConnected(args), m_deviceOpenFlags(args.accessFlag) {
    m_bufAnnounceMin = 1;
    m_streamInfo.m_evsColorTheme = 3;
    m_streamInfo.m_evsBitDepth = 0;
    SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    m_eventMachine = std::make_unique<BufferStateMachineGev>();
}

DataStreamGevUDPEvs::~DataStreamGevUDPEvs() {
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
    if (BufferStateMachine* machine = GetBufferStateMachine()) machine->KillWaitOnNewBuffer();
    {
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        for (BUFFER_HANDLE h : m_inFlightBuffers)
            if (Buffer* b = HandleToBuffer(h)) CancelResendRequests(*b);
        m_inFlightBuffers.clear();
    }
    ReleaseEventBuffers();
}

void DataStreamGevUDPEvs::DeleteHal() {
    m_pHal = nullptr;
    m_pEngineHal.reset();
}

// ---- Open, close, announce ----

GC_ERROR DataStreamGevUDPEvs::Open(IHALGvsp* pReceiver) {
    // A HAL of its own reads the camera's versions at the next start.
    IHALGvsp* inUse = nullptr;
    const GC_ERROR rc = OpenNamed(
        pReceiver, dynamic_cast<IHALGvspUDPEvs*>(pReceiver) != nullptr, true,
        [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspUDPEvs>()); }, kEvsStreamClass,
        "the stream-channel HAL is not an event-sensor UDP one", &inUse);
    if (rc == GC_ERR_SUCCESS) m_pHal = dynamic_cast<IHALGvspUDPEvs*>(inUse);
    return rc;
}

GC_ERROR DataStreamGevUDPEvs::Close() {
    const GC_ERROR rc = DataStreamGevConnected::Close();
    if (rc == GC_ERR_SUCCESS) m_pHal = nullptr;
    return rc;
}

GC_ERROR DataStreamGevUDPEvs::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AnnounceNamed(kEvsStreamClass, pBuffer, iSize, pPrivate, phBuffer);
}

GC_ERROR DataStreamGevUDPEvs::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    return AllocAndAnnounceNamed(kEvsStreamClass, iSize, pPrivate, phBuffer);
}

GC_ERROR DataStreamGevUDPEvs::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                     const char* serialNumber, const char* firmwareVersion,
                                                     int32_t width, int32_t height) {
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDPEvs::SetupResendRetryParams", __LINE__);
    std::lock_guard<std::mutex> g(m_paramsLock);
    m_resendWindow = iPacketResendWindow;
    m_frameRate = frameRate;
    m_serialNumber = serialNumber ? serialNumber : "";
    m_firmwareVersion = firmwareVersion ? firmwareVersion : "";
    m_decodeContext.sensorWidth = width;
    m_decodeContext.sensorHeight = height;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevUDPEvs::WaitForNextLeader(uint64_t iTimeout) {
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDPEvs::WaitForNextLeader", __LINE__);
    return m_pHal->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevUDPEvs::ResetWaitForNextLeader() {
    if (!m_isOpen.load()) return NotOpen("GenTL::DataStreamGevUDPEvs::ResetWaitForNextLeader", __LINE__);
    return m_pHal->ResetWaitForNextLeader();
}

// ---- Start and stop ----

GC_ERROR DataStreamGevUDPEvs::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return NotOpen(kStart, __LINE__);
    if (m_isGrabbing.load())
        return GENTL_RAISE(kStart, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    BufferStateMachine& images = *m_pBufferStateMachine;
    if (images.GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            kStart, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kStartFlagsLegacyId)
        return GENTL_RAISE(kStart, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    StreamInfo& si = m_streamInfo;
    const int64_t format = si.m_evsOutputFormat.load();
    // A format no thread serves would run a stream that never delivers.
    if (format < 0 || format > 3)
        return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER,
                           "StreamEvsOutputFormat " + std::to_string(format) + " is not one of 0..3");

    (void)m_pHALGev->SetMaxRetries(3);
    bool extendedId = false;
    GC_ERROR rc =
        m_pHal->ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kStartFlagsLegacyId, extendedId);
    if (rc != GC_ERR_SUCCESS) return StoreBareError(rc);
    si.m_extendedId = extendedId;

    bool resend = si.m_packetResendEnable.load();
    if (GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    si.m_packetResendEnable = resend;

    StreamStartConfig config;
    config.packetSize = si.m_packetSize;
    config.autoNegotiatePacketSize = si.m_autoNegotiatePacketSize;
    config.extendedId = extendedId;
    config.bufferSize = images.GetAnnouncedBufferSize();
    config.packetResendEnable = resend;
    config.interPacketTimeoutMs = si.m_interPacketTimeoutMs;
    config.maxResendRequestsPerImage = si.m_maxResendRequestsPerImage;
    config.multicast = si.m_multicastEnable;
    config.deviceAccessMode = m_deviceOpenFlags;
    {
        std::lock_guard<std::mutex> g(m_paramsLock);
        config.resendWindowFrames = m_resendWindow;
        config.frameRate = m_frameRate;
        config.serialNumber = m_serialNumber;
        config.firmwareVersion = m_firmwareVersion;
    }
    rc = m_pHal->Start(m_pHALGev, m_pDeviceHandle, config);
    if (rc != GC_ERR_SUCCESS) return Pushed(rc, kStart, __LINE__);

    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = images.GetInputQueueCount();
    si.m_missedImageCount = 0;
    si.m_missedPacketCount = 0;
    si.m_evsEventRate = 0.0;
    si.m_packetSize = config.packetSize;
    si.m_interPacketTimeoutMs = config.interPacketTimeoutMs;
    si.m_bufferExpiryMs = config.bufferExpiryMs;
    si.m_resendAttempts = config.resendAttempts;
    m_resendActive = resend;
    m_rawEncoded = format == kRawFrameEncoded;
    m_lastPacketConstant = extendedId ? 0xFFFFFFFFu : 0xFFFFFFu;
    StartTimer();

    if (format == kRawFrameEncoded) {
        m_receiveStop = false;
        (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
        if (resend)
            m_grabThread = boost::thread([this] { GrabThreadResend(); });
        else
            m_grabThread = boost::thread([this] { GrabThread(); });
        return GC_ERR_SUCCESS;
    }

    if (const GC_ERROR poolRc = StartEventBuffers(); poolRc != GC_ERR_SUCCESS) {
        UndoStart();
        return poolRc;
    }
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, kOldestFirst, true);
    (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
    {
        auto queue = std::make_shared<EvsTriggerQueue>(m_eventBufferCount);
        std::lock_guard<std::mutex> g(m_triggerLock);
        m_triggers = queue;
    }

    EvsDecodeContext& ctx = m_decodeContext;
    ctx.family = EvsFamily::Socket;
    ctx.info = &m_streamInfo;
    ctx.handlingMode = [this] { return m_bufferHandlingMode.load(); };
    ctx.images = m_pBufferStateMachine.get();
    ctx.eventBlocks = nullptr;
    ctx.eventBuffers = m_eventMachine.get();
    ctx.queueEvsBuffer = [this](BUFFER_HANDLE h) { (void)QueueEvsBuffer(h); };
    ctx.triggers = TriggerQueue();
    ctx.decoderStop = false;
    m_receiveStop = false;
    if (resend)
        m_grabThread = boost::thread([this] { GrabThreadResendEvsDecoder(); });
    else
        m_grabThread = boost::thread([this] { GrabThreadEvsDecoder(); });
    const EvsDecoderBody body = EvsDecoderBodyFor(format);
    m_decoderThread = boost::thread([this, body] { body(m_decodeContext); });
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevUDPEvs::StartEventBuffers() {
    const StreamInfo& si = m_streamInfo;
    uint64_t maxBlockSize = 0;
    if (const GC_ERROR rc = m_pHal->GetMaxBlockSize(m_pHALGev, m_pDeviceHandle, maxBlockSize); rc)
        return Pushed(rc, kStart, __LINE__);
    if (maxBlockSize == 0) return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER, "maximum block size is 0");
    const uint64_t poolMiB = si.m_evsEventBufferPoolSizeMB.load();
    const uint64_t poolBytes = poolMiB * kMiB;
    const uint64_t count = poolBytes / maxBlockSize;
    udp_engine::LogInfo("StartAcquisition(): Using maxBlockSize : " + std::to_string(maxBlockSize) + ".");
    udp_engine::LogInfo("StartAcquisition(): Number of image buffers : " + std::to_string(m_numStarted.load()) + ".");
    udp_engine::LogInfo("StartAcquisition(): Number of event buffers : " + std::to_string(count) + ".");
    // Without one event buffer no block could ever be received.
    if (count == 0)
        return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER,
                           "the event buffer pool of " + std::to_string(poolMiB) + " MB holds no block of " +
                               std::to_string(maxBlockSize) + " bytes");
    std::string reason;
    try {
        m_eventBufferHandles.reserve(count);
    } catch (const std::bad_alloc& e) {
        reason = e.what();
    }
    if (reason.empty()) m_eventPool = (m_poolAllocator ? m_poolAllocator : AllocatePool)(poolBytes, reason);
    if (!m_eventPool) {
        const std::string text = "StartAcquisition(): Failed to allocate " + std::to_string(poolMiB) +
                                 " MB for event buffer pool. " + reason;
        udp_engine::LogError(text + ".");
        return GENTL_RAISE(kStart, GC_ERR_RESOURCE_EXHAUSTED, text);
    }
    m_maxBlockSize = maxBlockSize;
    m_eventBufferCount = count;
    for (uint64_t i = 0; i < count; ++i) {
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR rc =
            m_eventMachine->AnnounceBuffer(m_eventPool.get() + i * maxBlockSize, maxBlockSize, nullptr, &h);
        if (rc != GC_ERR_SUCCESS) {
            udp_engine::LogError("StartAcquisition(): AnnounceBuffer() Failed: " + std::to_string(rc) + ".");
            continue;
        }
        if (Buffer* b = HandleToBuffer(h)) b->announcedIndex = i;
        m_eventBufferHandles.push_back(h);
        (void)QueueEvsBuffer(h);
    }
    return GC_ERR_SUCCESS;
}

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
    GetIoContext().restart();
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timer = std::make_unique<Timer>(GetIoContext());
        m_timerActive = true;
        ArmTimer();
    }
    m_timerThread = std::thread([this] {
        auto guard = boost::asio::make_work_guard(GetIoContext());
        GetIoContext().run();
    });
}

void DataStreamGevUDPEvs::StopTimer() {
    {
        std::lock_guard<std::mutex> g(m_timerLock);
        m_timerActive = false;
        if (m_timer) m_timer->timer.cancel();
    }
    if (m_timerThread.joinable()) {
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
        m_receiveStop = true;
    }
    m_receiveStopCondition.notify_all();
    if (m_grabThread.joinable()) m_grabThread.interrupt();
    if (m_decoderThread.joinable()) m_decoderThread.interrupt();
    if (m_grabThread.joinable()) m_grabThread.join();
    if (m_decoderThread.joinable()) m_decoderThread.join();
}

void DataStreamGevUDPEvs::CloseTriggerQueue() {
    EvsTriggerQueuePtr queue;
    {
        std::lock_guard<std::mutex> g(m_triggerLock);
        queue.swap(m_triggers);
    }
    if (queue) queue->Close();
    m_decodeContext.triggers.reset();
}

void DataStreamGevUDPEvs::ReleaseEventBuffers() {
    for (BUFFER_HANDLE h : m_eventBufferHandles)
        if (const GC_ERROR rc = m_eventMachine->RevokeBuffer(h, nullptr, nullptr); rc != GC_ERR_SUCCESS)
            udp_engine::LogError("StopAcquisition(): Failed to revoke buffer. Error: " + std::to_string(rc) + ".");
    m_eventBufferHandles.clear();
    m_eventBufferHandles.shrink_to_fit();
    m_eventPool.reset();
    m_eventBufferCount = 0;
    m_maxBlockSize = 0;
}

GC_ERROR DataStreamGevUDPEvs::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return NotOpen(kStop, __LINE__);
    if (!m_isGrabbing.load()) return GENTL_RAISE(kStop, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(kStop, GC_ERR_NOT_IMPLEMENTED, ErrorCodeToText(GC_ERR_NOT_IMPLEMENTED));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT)
        return GENTL_RAISE(kStop, GC_ERR_INVALID_INDEX, ErrorCodeToText(GC_ERR_INVALID_INDEX));

    StopTimer();
    m_decodeContext.decoderStop = true;
    StopReceiveAndDecoder();
    m_pHal->SignalLeader();
    m_isGrabbing = false;
    (void)m_pHal->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize, m_deviceOpenFlags);
    {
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
    CloseTriggerQueue();
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, m_bufferHandlingMode.load(), false);
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    ReleaseEventBuffers();
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevUDPEvs::QueueEvsBuffer(BUFFER_HANDLE hBuffer) {
    if (!m_isOpen.load()) return NotOpen(kQueueEvs, __LINE__);
    if (!hBuffer) return GENTL_RAISE(kQueueEvs, GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    const GC_ERROR rc = m_eventMachine->QueueBufferToInput(hBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, kQueueEvs, __LINE__);
}

// ---- Trigger events ----

EvsTriggerQueuePtr DataStreamGevUDPEvs::TriggerQueue() {
    std::lock_guard<std::mutex> g(m_triggerLock);
    return m_triggers;
}

GC_ERROR DataStreamGevUDPEvs::PopTriggerEvent(void* pRecord, uint64_t iTimeout) {
    const EvsTriggerQueuePtr queue = TriggerQueue();
    if (!queue)
        return GENTL_RAISE("GenTL::DataStreamGevUDPEvs::PopTriggerEvent", GC_ERR_ABORT,
                           "the stream has no trigger queue");
    if (!pRecord)
        return GENTL_RAISE("GenTL::DataStreamGevUDPEvs::PopTriggerEvent", GC_ERR_INVALID_PARAMETER, "pRecord==nullptr");
    EvsTriggerRecord record{};
    const GC_ERROR rc = queue->Pop(record, iTimeout);
    if (rc == GC_ERR_SUCCESS) std::memcpy(pRecord, &record, sizeof record);
    return rc;
}

GC_ERROR DataStreamGevUDPEvs::SignalTriggerEvent() {
    if (const EvsTriggerQueuePtr queue = TriggerQueue()) queue->Kill();
    return GC_ERR_SUCCESS;
}

// ---- Resend timer and requests ----

void DataStreamGevUDPEvs::ArmTimer() {
    m_timer->timer.expires_after(std::chrono::milliseconds(kResendTimerPeriodMs));
    m_timer->timer.async_wait(
        [this](const boost::system::error_code& ec) { OnResendTimer(ec == boost::asio::error::operation_aborted); });
}

void DataStreamGevUDPEvs::CancelResendRequests(Buffer& buffer) {
    std::lock_guard<std::mutex> g(buffer.resendLock);
    for (ResendRequest* q : buffer.resendRequests) {
        {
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
const bool kRegistered = (RegisterDataStreamGevUDPEvs(), true);
}  // namespace

}  // namespace GenTL
