/*
 * Runs a GigE Vision stream whose image data arrives over RDMA, passing buffers between a buffer
 * state machine and an RDMA HAL. Open settles the transfer mode, which later decides queue depths,
 * how the payload size is found and where a block ends. StartAcquisition starts the HAL, registers
 * and queues the announced buffers, then starts a receive thread. That thread posts input buffers,
 * fills in their details from completions and moves finished ones to the output queue.
 * StopAcquisition disconnects and joins the thread before it stops the HAL. Each buffer's infoLock
 * guards its details during this work.
 */
#include "gentl/hal/rdma/data_stream_gev_rdma.h"

#include <boost/thread/thread.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/hal/push_error.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "gentl/log/format_string.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/info_readers.h"
#include "rdma_block_parsers.h"

namespace GenTL {
namespace {

// Start flag of an acquisition that asks for 16-bit block ids; it starts like 0.
constexpr ACQ_START_FLAGS kStartFlagsGvspLegacyId = 1001;
// Upper bound given to one wait for a completion. GrabThread uses each timeout to post newly
// queued buffers and to reach an interruption point, so a longer wait delays both.
constexpr int64_t kCompletionWaitMs = 50;
// Holds the address of a further block, not the data itself: GetGenDCPayloadSize follows it to the
// descriptor's address and size.
constexpr uint32_t kExtendedBootstrapRegister = 0x0D3C;
constexpr const char* kAnnounce = "GenTL::DataStreamGevRDMA::AnnounceBuffer";
constexpr const char* kAlloc = "GenTL::DataStreamGevRDMA::AllocAndAnnounceBuffer";
constexpr const char* kStart = "GenTL::DataStreamGevRDMA::StartAcquisition";
constexpr const char* kPayloadSize = "GenTL::DataStreamGevRDMA::GetGenDCPayloadSize";

// Camera registers are big-endian: the bytes 00 00 A0 04 give 0xA004 on any host. The casts come
// before the shifts so that a top byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void LogError(const std::string& text) { GLogger::LogError("", text.c_str()); }

// Reads size bytes at address through the camera's port; the failure's code.
GC_ERROR ReadCamera(IBaseModule& port, uint64_t address, void* bytes, size_t size) {
    // ReadPort takes the wanted length in n and gives back the length read. A short read that
    // reports success becomes GC_ERR_IO, so on success callers can rely on all size bytes being
    // filled.
    size_t n = size;
    const GC_ERROR rc = port.ReadPort(address, bytes, &n);
    if (rc == GC_ERR_SUCCESS && n != size) return StoreBareError(GC_ERR_IO);
    return rc;
}

// A failed read of GetGenDCPayloadSize: logged, stored with its code, returned.
GC_ERROR ReadFailed(const char* what, GC_ERROR rc) {
    // The log line goes through FormatString with a {0} placeholder, while the raised error gets
    // the code appended directly. The text in what becomes part of the format, so it must hold no
    // placeholder of its own.
    const std::string text = std::string("GetGenDCPayloadSize(): Failed to read ") + what + ". Error: ";
    GLogger::LogError("", FormatString((text + "{0}").c_str(), {std::to_string(rc).c_str()}).c_str());
    return GENTL_RAISE(kPayloadSize, rc, text + std::to_string(rc));
}

}  // namespace

DataStreamGevRDMA::DataStreamGevRDMA(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice,
                                     DEV_HANDLE hParentDevice, uint32_t index, uint32_t accessMode)
    : DataStreamGevConnected(pHALGev, pDeviceHandle, pParentDevice, hParentDevice, index, accessMode) {
    // Both constructors install the RDMA state machine, so it is in place before a buffer can be
    // announced or queued through this object.
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevRdma>());
}

DataStreamGevRDMA::DataStreamGevRDMA(const ModuleArgs& args) : DataStreamGevConnected(args) {
    SetBufferStateMachine(std::make_unique<BufferStateMachineGevRdma>());
}

