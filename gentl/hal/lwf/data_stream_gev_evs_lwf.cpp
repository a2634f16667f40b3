#include "gentl/hal/lwf/data_stream_gev_evs_lwf.h"

#include <cstring>
#include <new>

#include "gentl/api/raise.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/lwf/evs_lwf_log.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "platform/shared_memory.h"
#include "platform/system_error.h"

namespace GenTL {
namespace {

constexpr const char* kEvsLwfOpen = "GenTL::DataStreamGevEvsLwf::Open";
constexpr const char* kEvsLwfAnnounce = "GenTL::DataStreamGevEvsLwf::AnnounceBuffer";
constexpr const char* kEvsLwfAlloc = "GenTL::DataStreamGevEvsLwf::AllocAndAnnounceBuffer";
constexpr const char* kEvsLwfStart = "GenTL::DataStreamGevEvsLwf::StartAcquisition";
constexpr const char* kEvsLwfStop = "GenTL::DataStreamGevEvsLwf::StopAcquisition";
constexpr const char* kEvsLwfSetup = "GenTL::DataStreamGevEvsLwf::SetupResendRetryParams";
constexpr const char* kEvsLwfQueueEvs = "GenTL::DataStreamGevEvsLwf::QueueEvsBuffer";
constexpr const char* kEvsLwfPop = "GenTL::DataStreamGevEvsLwf::PopTriggerEvent";
constexpr const char* kEvsLwfNotOpen = "DataStream is not open";
constexpr ACQ_START_FLAGS kEvsLwfLegacyIdFlags = 1001;
constexpr uint64_t kEvsLwfMiB = uint64_t(1) << 20;
constexpr int64_t kEvsLwfRawFrameEncoded = 2;

GC_ERROR EvsLwfNotOpen(const char* function, int line) {
    return RaiseError(GC_ERR_INVALID_HANDLE, function, line, kEvsLwfNotOpen);
}

// A callee's failure, returned unchanged under an entry naming its code.
GC_ERROR EvsLwfPushed(GC_ERROR code, const char* function, int line) {
    return ChainError(code, function, line, ErrorCodeToName(code));
}

}  // namespace

DataStreamGevEvsLwf::DataStreamGevEvsLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                         DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGev(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {
    m_streamInfo.m_evsColorTheme = 3;  // Gray
    m_streamInfo.m_evsBitDepth = 0;    // Bits8
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
    m_eventMachine = std::make_unique<BufferStateMachineGevEvsLwf>();
}

DataStreamGevEvsLwf::DataStreamGevEvsLwf(const ModuleArgs& args) : DataStreamGev(args) {
    m_streamInfo.m_evsColorTheme = 3;
    m_streamInfo.m_evsBitDepth = 0;
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
    m_eventMachine = std::make_unique<BufferStateMachineGevEvsLwf>();
}

DataStreamGevEvsLwf::~DataStreamGevEvsLwf() {
    RetireEvents();
    // A grabbing stream's threads use every member below: they end first.
    StopThreads();
    CloseTriggerQueue();
    m_receiver.reset();
    m_isGrabbing = false;
    if (BufferStateMachine* machine = GetBufferStateMachine()) machine->KillWaitOnNewBuffer();
    ReleaseEventBuffers();
}

// ---- Open, close, announce, parameters ----

GC_ERROR DataStreamGevEvsLwf::Open(IHALGvsp* pReceiver) {
    if (m_isOpen.load()) return GENTL_RAISE(kEvsLwfOpen, GC_ERR_RESOURCE_IN_USE, "DataStreamGevEvsLwf is already open");
    if (pReceiver) {
        auto* evs = dynamic_cast<IHALGvspUDPEvsLwf*>(pReceiver);
        if (!evs)
            return GENTL_RAISE(kEvsLwfOpen, GC_ERR_INVALID_PARAMETER,
                               "the receiver is not a driver-assisted event-sensor receiver");
        m_receiver.reset(evs);
    } else {
        m_receiver = std::make_unique<HALGvspUDPEvsLwf>();
    }
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvsLwf::Close() {
    if (!m_isOpen.load() || m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    m_isOpen = false;
    m_receiver.reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvsLwf::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfAnnounce, __LINE__);
    if (!phBuffer) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kEvsLwfAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : EvsLwfPushed(rc, kEvsLwfAnnounce, __LINE__);
}

GC_ERROR DataStreamGevEvsLwf::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfAlloc, __LINE__);
    if (!phBuffer) return GENTL_RAISE(kEvsLwfAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kEvsLwfAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : EvsLwfPushed(rc, kEvsLwfAlloc, __LINE__);
}

GC_ERROR DataStreamGevEvsLwf::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                     const char* serialNumber, const char* firmwareVersion,
                                                     int32_t width, int32_t height) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfSetup, __LINE__);
    {
        std::lock_guard<std::mutex> g(m_paramsLock);
        m_resendWindow = iPacketResendWindow;
        m_frameRate = frameRate;
        m_serialNumber = serialNumber ? serialNumber : "";
        m_firmwareVersion = firmwareVersion ? firmwareVersion : "";
    }
    m_decodeContext.sensorWidth = width;
    m_decodeContext.sensorHeight = height;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvsLwf::WaitForNextLeader(uint64_t iTimeout) {
    if (!m_isOpen.load()) return EvsLwfNotOpen("GenTL::DataStreamGevEvsLwf::WaitForNextLeader", __LINE__);
    return m_receiver->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevEvsLwf::ResetWaitForNextLeader() {
    if (!m_isOpen.load()) return EvsLwfNotOpen("GenTL::DataStreamGevEvsLwf::ResetWaitForNextLeader", __LINE__);
    return m_receiver->ResetWaitForNextLeader();
}

// ---- Start ----

GC_ERROR DataStreamGevEvsLwf::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfStart, __LINE__);
    if (m_isGrabbing.load())
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    BufferStateMachine& images = *m_pBufferStateMachine;
    if (images.GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            kEvsLwfStart, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kEvsLwfLegacyIdFlags)
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    StreamInfo& si = m_streamInfo;
    const int64_t format = si.m_evsOutputFormat.load();
    // A format no thread serves would run a stream that never delivers.
    if (format < 0 || format > 3)
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_PARAMETER,
                           "StreamEvsOutputFormat " + std::to_string(format) + " is not one of 0..3");
    const bool decoding = format != kEvsLwfRawFrameEncoded;
    IHALGvspUDPEvsLwf& receiver = *m_receiver;

    (void)m_pHALGev->SetMaxRetries(3);
    bool extendedId = false;
    if (const GC_ERROR rc =
            receiver.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kEvsLwfLegacyIdFlags, extendedId);
        rc)
        return EvsLwfPushed(rc, kEvsLwfStart, __LINE__);
    si.m_extendedId = extendedId;
    bool resend = si.m_packetResendEnable.load();
    if (HALGvsp::GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    si.m_packetResendEnable = resend;

    // The driver fills event buffers of the camera's largest block while decoding:
    // its stream is enabled for blocks of that size, so the block size is read first.
    uint64_t maxBlockSize = 0;
    if (decoding) {
        if (const GC_ERROR rc = receiver.GetMaxBlockSize(m_pHALGev, m_pDeviceHandle, &maxBlockSize); rc)
            return EvsLwfPushed(rc, kEvsLwfStart, __LINE__);
        if (maxBlockSize == 0) return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_PARAMETER, "maximum block size is 0");
    }

    StreamStartConfig config;
    config.packetSize = si.m_packetSize.load();
    config.autoNegotiatePacketSize = si.m_autoNegotiatePacketSize.load();
    config.extendedId = extendedId;
    config.bufferSize = decoding ? maxBlockSize : images.GetAnnouncedBufferSize();
    config.packetResendEnable = resend;
    config.interPacketTimeoutMs = si.m_interPacketTimeoutMs.load();
    config.maxResendRequestsPerImage = si.m_maxResendRequestsPerImage.load();
    config.multicast = si.m_multicastEnable.load();
    config.deviceAccessMode = m_deviceAccessMode;
    {
        std::lock_guard<std::mutex> g(m_paramsLock);
        config.resendWindowFrames = m_resendWindow;
        config.frameRate = m_frameRate;
        config.serialNumber = m_serialNumber;
        config.firmwareVersion = m_firmwareVersion;
    }
    if (const GC_ERROR rc = receiver.Start(m_pHALGev, m_pDeviceHandle, config); rc)
        return EvsLwfPushed(rc, kEvsLwfStart, __LINE__);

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
    images.RenumberAnnouncedBuffers();

    if (!decoding) {
        if (const GC_ERROR rc = receiver.AllocateDriverIoSlots(static_cast<uint32_t>(images.GetAnnouncedCount())); rc) {
            UndoStart();
            return EvsLwfPushed(rc, kEvsLwfStart, __LINE__);
        }
        StartFeeder(&DataStreamGevEvsLwf::QueueAllBuffersFromInputToLwf);
        m_decodeContext.decoderStop = false;
        m_grabThread = boost::thread([this] { GrabThreadImageAssembly(); });
        return GC_ERR_SUCCESS;
    }

    if (const GC_ERROR rc = StartEventBuffers(maxBlockSize); rc) {
        UndoStart();
        return rc;
    }
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, kOldestFirst, true);
    (void)images.FlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT, m_bufferHandlingMode.load(), true);
    m_eventBlocks.Clear();
    {
        auto queue = std::make_shared<EvsTriggerQueue>(m_eventBufferCount);
        std::lock_guard<std::mutex> g(m_triggerLock);
        m_triggers = queue;
    }
    EvsDecodeContext& ctx = m_decodeContext;
    ctx.family = EvsFamily::Driver;
    ctx.info = &m_streamInfo;
    ctx.handlingMode = [this] { return m_bufferHandlingMode.load(); };
    ctx.images = m_pBufferStateMachine.get();
    ctx.eventBlocks = &m_eventBlocks;
    ctx.eventBuffers = m_eventMachine.get();
    ctx.queueEvsBuffer = [this](BUFFER_HANDLE h) { (void)QueueEvsBuffer(h); };
    ctx.triggers = TriggerQueue();

    StartFeeder(&DataStreamGevEvsLwf::QueueAllBuffersFromEvsInputToLwf);
    ctx.decoderStop = false;
    m_grabThread = boost::thread([this] { GrabThreadImageAssemblyEvsDecode(); });
    void (DataStreamGevEvsLwf::*decoder)() = format == 0   ? &DataStreamGevEvsLwf::EvsDecoderThread
                                             : format == 1 ? &DataStreamGevEvsLwf::EvsRawDecodedXYTPThread
                                                           : &DataStreamGevEvsLwf::EvsRawDecodedThread;
    m_decoderThread = boost::thread([this, decoder] { (this->*decoder)(); });
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvsLwf::StartEventBuffers(uint64_t maxBlockSize) {
    const uint64_t poolMiB = m_streamInfo.m_evsEventBufferPoolSizeMB.load();
    const uint64_t poolBytes = poolMiB * kEvsLwfMiB;
    const uint64_t count = poolBytes / maxBlockSize;
    evs_lwf::Log(m_decodeContext, kEvsLogInfo,
                 "StartAcquisition(): Using maxBlockSize : " + std::to_string(maxBlockSize) + ".");
    evs_lwf::Log(m_decodeContext, kEvsLogInfo,
                 "StartAcquisition(): Number of image buffers : " + std::to_string(m_numStarted.load()) + ".");
    evs_lwf::Log(m_decodeContext, kEvsLogInfo,
                 "StartAcquisition(): Number of event buffers : " + std::to_string(count) + ".");
    // Without one event buffer no block could ever be received.
    if (count == 0)
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_INVALID_PARAMETER,
                           "the event buffer pool of " + std::to_string(poolMiB) + " MB holds no block of " +
                               std::to_string(maxBlockSize) + " bytes");
    // One region the driver maps once: every block lands in its slice in place.
    uint32_t error = tavric::platform::kSysOk;
    m_eventPool = tavric::platform::SharedMemory::Create(poolBytes, &error);
    if (!m_eventPool) {
        const std::string text = "StartAcquisition(): Failed to allocate " + std::to_string(poolMiB) +
                                 " MB for event buffer pool. " + std::strerror(static_cast<int>(error));
        evs_lwf::Log(m_decodeContext, kEvsLogError, text + ".");
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_OUT_OF_MEMORY, text);
    }
    m_eventBufferCount = count;
    if (const GC_ERROR rc = m_receiver->AllocateDriverIoSlots(static_cast<uint32_t>(count)); rc)
        return EvsLwfPushed(rc, kEvsLwfStart, __LINE__);
    try {
        m_eventBufferHandles.reserve(count);
    } catch (const std::bad_alloc&) {
        return GENTL_RAISE(kEvsLwfStart, GC_ERR_OUT_OF_MEMORY, "no memory for the event buffer table");
    }
    for (uint64_t i = 0; i < count; ++i) {
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR rc =
            m_eventMachine->AnnounceBuffer(m_eventPool->Data() + i * maxBlockSize, maxBlockSize, nullptr, &h);
        if (rc != GC_ERR_SUCCESS) {
            evs_lwf::Log(m_decodeContext, kEvsLogError,
                         "StartAcquisition(): AnnounceBuffer() Failed: " + std::to_string(rc) + ".");
            continue;
        }
        if (Buffer* b = HandleToBuffer(h)) b->announcedIndex = i;
        m_eventBufferHandles.push_back(h);
        (void)QueueEvsBuffer(h);
    }
    return GC_ERR_SUCCESS;
}

