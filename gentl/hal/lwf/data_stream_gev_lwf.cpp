#include "gentl/hal/lwf/data_stream_gev_lwf.h"

#include <boost/thread/thread.hpp>

#include <exception>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/stream_channel_negotiation.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "gentl/stream/payload_type.h"
#include "platform/system_error.h"

namespace GenTL {
namespace {

constexpr ACQ_START_FLAGS kStartFlagsGvspLegacyId = 1001;
constexpr uint32_t kCompletionWaitMs = 50;
constexpr uint64_t kStreamPacketOverhead = 36, kStreamExtendedPacketOverhead = 48;
constexpr const char* kOpen = "GenTL::DataStreamGevLwf::Open";
constexpr const char* kAnnounce = "GenTL::DataStreamGevLwf::AnnounceBuffer";
constexpr const char* kAlloc = "GenTL::DataStreamGevLwf::AllocAndAnnounceBuffer";
constexpr const char* kStart = "GenTL::DataStreamGevLwf::StartAcquisition";
constexpr const char* kStop = "GenTL::DataStreamGevLwf::StopAcquisition";
constexpr const char* kSetup = "GenTL::DataStreamGevLwf::SetupResendRetryParams";
constexpr const char* kNotOpen = "DataStream is not open";

uint64_t CeilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : (a + b - 1) / b; }

}  // namespace

DataStreamGevLwf::DataStreamGevLwf(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                   DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

DataStreamGevLwf::DataStreamGevLwf(const ModuleArgs& args) : DataStreamGevConnected(args) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevLwf>());
}

DataStreamGevLwf::~DataStreamGevLwf() {
    StopThreads();
    m_pEngineHal.reset();
    m_isGrabbing = false;
    if (m_pBufferStateMachine) m_pBufferStateMachine->KillWaitOnNewBuffer();
}

IHALGvspUDPLwf* DataStreamGevLwf::Receiver() const { return static_cast<IHALGvspUDPLwf*>(m_pEngineHal.get()); }

