/*
 * Holds the steps that connected streams share: opening with an engine HAL, announcing buffers,
 * checking and configuring a start, and stopping and closing. The open and grabbing flags gate
 * these steps: buffers are announced only on an open stream that is not grabbing, a stop needs a
 * grabbing one, and Close refuses until the grab has been stopped. Start parameters are stored
 * early under m_paramsLock and copied into the configuration when a start asks for it.
 */
#include "gentl/hal/data_stream_gev_connected.h"

#include <string>

#include "gentl/api/raise.h"
#include "gentl/log/glogger.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"

namespace GenTL {
namespace {

// Start flag of an acquisition that asks for 16-bit block ids; it starts like 0.
constexpr ACQ_START_FLAGS kConnectedStartFlagsLegacyId = 1001;

}  // namespace

// The open check comes first, so a second open neither replaces the engine in use nor takes over
// given. The caller judges whether given is acceptable and passes the verdict in accepted. Only a
// successful call takes ownership of given; after a refusal it still belongs to the caller. With
// no given HAL, make supplies one.
GC_ERROR DataStreamGevConnected::OpenWithEngineHal(IHALGvsp* given, bool accepted, const EngineHalMaker& make,
                                                   const char* function, const char* refusal) {
    if (m_isOpen.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (given && !accepted) return GENTL_RAISE(function, GC_ERR_INVALID_PARAMETER, refusal);
    if (given)
        m_pEngineHal.reset(given);
    else
        m_pEngineHal = make();
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

// Like OpenWithEngineHal, but with named error texts and a choice of ownership. With ownGiven
// false the given HAL is only reported through inUse, m_pEngineHal stays empty and the caller
// remains the owner. inUse must not be null; it is written only when the open succeeds.
GC_ERROR DataStreamGevConnected::OpenNamed(IHALGvsp* given, bool accepted, bool ownGiven, const EngineHalMaker& make,
                                           const char* className, const char* refusal, IHALGvsp** inUse) {
    const std::string function = std::string("GenTL::") + className + "::Open";
    if (m_isOpen.load())
        return GENTL_RAISE(function.c_str(), GC_ERR_RESOURCE_IN_USE, std::string(className) + " is already open");
    if (given && !accepted) return GENTL_RAISE(function.c_str(), GC_ERR_INVALID_PARAMETER, refusal);
    if (!given)
        m_pEngineHal = make();
    else if (ownGiven)
        m_pEngineHal.reset(given);
    else
        m_pEngineHal.reset();
    *inUse = given ? given : m_pEngineHal.get();
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevConnected::AnnounceNamed(const char* className, void* pBuffer, size_t iSize, void* pPrivate,
                                               BUFFER_HANDLE* phBuffer) {
    const std::string function = std::string("GenTL::") + className + "::AnnounceBuffer";
    const char* f = function.c_str();
    if (!m_isOpen.load()) return RaiseError(GC_ERR_INVALID_HANDLE, f, __LINE__, "DataStream is not open");
    if (!phBuffer) return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (!pBuffer) return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER, "pBuffer==nullptr");
    // The set of announced buffers may not grow during a grab, so this is refused before the state
    // machine is touched.
    if (m_isGrabbing.load()) return GENTL_RAISE(f, GC_ERR_BUSY, "acquisition engine is already grabbing");
    const GC_ERROR rc = m_pBufferStateMachine->AnnounceBuffer(pBuffer, iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : GENTL_CHAIN(f, rc, ErrorCodeToText(rc));
}

GC_ERROR DataStreamGevConnected::AllocAndAnnounceNamed(const char* className, size_t iSize, void* pPrivate,
                                                       BUFFER_HANDLE* phBuffer) {
    const std::string function = std::string("GenTL::") + className + "::AllocAndAnnounceBuffer";
    const char* f = function.c_str();
    if (!m_isOpen.load()) return RaiseError(GC_ERR_INVALID_HANDLE, f, __LINE__, "DataStream is not open");
    if (!phBuffer) return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_isGrabbing.load()) return GENTL_RAISE(f, GC_ERR_BUSY, "acquisition engine is already grabbing");
    // An empty buffer could never take a block (and its memory would be a zero-length array).
    if (iSize == 0) return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER, "Buffer size cannot be zero");
    const GC_ERROR rc = m_pBufferStateMachine->AllocAndAnnounceBuffer(iSize, pPrivate, phBuffer);
    return rc == GC_ERR_SUCCESS ? rc : GENTL_CHAIN(f, rc, ErrorCodeToText(rc));
}

// Only checks and changes nothing, so a refused start needs no undoing. The order decides which
// code a caller sees: a closed stream without buffers yields GC_ERR_INVALID_HANDLE, not
// GC_ERR_INVALID_BUFFER.
GC_ERROR DataStreamGevConnected::CheckStartBare(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (m_pBufferStateMachine->GetAnnouncedCount() < m_bufAnnounceMin) return StoreBareError(GC_ERR_INVALID_BUFFER);
    if (iNumToAcquire == 0) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kConnectedStartFlagsLegacyId)
        return StoreBareError(GC_ERR_INVALID_INDEX);
    return GC_ERR_SUCCESS;
}

// m_numStarted is a snapshot of the input queue, so buffers queued after this call are not counted
// in it.
void DataStreamGevConnected::ResetRunCounters() {
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = m_pBufferStateMachine->GetInputQueueCount();
    m_streamInfo.m_missedImageCount = 0;
    m_streamInfo.m_missedPacketCount = 0;
}

// All four values change under one lock, so StartConfig cannot pick up a mix of two calls. A null
// text is stored as an empty one.
void DataStreamGevConnected::StoreStartParams(uint64_t resendWindow, double frameRate, const char* serialNumber,
                                              const char* firmwareVersion) {
    std::lock_guard<std::mutex> g(m_paramsLock);
    m_resendWindow = resendWindow;
    m_frameRate = frameRate;
    m_serialNumber = serialNumber ? serialNumber : "";
    m_firmwareVersion = firmwareVersion ? firmwareVersion : "";
}

// The stream settings are loaded one by one without a common lock, so a setting changed meanwhile
// may or may not be included. The caller decides extendedId, resend, bufferSize and accessMode.
StreamStartConfig DataStreamGevConnected::StartConfig(bool extendedId, bool resend, uint64_t bufferSize,
                                                      uint32_t accessMode) {
    const StreamInfo& si = m_streamInfo;
    StreamStartConfig config;
    config.packetSize = si.m_packetSize.load();
    config.autoNegotiatePacketSize = si.m_autoNegotiatePacketSize.load();
    config.extendedId = extendedId;
    config.bufferSize = bufferSize;
    config.packetResendEnable = resend;
    config.interPacketTimeoutMs = si.m_interPacketTimeoutMs.load();
    config.maxResendRequestsPerImage = si.m_maxResendRequestsPerImage.load();
    config.multicast = si.m_multicastEnable.load();
    config.deviceAccessMode = accessMode;
    // Needed from here on only: the remaining fields are the ones StoreStartParams writes under
    // this lock.
    std::lock_guard<std::mutex> g(m_paramsLock);
    config.resendWindowFrames = m_resendWindow;
    config.frameRate = m_frameRate;
    config.serialNumber = m_serialNumber;
    config.firmwareVersion = m_firmwareVersion;
    return config;
}

// Fields not set here, such as the packet size and the resend window, keep the defaults of
// StreamStartConfig. No lock is taken because none of the values guarded by m_paramsLock is read.
StreamStartConfig DataStreamGevConnected::TcpStartConfig() const {
    StreamStartConfig config;
    config.autoNegotiatePacketSize = m_streamInfo.m_autoNegotiatePacketSize.load();
    config.packetResendEnable = m_streamInfo.m_packetResendEnable.load();
    config.interPacketTimeoutMs = m_streamInfo.m_interPacketTimeoutMs.load();
    config.maxResendRequestsPerImage = m_streamInfo.m_maxResendRequestsPerImage.load();
    config.multicast = m_streamInfo.m_multicastEnable.load();
    config.deviceAccessMode = m_deviceAccessMode;
    return config;
}

// Refusals come before the first side effect, so a refused stop leaves the grab running.
GC_ERROR DataStreamGevConnected::StopJoined(ACQ_STOP_FLAGS iStopFlags) {
    if (!m_isOpen.load()) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (iStopFlags == ACQ_STOP_FLAGS_KILL) return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT) return StoreBareError(GC_ERR_INVALID_INDEX);
    // The thread goes before the camera is told to stop and before the HAL closes
    // the connection or the completion queue it waits on.
    JoinGrabThread();
    // From here the stop always succeeds: the results of the engine's stop and of the queue flush
    // are dropped, so a camera that does not answer cannot leave the stream marked as grabbing.
    m_isGrabbing = false;
    (void)m_pEngineHal->Stop(m_pHALGev, m_pDeviceHandle, 0, m_deviceAccessMode);
    m_numStarted = 0;
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_FILL_DISCARD, m_bufferHandlingMode.load(), false);
    return GC_ERR_SUCCESS;
}

// The interrupt only requests the end, and the join waits for it. Must not run on the grab thread
// itself, which would then wait for its own end. Does nothing when no thread was started or it was
// already joined.
void DataStreamGevConnected::JoinGrabThread() {
    if (!m_grabThread.joinable()) return;
    m_grabThread.interrupt();
    m_grabThread.join();
}

// A stream that is already closed gets the same code as one still grabbing. The flag drops before
// the HAL is released, so later calls are turned away by their open check.
GC_ERROR DataStreamGevConnected::Close() {
    if (!m_isOpen.load() || m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    m_isOpen = false;
    m_pEngineHal.reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevConnected::WaitForNextLeader(uint64_t iTimeout) {
    // An open stream can still have an empty m_pEngineHal, namely when OpenNamed was given a HAL
    // it does not own.
    if (!m_isOpen.load() || !m_pEngineHal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    return m_pEngineHal->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevConnected::ResetWaitForNextLeader() {
    if (!m_isOpen.load() || !m_pEngineHal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    return m_pEngineHal->ResetWaitForNextLeader();
}

}  // namespace GenTL