DataStreamGevRDMA::~DataStreamGevRDMA() {
    // The receive thread works through the HAL, so it has to be gone before the HAL is cleaned up
    // and released. The HAL is null if the stream never got one.
    JoinGrabThread();
    if (IHALGvspRDMA* hal = EngineHal()) hal->RdmaCleanup();
    m_pEngineHal.reset();
}

// The cast is unchecked and relies on Open, which tests a supplied receiver with dynamic_cast and
// otherwise creates a HALGvspRDMA. A null pointer stays null.
IHALGvspRDMA* DataStreamGevRDMA::EngineHal() const { return static_cast<IHALGvspRDMA*>(m_pEngineHal.get()); }

GC_ERROR DataStreamGevRDMA::Open(IHALGvsp* pReceiver) {
    // The second argument carries the type check of the supplied receiver, which is also false for
    // a null one; the lambda builds the stream's own HAL. EngineHal() is dereferenced only after
    // this call has succeeded.
    if (const GC_ERROR rc = OpenWithEngineHal(
            pReceiver, dynamic_cast<IHALGvspRDMA*>(pReceiver) != nullptr,
            [] { return std::unique_ptr<IHALGvsp>(std::make_unique<HALGvspRDMA>()); }, "GenTL::DataStreamGevRDMA::Open",
            "the receiver is not an RDMA stream-channel HAL");
        rc)
        return rc;
    IHALGvspRDMA& hal = *EngineHal();
    // GVRSP is GenDC over RDMA: a device that can stream it and whose selection
    // allows it (automatic or GVRSP) needs no probe.
    if (auto* device = dynamic_cast<DeviceGev*>(m_pParentDevice)) {
        const uint32_t protocol = device->StreamProtocol();
        // Starts false so that a query that fails without writing it does not force GenDC mode.
        bool streamable = false;
        (void)device->IsGvrspStreamable(streamable);
        // Comes before GetStreamMode, whose answer is the one stored for the stream.
        if (streamable && (protocol == kProtocolAutomatic || protocol == kProtocolGvrsp)) (void)hal.SetGenDCMode();
    }
    // A failed query is not fatal. If mode stays unknown, the stream opens and is treated as
    // non-GenDC, because later code tests for STREAM_MODE_GENDC alone.
    uint32_t mode = STREAM_MODE_UNKNOWN;
    (void)hal.GetStreamMode(m_pHALGev, m_pDeviceHandle, mode);
    m_streamInfo.m_rdmaTransferMode = mode;
    // Makes GetInfo compute STREAM_INFO_PAYLOAD_SIZE from the camera's GenDC descriptor instead of
    // passing the query to the base class.
    if (mode == STREAM_MODE_GENDC) m_definesPayloadSize = true;
    return GC_ERR_SUCCESS;
}

// Refused while grabbing because StartAcquisition registers the announced buffers with the HAL
// once, before the receive thread starts; a buffer added later would not be registered.
GC_ERROR DataStreamGevRDMA::AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (GC_ERROR guard = OpenGuard("AnnounceBuffer", __LINE__)) return guard;
    if (!phBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAnnounce, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAnnounce, rc, ErrorCodeToText(rc));
    return GC_ERR_SUCCESS;
}