GC_ERROR DataStreamGevLwf::Open(IHALGvsp* pReceiver) {
    if (m_isOpen.load()) return GENTL_RAISE(kOpen, GC_ERR_RESOURCE_IN_USE, "DataStreamGevLwf is already open");
    if (pReceiver) {
        if (!dynamic_cast<IHALGvspUDPLwf*>(pReceiver))
            return GENTL_RAISE(kOpen, GC_ERR_INVALID_PARAMETER, "the receiver is not a driver-assisted UDP receiver");
        m_pEngineHal.reset(pReceiver);
    } else {
        m_pEngineHal = std::make_unique<HALGvspUDPLwf>();
    }
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevLwf::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_HANDLE, kNotOpen);
    if (!phBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAnnounce, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevLwf::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!m_isOpen.load()) return GENTL_RAISE(kAlloc, GC_ERR_INVALID_HANDLE, kNotOpen);
    if (!phBuffer) return GENTL_RAISE(kAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAlloc, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevLwf::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                  const char* serialNumber, const char* firmwareVersion, int32_t,
                                                  int32_t) {
    if (!m_isOpen.load()) return GENTL_RAISE(kSetup, GC_ERR_INVALID_HANDLE, kNotOpen);
    if (!serialNumber || !firmwareVersion)
        return GENTL_RAISE(kSetup, GC_ERR_INVALID_PARAMETER, "serialNumber==nullptr || firmwareVersion==nullptr");
    m_resendWindow = iPacketResendWindow;
    m_frameRate = frameRate;
    m_serialNumber = serialNumber;
    m_firmwareVersion = firmwareVersion;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevLwf::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return GENTL_RAISE(kStart, GC_ERR_INVALID_HANDLE, kNotOpen);
    if (m_isGrabbing.load())
        return GENTL_RAISE(kStart, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    if (machine.GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            kStart, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(kStart, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kStartFlagsGvspLegacyId)
        return GENTL_RAISE(kStart, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    IHALGvspUDPLwf& receiver = *Receiver();
    bool extendedId = false;
    if (const GC_ERROR rc = receiver.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle,
                                                         iStartFlags == kStartFlagsGvspLegacyId, extendedId);
        rc)
        return StoreBareError(rc);
    m_streamInfo.m_extendedId = extendedId;
    bool resend = m_streamInfo.m_packetResendEnable.load();
    if (HALGvsp::GetCameraPacketResendSupport(m_pHALGev, m_pDeviceHandle, resend) != GC_ERR_SUCCESS) resend = false;
    m_streamInfo.m_packetResendEnable = resend;

    StreamStartConfig config;
    config.packetSize = m_streamInfo.m_packetSize.load();
    config.autoNegotiatePacketSize = m_streamInfo.m_autoNegotiatePacketSize.load();
    config.extendedId = extendedId;
    config.bufferSize = machine.GetAnnouncedBufferSize();
    config.packetResendEnable = resend;
    config.interPacketTimeoutMs = m_streamInfo.m_interPacketTimeoutMs.load();
    config.maxResendRequestsPerImage = m_streamInfo.m_maxResendRequestsPerImage.load();
    config.multicast = m_streamInfo.m_multicastEnable.load();
    config.deviceAccessMode = m_deviceAccessMode;
    config.resendWindowFrames = m_resendWindow;
    config.frameRate = m_frameRate;
    config.serialNumber = m_serialNumber;
    config.firmwareVersion = m_firmwareVersion;
    if (const GC_ERROR rc = receiver.Start(m_pHALGev, m_pDeviceHandle, config); rc)
        return GENTL_CHAIN(kStart, rc, ErrorCodeToName(rc));

    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = machine.GetInputQueueCount();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
    m_streamInfo.m_packetSize = config.packetSize;
    m_streamInfo.m_interPacketTimeoutMs = config.interPacketTimeoutMs;
    m_streamInfo.m_bufferExpiryMs = config.bufferExpiryMs;
    m_streamInfo.m_resendAttempts = config.resendAttempts;
    machine.RenumberAnnouncedBuffers();
    if (const GC_ERROR rc = receiver.AllocateDriverIoSlots(static_cast<uint32_t>(machine.GetAnnouncedCount())); rc) {
        // Nothing may stay started without the threads that would stop it.
        (void)receiver.Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
        m_isGrabbing = false;
        m_numStarted = 0;
        return GENTL_CHAIN(kStart, rc, ErrorCodeToName(rc));
    }
    m_stop = false;
    std::promise<void> initialPass;
    std::future<void> passed = initialPass.get_future();
    m_queueThread = std::thread([this, &initialPass] { QueueAllBuffersFromInputToLwf(&initialPass); });
    passed.wait();
    m_grabThread = boost::thread([this] { GrabThreadImageAssembly(); });
    return GC_ERR_SUCCESS;
}

void DataStreamGevLwf::DrainInputToDriver() {
    BufferStateMachine& machine = *m_pBufferStateMachine;
    while (BUFFER_HANDLE handle = machine.PopInputToFill()) {
        if (const GC_ERROR rc = Receiver()->QueueImageBufferInLwfDriver(handle); rc) {
            const std::string code = std::to_string(rc);
            GLogger::LogError(
                "", FormatString("DataStreamGevLwf::QueueAllBuffersFromInputToLwf(): Failed to queue buffer to "
                                 "driver. Error: {0}",
                                 {code.c_str()})
                        .c_str());
        }
    }
}

void DataStreamGevLwf::QueueAllBuffersFromInputToLwf(std::promise<void>* initialPassDone) {
    DrainInputToDriver();
    initialPassDone->set_value();
    while (!m_stop.load()) {
        m_pBufferStateMachine->WaitForInputBuffer();
        DrainInputToDriver();
    }
}

void DataStreamGevLwf::Complete(BUFFER_HANDLE handle, uint64_t payloadPerPacket, uint64_t defaultExpected,
                                uint64_t& previousId) {
    Buffer* b = HandleToBuffer(handle);
    if (!b) return;
    bool incomplete = false;
    {
        std::lock_guard<std::mutex> lock(b->infoLock);
        const uint64_t filled = b->sizeFilled;
        const uint64_t received = filled / payloadPerPacket + (filled % payloadPerPacket ? 1 : 0) +
                                  (b->leaderSeen ? 1 : 0) + (b->trailerSeen ? 1 : 0);
        uint64_t d = b->frameId - previousId;
        if (b->frameId < previousId) d = m_streamInfo.m_extendedId.load() ? d - 1 : d + 0xFFFF;
        // A repeated id (d 0) is no gap.
        if (d > 1) {
            m_streamInfo.m_missedImageCount += d - 1;
            m_streamInfo.m_cumulativeMissedImageCount += d - 1;
        }
        previousId = b->frameId;
        MapGvspPayloadType(b->payloadType, *b);
        uint64_t expected = defaultExpected;
        if (b->width == 1 && b->trailerSeen) {
            incomplete = filled < b->deliveredImageHeight;
            expected = CeilDiv(b->trailerHeight, payloadPerPacket) + 2;
        } else {
            incomplete = filled < b->dataSize;
        }
        b->incomplete = incomplete;
        if (expected > received) m_streamInfo.m_missedPacketCount += expected - received;
    }
    if (incomplete) ++m_streamInfo.m_cumulativeIncompleteImageCount;
    BufferStateMachine& machine = *m_pBufferStateMachine;
    const uint64_t mode = m_bufferHandlingMode.load();
    if (mode == kNewestOnly && machine.GetOutputQueueCount() > 0)
        (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, mode, m_isGrabbing.load());
    (void)machine.QueueBufferToOutput(handle);
}

void DataStreamGevLwf::GrabThreadImageAssembly() {
    GLogger::LogDebug("DataStreamGevLwf::GrabThreadImageAssembly(): Starting");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    IHALGvspUDPLwf& receiver = *Receiver();
    const uint64_t overhead = m_streamInfo.m_extendedId.load() ? kStreamExtendedPacketOverhead : kStreamPacketOverhead;
    const uint64_t packetSize = m_streamInfo.m_packetSize.load();
    // A start succeeded only with room for payload in a packet.
    const uint64_t payloadPerPacket = packetSize > overhead ? packetSize - overhead : 1;
    const uint64_t defaultExpected = CeilDiv(machine.GetAnnouncedBufferSize(), payloadPerPacket) + 2;
    uint64_t previousId = 0;
    Buffer* last = nullptr;
    for (;;) {
        try {
            boost::this_thread::interruption_point();
            machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            boost::this_thread::interruption_point();
            void* handle = nullptr;
            uint32_t bytes = 0;
            const GC_ERROR rc = receiver.GetNextImageFromLwf(&handle, &bytes, kCompletionWaitMs);
            if (rc == GC_ERR_IO && DriverLost()) {
                // Nothing will complete again: the consumer's wait ends, the stop still works.
                GLogger::LogError("", "GenTL::DataStreamGevLwf::GrabThreadImageAssembly(): filter driver lost: 1167");
                machine.KillWaitOnNewBuffer();
                for (;;) boost::this_thread::sleep_for(boost::chrono::milliseconds(kCompletionWaitMs));
            }
            if (rc != GC_ERR_SUCCESS || !handle) continue;
            last = HandleToBuffer(handle);
            if (!last) continue;
            Complete(handle, payloadPerPacket, defaultExpected, previousId);
        } catch (const boost::thread_interrupted&) {
            if (last) {
                std::lock_guard<std::mutex> lock(last->infoLock);
                last->acquiring = false;
            }
            return;
        } catch (const std::exception& e) {
            // The stream still claims to grab: keep taking completions.
            GLogger::LogError(
                "", (std::string("DataStreamGevLwf::GrabThreadImageAssembly(): exception: ") + e.what()).c_str());
        }
    }
}

bool DataStreamGevLwf::DriverLost() const {
    auto* own = dynamic_cast<HALGvspUDPLwf*>(m_pEngineHal.get());
    return own && own->State().lastWaitError.load() == tavric::platform::kSysDeviceNotConnected;
}

void DataStreamGevLwf::StopThreads() {
    m_stop = true;
    if (m_grabThread.joinable()) {
        m_grabThread.interrupt();
        m_grabThread.join();
    }
    if (m_queueThread.joinable()) m_queueThread.join();
}

GC_ERROR DataStreamGevLwf::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return GENTL_RAISE(kStop, GC_ERR_INVALID_HANDLE, kNotOpen);
    if (!m_isGrabbing.load()) return GENTL_RAISE(kStop, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(kStop, GC_ERR_NOT_IMPLEMENTED, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT)
        return GENTL_RAISE(kStop, GC_ERR_INVALID_INDEX, ErrorCodeToText(GC_ERR_INVALID_INDEX));
    StopThreads();
    (void)Receiver()->Stop(m_pHALGev, m_pDeviceHandle, m_streamInfo.m_packetSize.load(), m_deviceAccessMode);
    m_isGrabbing = false;
    m_numStarted = 0;
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode.load(), false);
    return GC_ERR_SUCCESS;
}

void RegisterDataStreamGevLwf() {
    RegisterStreamClass(ModuleClass::kStreamLwf,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevLwf(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kRegistered = (RegisterDataStreamGevLwf(), true);
}  // namespace

}  // namespace GenTL