void DataStreamGevEvsLwf::StartFeeder(bool (DataStreamGevEvsLwf::*body)()) {
    m_feederStop = false;
    m_feederThread = std::thread([this, body] { (void)(this->*body)(); });
    m_startBarrier.wait();
}

// ---- Stop ----

void DataStreamGevEvsLwf::StopThreads() {
    m_feederStop.exchange(true);
    m_decodeContext.decoderStop = true;
    if (m_grabThread.joinable()) m_grabThread.interrupt();
    if (m_decoderThread.joinable()) m_decoderThread.interrupt();
    if (m_grabThread.joinable()) m_grabThread.join();
    if (m_decoderThread.joinable()) m_decoderThread.join();
    if (m_feederThread.joinable()) m_feederThread.join();
}

void DataStreamGevEvsLwf::UndoStart() {
    StopThreads();
    (void)m_receiver->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_numStarted = 0;
    m_eventBlocks.Clear();
    CloseTriggerQueue();
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    ReleaseEventBuffers();
}

GC_ERROR DataStreamGevEvsLwf::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfStop, __LINE__);
    if (!m_isGrabbing.load())
        return GENTL_RAISE(kEvsLwfStop, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(kEvsLwfStop, GC_ERR_NOT_IMPLEMENTED, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT)
        return GENTL_RAISE(kEvsLwfStop, GC_ERR_INVALID_INDEX, ErrorCodeToText(GC_ERR_INVALID_INDEX));
    StopThreads();
    (void)m_receiver->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_eventBlocks.Clear();
    {
        std::lock_guard<std::mutex> g(m_inFlightMutex);
        m_inFlightBuffers.clear();
    }
    m_numStarted = 0;
    CloseTriggerQueue();
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, m_bufferHandlingMode.load(), false);
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    ReleaseEventBuffers();
    return GC_ERR_SUCCESS;
}