// Follows the same rules as AnnounceBuffer, but has no memory pointer to check since the caller
// supplies only a size.
GC_ERROR DataStreamGevRDMA::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (GC_ERROR guard = OpenGuard("AllocAndAnnounceBuffer", __LINE__)) return guard;
    if (!phBuffer) return GENTL_RAISE(kAlloc, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(kAlloc, GC_ERR_BUSY, "acquisition engine is already grabbing");
    if (const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer); rc)
        return GENTL_CHAIN(kAlloc, rc, ErrorCodeToText(rc));
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevRDMA::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (GC_ERROR guard = OpenGuard("GetInfo", __LINE__)) return guard;
    switch (iInfoCmd) {
        case STREAM_INFO_PAYLOAD_SIZE: {
            // Leaving the switch hands the query to DataStreamGev::GetInfo, the same path as for
            // commands not listed here.
            if (!m_definesPayloadSize.load()) break;
            uint64_t size = 0;
            if (const GC_ERROR rc = GetGenDCPayloadSize(size); rc)
                return GENTL_CHAIN("GenTL::DataStreamGevRDMA::GetInfo", rc, ErrorCodeToText(rc));
            return m_infoUtility.SetInfo(size, piType, pBuffer, piSize);
        }
        case STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH:
            // After a successful start, this and the receive depth below are the values
            // StartAcquisition derived from the number of announced buffers.
            return m_infoUtility.SetInfo(uint32_t{m_streamInfo.m_rdmaCompletionQueueDepth.load()}, piType, pBuffer,
                                         piSize);
        case STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH:
            return m_infoUtility.SetInfo(uint32_t{m_streamInfo.m_rdmaReceiveQueueDepth.load()}, piType, pBuffer,
                                         piSize);
        default:
            break;
    }
    return DataStreamGev::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR DataStreamGevRDMA::SetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) {
    if (GC_ERROR guard = OpenGuard("SetInfo", __LINE__)) return guard;
    if (iInfoCmd != STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH && iInfoCmd != STREAM_INFO_RDMA_RECEIVE_QUEUE_DEPTH)
        return DataStreamGev::SetInfo(iInfoCmd, iType, pBuffer, iSize);
    uint32_t depth = 0;
    // The value is converted into a local first, so a wrong type or size returns an error and
    // leaves the stored depth untouched.
    if (const GC_ERROR rc = GetInfoValueUInt32(iType, pBuffer, iSize, &depth); rc) return rc;
    (iInfoCmd == STREAM_INFO_RDMA_COMPLETION_QUEUE_DEPTH ? m_streamInfo.m_rdmaCompletionQueueDepth
                                                         : m_streamInfo.m_rdmaReceiveQueueDepth) = depth;
    return GC_ERR_SUCCESS;
}

// Both limits are inclusive. The check bounds the allocation in GetGenDCPayloadSize and the size
// StartAcquisition stores in the buffers; function names the caller in the log and in the error.
GC_ERROR DataStreamGevRDMA::CheckDescriptorSize(const char* function, uint32_t d) {
    if (d >= kGenDcDescriptorMinSize && d <= kGenDcDescriptorMaxSize) return GC_ERR_SUCCESS;
    const std::string text = "GenDC descriptor size out of range: " + std::to_string(d);
    LogError(std::string(function) + "(): " + text);
    return GENTL_RAISE(function, GC_ERR_INVALID_PARAMETER, text);
}