void DataStreamGevEvsLwf::CloseTriggerQueue() {
    EvsTriggerQueuePtr queue;
    {
        std::lock_guard<std::mutex> g(m_triggerLock);
        queue.swap(m_triggers);
    }
    if (queue) queue->Close();
    m_decodeContext.triggers.reset();
}

void DataStreamGevEvsLwf::ReleaseEventBuffers() {
    for (BUFFER_HANDLE h : m_eventBufferHandles)
        if (const GC_ERROR rc = m_eventMachine->RevokeBuffer(h, nullptr, nullptr); rc != GC_ERR_SUCCESS)
            evs_lwf::Log(m_decodeContext, kEvsLogError,
                         "StopAcquisition(): Failed to revoke buffer. Error: " + std::to_string(rc) + ".");
    m_eventBufferHandles.clear();
    m_eventBufferHandles.shrink_to_fit();
    m_eventPool.reset();
    m_eventBufferCount = 0;
}

GC_ERROR DataStreamGevEvsLwf::QueueEvsBuffer(BUFFER_HANDLE hBuffer) {
    if (!m_isOpen.load()) return EvsLwfNotOpen(kEvsLwfQueueEvs, __LINE__);
    if (!hBuffer) return GENTL_RAISE(kEvsLwfQueueEvs, GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    const GC_ERROR rc = m_eventMachine->QueueBufferToInput(hBuffer);
    return rc == GC_ERR_SUCCESS ? rc : EvsLwfPushed(rc, kEvsLwfQueueEvs, __LINE__);
}

// ---- Trigger events ----

EvsTriggerQueuePtr DataStreamGevEvsLwf::TriggerQueue() {
    std::lock_guard<std::mutex> g(m_triggerLock);
    return m_triggers;
}

GC_ERROR DataStreamGevEvsLwf::PopTriggerEvent(void* pRecord, uint64_t iTimeout) {
    const EvsTriggerQueuePtr queue = TriggerQueue();
    if (!queue) return GENTL_RAISE(kEvsLwfPop, GC_ERR_ABORT, "the stream has no trigger queue");
    if (!pRecord) return GENTL_RAISE(kEvsLwfPop, GC_ERR_INVALID_PARAMETER, "pRecord==nullptr");
    EvsTriggerRecord record{};
    const GC_ERROR rc = queue->Pop(record, iTimeout);
    if (rc == GC_ERR_SUCCESS) std::memcpy(pRecord, &record, sizeof record);
    return rc;
}

GC_ERROR DataStreamGevEvsLwf::SignalTriggerEvent() {
    if (const EvsTriggerQueuePtr queue = TriggerQueue()) queue->Kill();
    return GC_ERR_SUCCESS;
}

bool DataStreamGevEvsLwf::DriverLost() const {
    auto* own = dynamic_cast<HALGvspUDPEvsLwf*>(m_receiver.get());
    return own && own->State().lastWaitError.load() == tavric::platform::kSysDeviceNotConnected;
}

// ---- Registration as stream slot 3 with the driver ----

void RegisterDataStreamGevEvsLwf() {
    RegisterStreamClass(ModuleClass::kStreamEvsLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevEvsLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kEvsLwfRegistered = (RegisterDataStreamGevEvsLwf(), true);
}  // namespace

}  // namespace GenTL