// Follows a chain of camera registers. If the bootstrap register holds 0xA000, the descriptor's
// address is read at 0xA000 and its size at 0xA004; then the descriptor itself is read and the
// payload size computed from it. A failure at any step returns an error.
GC_ERROR DataStreamGevRDMA::GetGenDCPayloadSize(uint64_t& size) {
    if (!m_pParentDevice)
        return GENTL_RAISE(kPayloadSize, GC_ERR_INVALID_HANDLE, ErrorCodeToText(GC_ERR_INVALID_HANDLE));
    PORT_HANDLE hPort = nullptr;
    if (const GC_ERROR rc = m_pParentDevice->GetPort(&hPort); rc)
        return GENTL_CHAIN(kPayloadSize, rc, ErrorCodeToText(rc));
    if (const GC_ERROR rc = ValidateHandle(hPort); rc) return GENTL_CHAIN(kPayloadSize, rc, ErrorCodeToText(rc));
    IBaseModule& port = *HandleModule(hPort);
    uint8_t word[4] = {};
    uint32_t base = m_extendedBootstrap.load();
    // Zero marks the base address as not yet read. It is kept after the first successful read, so
    // later queries save one camera access, while the descriptor's address and size are read
    // afresh each time.
    if (base == 0) {
        if (const GC_ERROR rc = ReadCamera(port, kExtendedBootstrapRegister, word, 4); rc)
            return ReadFailed("Ext Bootstrap Reg Address", rc);
        base = Be32(word);
        m_extendedBootstrap = base;
    }
    if (const GC_ERROR rc = ReadCamera(port, base, word, 4); rc) return ReadFailed("GenDC Desc Address", rc);
    const uint32_t address = Be32(word);
    // Widened before the addition so that a base near the top of the 32-bit range does not wrap
    // round to a low address.
    if (const GC_ERROR rc = ReadCamera(port, uint64_t(base) + 4, word, 4); rc) return ReadFailed("GenDC Desc Size", rc);
    const uint32_t d = Be32(word);
    if (const GC_ERROR rc = CheckDescriptorSize(kPayloadSize, d); rc) return rc;
    // d comes from the camera, so it has to pass the range check before it sets the size of this
    // allocation.
    std::vector<uint8_t> descriptor(d);
    if (const GC_ERROR rc = ReadCamera(port, address, descriptor.data(), d); rc)
        return ReadFailed("GenDC Descriptor", rc);
    if (rdma::DescriptorPayloadSize(descriptor.data(), d, size) != GC_ERR_SUCCESS)
        return GENTL_RAISE(kPayloadSize, GC_ERR_INVALID_PARAMETER,
                           "unsupported GenDC descriptor: " +
                               std::to_string(rdma::DescriptorComponentCount(descriptor.data(), d)) + " components");
    return GC_ERR_SUCCESS;
}

// The order matters: checks and settings first, then the HAL connection, buffer registration,
// queueing, the HAL's worker and last the receive thread. Errors before hal.Start return directly;
// later ones also clean up the HAL.
GC_ERROR DataStreamGevRDMA::StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (m_pBufferStateMachine->GetAnnouncedCount() < m_bufAnnounceMin) return StoreBareError(GC_ERR_INVALID_BUFFER);
    if (iNumToAcquire == 0) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kStartFlagsGvspLegacyId)
        return StoreBareError(GC_ERR_INVALID_INDEX);
    IHALGvspRDMA& hal = *EngineHal();
    // Worked on as a local copy, so a failed ConfigureExtendedId leaves the stored setting as it
    // was.
    bool extendedId = m_streamInfo.m_extendedId.load();
    if (const GC_ERROR rc =
            hal.ConfigureExtendedId(m_pHALGev, m_pDeviceHandle, iStartFlags == kStartFlagsGvspLegacyId, extendedId);
        rc)
        return rc;
    m_streamInfo.m_extendedId = extendedId;
    // No resend and no multicast over a connection.
    m_streamInfo.m_packetResendEnable = false;
    m_streamInfo.m_multicastEnable = false;
    StreamStartConfig config;
    config.autoNegotiatePacketSize = m_streamInfo.m_autoNegotiatePacketSize.load();
    config.packetResendEnable = false;
    config.interPacketTimeoutMs = m_streamInfo.m_interPacketTimeoutMs.load();
    config.maxResendRequestsPerImage = m_streamInfo.m_maxResendRequestsPerImage.load();
    config.multicast = false;
    config.deviceAccessMode = m_deviceAccessMode;

    uint64_t n = m_pBufferStateMachine->GetAnnouncedCount();
    // Runs before the depths are computed from n and narrowed to 32 bits, so a count the HAL
    // refuses ends the start here.
    if (const GC_ERROR rc = hal.ValidateQPDepthSettings(m_pDeviceHandle, n); rc)
        return GENTL_CHAIN(kStart, rc, ErrorCodeToText(rc));
    const bool gendc = m_streamInfo.m_rdmaTransferMode.load() == STREAM_MODE_GENDC;
    // Allows two receives per buffer for GenDC and three otherwise, with twice as many completion
    // entries. Ten buffers give depths of 20 and 40 in GenDC mode, or 30 and 60 in the other.
    // GrabThread matches this: a GenDC block ends with its payload, another with its trailer.
    m_streamInfo.m_rdmaReceiveQueueDepth = uint32_t((gendc ? 2 : 3) * n);
    m_streamInfo.m_rdmaCompletionQueueDepth = 2 * m_streamInfo.m_rdmaReceiveQueueDepth.load();
    config.rdmaQueuePairDepth = m_streamInfo.m_rdmaReceiveQueueDepth.load();
    config.rdmaCompletionQueueDepth = m_streamInfo.m_rdmaCompletionQueueDepth.load();

    // Stays 0 outside GenDC mode, and also with a supplied HAL that is not a HALGvspRDMA, since
    // the size is asked of that concrete class.
    uint32_t d = 0;
    if (gendc) {
        auto* own = dynamic_cast<HALGvspRDMA*>(&hal);
        if (own) {
            if (const GC_ERROR rc = own->GetGenDCDescriptorSize(m_pHALGev, m_pDeviceHandle, d); rc)
                return GENTL_CHAIN(kStart, rc, ErrorCodeToText(rc));
            if (const GC_ERROR rc = CheckDescriptorSize(kStart, d); rc) return rc;
        }
    }

    if (const GC_ERROR rc = hal.Start(m_pHALGev, m_pDeviceHandle, config); rc) {
        hal.RdmaCleanup();
        return PushStandardError(rc);
    }
    // Set before registration begins, so announce calls that check it from now on get GC_ERR_BUSY.
    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    // Has to be taken before QueueRdmaBuffers below, which empties the input queue; counted after
    // it, the number would no longer show how many buffers the start had.
    m_numStarted = m_pBufferStateMachine->GetInputQueueCount();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
    // A failure from here on leaves the stream open and not grabbing, the HAL torn down.
    auto fail = [&](GC_ERROR rc) {
        m_isGrabbing = false;
        hal.RdmaCleanup();
        return PushStandardError(rc);
    };
    m_pBufferStateMachine->RenumberAnnouncedBuffers();
    const uint64_t announced = m_pBufferStateMachine->GetAnnouncedCount();
    for (uint32_t i = 0; i < announced; ++i) {
        BUFFER_HANDLE h = m_pBufferStateMachine->GetAnnouncedBuffer(i);
        // The descriptor size is written under the lock that GrabThread also holds when it works
        // on a buffer's details.
        if (Buffer* b = HandleToBuffer(h)) {
            std::lock_guard<std::mutex> lock(b->infoLock);
            b->genDcDescriptorSize = d;
        }
        if (const GC_ERROR rc = hal.RegisterMemoryBuffer(h, i); rc) return fail(rc);
    }
    // Receives are posted before the worker and receive threads exist, so buffers are waiting when
    // data arrives. A buffer that cannot be queued is logged and does not stop the start.
    QueueRdmaBuffers(
        "DataStreamGevLwf::QueueAllBuffersFromInputToRdma(): Failed to queue buffer to driver. Error: {0}");
    if (const GC_ERROR rc = hal.StartWorkerThread(); rc) {
        LogError("GenTL::DataStreamGevRDMA::StartAcquisition(): Failed to start worker thread");
        return fail(rc);
    }
    // State-change reports are optional: a failure is logged and the acquisition goes on.
    if (auto* own = dynamic_cast<HALGvspRDMA*>(&hal))
        if (own->RegisterNicStateChangeHandler(m_pDeviceHandle) != GC_ERR_SUCCESS)
            LogError("GenTL::DataStreamGevRDMA::StartAcquisition(): Failed to register NIC state changes.");
    try {
        // Started last because the thread at once uses the HAL, the queues and the stream settings
        // prepared above. Boost reports a failed start by throwing, which is turned into an error
        // code here.
        m_grabThread = boost::thread([this] { GrabThread(); });
    } catch (const std::exception&) {
        return fail(GENTL_RAISE(kStart, GC_ERR_RESOURCE_EXHAUSTED, "the receive thread could not be started"));
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevRDMA::StopAcquisition(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!m_isGrabbing.load())
        return GENTL_RAISE("GenTL::DataStreamGevRDMA::StopAcquisition", GC_ERR_RESOURCE_IN_USE,
                           "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL) return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT) return StoreBareError(GC_ERR_INVALID_INDEX);
    IHALGvspRDMA& hal = *EngineHal();
    (void)hal.FireDisconnect();
    // The receive thread polls the HAL and moves buffers between queues, so it must have ended
    // before hal.Stop and the flush below.
    JoinGrabThread();
    m_isGrabbing = false;
    (void)hal.Stop(m_pHALGev, m_pDeviceHandle, 0, m_deviceAccessMode);
    m_numStarted = 0;
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode.load(), false);
    return GC_ERR_SUCCESS;
}

// Hands input buffers to the HAL until the queue is empty or a pop yields null. StartAcquisition
// calls it before the receive thread exists, and that thread calls it afterwards. The failure text
// needs a {0} for the error code.
void DataStreamGevRDMA::QueueRdmaBuffers(const char* failure) {
    IHALGvspRDMA& hal = *EngineHal();
    while (m_pBufferStateMachine->GetInputQueueCount() > 0) {
        BUFFER_HANDLE h = m_pBufferStateMachine->PopInputToFill();
        if (!h) break;
        if (const GC_ERROR rc = hal.QueueRdmaBuffer(h); rc)
            LogError(FormatString(failure, {std::to_string(rc).c_str()}));
    }
}

// Each pass of the outer loop delivers one block; the inner loop takes completions until one sets
// done. Without GenDC that is typically leader, payload, trailer; with GenDC it is descriptor,
// then payload. The thread leaves through an exception, normally the interruption raised when it
// is joined.
void DataStreamGevRDMA::GrabThread() {
    GLogger::LogDebug("DataStreamGevRDMA::GrabThread(): Starting");
    BufferStateMachine& machine = *m_pBufferStateMachine;
    IHALGvspRDMA& hal = *EngineHal();
    StreamInfo& info = m_streamInfo;
    const bool gendc = info.m_rdmaTransferMode.load() == STREAM_MODE_GENDC;
    constexpr const char* kQueueFailure =
        "DataStreamGevLwf::QueueRdmaBuffers(): Failed to queue buffer to driver. Error: {0}";
    info.m_lastBlockId = 0;
    // Declared outside the try block so that the interruption handler can still reach the buffer
    // of an unfinished block.
    Buffer* current = nullptr;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            // Runs before queueing so that a buffer it returns to the input queue can be posted in
            // the same pass.
            machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            QueueRdmaBuffers(kQueueFailure);
            BUFFER_HANDLE handle = nullptr;
            bool done = false, unreadable = false;
            while (!done) {
                // Tested before each wait as well, so a stop request is noticed even when no block
                // ever completes.
                boost::this_thread::interruption_point();
                void* named = nullptr;
                uint8_t* region = nullptr;
                uint32_t bytes = 0, type = 0;
                const GC_ERROR rc = hal.GetNextRdmaBuffer(&named, &region, &bytes, &type, kCompletionWaitMs);
                // Not an error: the camera may be idle. Buffers the application has queued
                // meanwhile are posted here, otherwise a stream that had run out of them would
                // never receive again.
                if (rc == GC_ERR_TIMEOUT) {
                    QueueRdmaBuffers(kQueueFailure);
                    continue;
                }
                if (rc != GC_ERR_SUCCESS || !named) {
                    QueueRdmaBuffers(kQueueFailure);
                    LogError("DataStreamGvspRDMA::GrabThread(): GetNextRdmaBuffer failed: -1001");
                    continue;
                }
                // Each completion names its own buffer; the one whose completion sets done is
                // delivered after the loop.
                handle = named;
                current = HandleToBuffer(handle);
                // done is only set beyond this check, so current is never null when the inner loop
                // ends and CompleteBlock may dereference it.
                if (!current) continue;
                // Held for one completion only and released before the next wait, so readers of
                // the buffer's details are not blocked while the thread waits.
                std::lock_guard<std::mutex> lock(current->infoLock);
                switch (RdmaBufferType(type)) {
                    case RdmaBufferType::BUFFER_TYPE_LEADER:
                        if (rdma::ParseGVSPLeader(info, region, bytes, current) != GC_ERR_SUCCESS)
                            LogError("DataStreamGvspRDMA::GrabThread(): ParseGVSPLeader failed.");
                        break;
                    case RdmaBufferType::BUFFER_TYPE_DESCRIPTOR:
                        if (rdma::ParseGenDCDescriptor(info, region, bytes, *current) != GC_ERR_SUCCESS)
                            LogError(
                                "DataStreamGvspRDMA::GrabThread(): GenTL::RdmaBufferType::BUFFER_TYPE_DESCRIPTOR "
                                "failed, too many components.");
                        break;
                    case RdmaBufferType::BUFFER_TYPE_PAYLOAD:
                        // What the adapter reports past the buffer never counts as filled.
                        current->dataLargerThanBuffer = bytes > current->size;
                        current->receivedBytes = uint32_t(std::min<uint64_t>(bytes, current->size));
                        if (gendc) {
                            // This mode ends a block without a trailer, so the payload sets the
                            // mark a trailer would otherwise account for.
                            current->trailerSeen = true;
                            done = true;
                        }
                        break;
                    case RdmaBufferType::BUFFER_TYPE_TRAILER:
                        if (rdma::ParseGVSPTrailer(info, region, bytes, current, &done) != GC_ERR_SUCCESS) {
                            // The block still ends here: a buffer held back for a
                            // trailer that never reads would leave the stream dry.
                            LogError("DataStreamGvspRDMA::GrabThread(): ParseGVSPTrailer failed.");
                            unreadable = done = true;
                        }
                        break;
                    default:
                        break;
                }
            }
            {
                // The lock from the inner loop is gone by now. The block's details must be final
                // before QueueBufferToOutput makes the buffer available to the application.
                std::lock_guard<std::mutex> lock(current->infoLock);
                rdma::CompleteBlock(info, *current, unreadable);
            }
            // In this mode older undelivered buffers go back to the input queue. Flushing after
            // the new buffer was queued would take that one back too.
            if (m_bufferHandlingMode.load() == kNewestOnly && machine.GetOutputQueueCount() > 0)
                (void)machine.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, m_bufferHandlingMode.load(), true);
            (void)machine.QueueBufferToOutput(handle);
            // The buffer now belongs to the output side; clearing the pointer keeps a later
            // interruption from changing it.
            current = nullptr;
        }
    } catch (const boost::thread_interrupted&) {
        // Non-null only if the interruption came within a block. Unwinding has already released
        // the inner lock, so taking it again cannot deadlock on this thread.
        if (current) {
            std::lock_guard<std::mutex> lock(current->infoLock);
            current->acquiring = false;
        }
    } catch (const std::exception& e) {
        // Caught here because an exception that leaves the thread function would terminate the
        // whole process.
        std::printf("exception: %s\n", e.what());
    }
}

// Registers a factory that builds the stream from ModuleArgs. The initialiser of kRegistered below
// calls it during static initialisation, so RegisterStreamClass must not depend on globals of
// other source files being constructed already.
void RegisterRdmaStreamClass() {
    RegisterStreamClass(ModuleClass::kStreamRdma,
                        [](const ModuleArgs& args) -> IDataStream* { return new DataStreamGevRDMA(args); });
}

namespace {
// The producer library links this component whole: the class is there from the start.
const bool kRegistered = (RegisterRdmaStreamClass(), true);
}  // namespace

}  // namespace GenTL
