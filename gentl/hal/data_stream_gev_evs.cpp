/*
 * Supports streams whose received event blocks are decoded into images, using two buffer machines:
 * m_eventMachine holds the raw blocks, cut from one memory pool, and m_pBufferStateMachine holds
 * the image buffers. Starting checks the request, sizes and announces the event buffers and fills
 * m_decodeContext, which hands the decoder both machines and the trigger queue. The decoder
 * reports its failure through a flag in that context, which the waits and the grabbing query
 * consult. After a stop, DiscardAfterStop closes the trigger queue, empties both machines and
 * frees the pool.
 */
#include "gentl/hal/data_stream_gev_evs.h"

#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"

namespace GenTL {
// The class name is inserted at run time, so errors raised in this shared code name the concrete
// stream.
std::string DataStreamGevEvs::Function(const char* operation) const {
    return std::string("GenTL::") + m_className + "::" + operation;
}

GC_ERROR DataStreamGevEvs::NotOpen(const char* function, int line) {
    return RaiseError(GC_ERR_INVALID_HANDLE, function, line, "DataStream is not open");
}

// Adds a line for a failure reported by a lower layer and keeps its code; m_chain selects whether
// that line shows the code's name or its text.
GC_ERROR DataStreamGevEvs::Pushed(GC_ERROR code, const char* function, int line) const {
    return ChainError(code, function, line, m_chain == Chain::Name ? ErrorCodeToName(code) : ErrorCodeToText(code));
}

// ---- Parameters and leader waits ----

GC_ERROR DataStreamGevEvs::SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate,
                                                  const char* serialNumber, const char* firmwareVersion, int32_t width,
                                                  int32_t height) {
    // The temporary string lives until the whole return expression is done, so the pointer stays
    // valid during the call.
    if (!m_isOpen.load()) return NotOpen(Function("SetupResendRetryParams").c_str(), __LINE__);
    StoreStartParams(iPacketResendWindow, frameRate, serialNumber, firmwareVersion);
    m_decodeContext.sensorWidth = width;
    m_decodeContext.sensorHeight = height;
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvs::WaitForNextLeader(uint64_t iTimeout) {
    if (!m_isOpen.load()) return NotOpen(Function("WaitForNextLeader").c_str(), __LINE__);
    return m_pEngineHal->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevEvs::ResetWaitForNextLeader() {
    if (!m_isOpen.load()) return NotOpen(Function("ResetWaitForNextLeader").c_str(), __LINE__);
    return m_pEngineHal->ResetWaitForNextLeader();
}

// ---- Start and stop ----

GC_ERROR DataStreamGevEvs::CheckStart(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire, int64_t* format) {
    // Kept in a local because f points into it for all the checks below.
    const std::string function = Function("StartAcquisition");
    const char* f = function.c_str();
    if (!m_isOpen.load()) return NotOpen(f, __LINE__);
    if (m_isGrabbing.load())
        return GENTL_RAISE(f, GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing");
    if (m_pBufferStateMachine->GetAnnouncedCount() < m_bufAnnounceMin)
        return GENTL_RAISE(
            f, GC_ERR_INVALID_BUFFER,
            "the announced buffers is less then the min allowed. min allowed is " + std::to_string(m_bufAnnounceMin));
    if (iNumToAcquire == 0) return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0");
    if (iStartFlags != ACQ_START_FLAGS_DEFAULT && iStartFlags != kStartFlagsLegacyId)
        return GENTL_RAISE(f, GC_ERR_INVALID_INDEX,
                           "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID");
    *format = m_streamInfo.m_evsOutputFormat.load();
    // A format no thread serves would run a stream that never delivers.
    if (*format < 0 || *format > 3)
        return GENTL_RAISE(f, GC_ERR_INVALID_PARAMETER,
                           "StreamEvsOutputFormat " + std::to_string(*format) + " is not one of 0..3");
    // At this point *format is within 0 to 3. A refused format is also left in *format, while
    // earlier refusals do not write it.
    return GC_ERR_SUCCESS;
}

// Only decides whether a stop is allowed; the grabbing flag and the queues are left to the caller.
GC_ERROR DataStreamGevEvs::CheckStop(ACQ_STOP_FLAGS iStopFlags) {
    const std::string function = Function("StopAcquisition");
    const char* f = function.c_str();
    if (!m_isOpen.load()) return NotOpen(f, __LINE__);
    if (!m_isGrabbing.load()) return GENTL_RAISE(f, GC_ERR_RESOURCE_IN_USE, "acquisition engine was not started");
    if (iStopFlags == ACQ_STOP_FLAGS_KILL)
        return GENTL_RAISE(f, GC_ERR_NOT_IMPLEMENTED,
                           m_chain == Chain::Name ? ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED)
                                                  : std::string(ErrorCodeToText(GC_ERR_NOT_IMPLEMENTED)));
    if (iStopFlags != ACQ_STOP_FLAGS_DEFAULT)
        return GENTL_RAISE(f, GC_ERR_INVALID_INDEX, ErrorCodeToText(GC_ERR_INVALID_INDEX));
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevEvs::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    const GC_ERROR rc = DataStreamGevConnected::GetInfo(iInfoCmd, piType, pBuffer, piSize);
    // A failed decoder does not clear m_isGrabbing, so the answer is corrected here to show that
    // no more images will come. The base call has already validated the request and written its
    // value; a size query without a buffer passes through unchanged.
    if (rc == GC_ERR_SUCCESS && iInfoCmd == STREAM_INFO_IS_GRABBING && pBuffer && m_decodeContext.decoderFailed.load())
        *static_cast<bool8_t*>(pBuffer) = 0;
    return rc;
}

GC_ERROR DataStreamGevEvs::WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) {
    // The abort is held back until the output queue is empty, so images finished before the
    // failure can still be fetched. With two images left, two waits go to the base class and the
    // next one aborts.
    if (m_decodeContext.decoderFailed.load() && m_isGrabbing.load() && m_pBufferStateMachine &&
        m_pBufferStateMachine->GetOutputQueueCount() == 0) {
        if (phBuffer) *phBuffer = nullptr;
        return GENTL_RAISE(Function("WaitOnNewBuffer").c_str(), GC_ERR_ABORT,
                           "the event decoder ended on invalid event data; stop the acquisition");
    }
    return DataStreamGevConnected::WaitOnNewBuffer(phBuffer, iTimeout);
}

void DataStreamGevEvs::NoteStarted(const StreamStartConfig& config) {
    StreamInfo& si = m_streamInfo;
    // The decoder that ended the last grab woke a waiter with a kill that a wait may
    // not have taken (it failed before reaching the queue): it must not end the
    // first wait of this grab.
    if (m_decodeContext.decoderFailed.exchange(false) && m_pBufferStateMachine)
        m_pBufferStateMachine->ClearPendingKill();
    // Set after the old failure flag is cleared, so WaitOnNewBuffer and GetInfo cannot combine the
    // last grab's failure with this one.
    m_isGrabbing = true;
    m_numDelivered = 0;
    m_numUnderrun = 0;
    m_numStarted = m_pBufferStateMachine->GetInputQueueCount();
    si.m_missedImageCount = 0;
    si.m_missedPacketCount = 0;
    // No payload type is known before this acquisition's first leader.
    si.m_payloadType = 0;
    si.m_evsEventRate = 0.0;
    // The stream info takes over the values of this configuration, so later queries show what the
    // grab was started with.
    si.m_packetSize = config.packetSize;
    si.m_interPacketTimeoutMs = config.interPacketTimeoutMs;
    si.m_bufferExpiryMs = config.bufferExpiryMs;
    si.m_resendAttempts = config.resendAttempts;
}

void DataStreamGevEvs::DiscardAfterStop() {
    // The order matters: the flushes need buffers that are still announced, and
    // ReleaseEventBuffers then frees the memory behind them. Nothing may be receiving into or
    // decoding from event buffers by now.
    CloseTriggerQueue();
    (void)m_pBufferStateMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, m_bufferHandlingMode.load(), false);
    (void)m_eventMachine->FlushQueue(ACQ_QUEUE_ALL_DISCARD, kOldestFirst, false);
    ReleaseEventBuffers();
}

// ---- Event buffers ----

GC_ERROR DataStreamGevEvs::CountEventBuffers(uint64_t maxBlockSize, uint64_t* poolMiBOut, uint64_t* count) {
    // The division drops the remainder: a pool of 1000 bytes with blocks of 300 gives 3 buffers. A
    // block larger than the pool gives 0, which is refused below. maxBlockSize must not be zero.
    // Both outputs are written even when the result is refused.
    const uint64_t poolMiB = m_streamInfo.m_evsEventBufferPoolSizeMB.load();
    *poolMiBOut = poolMiB;
    *count = poolMiB * kEvsPoolMiB / maxBlockSize;
    LogLine(kEvsLogInfo, "StartAcquisition(): Using maxBlockSize : " + std::to_string(maxBlockSize) + ".");
    LogLine(kEvsLogInfo, "StartAcquisition(): Number of image buffers : " + std::to_string(m_numStarted.load()) + ".");
    LogLine(kEvsLogInfo, "StartAcquisition(): Number of event buffers : " + std::to_string(*count) + ".");
    // Without one event buffer no block could ever be received.
    if (*count == 0)
        return GENTL_RAISE(Function("StartAcquisition").c_str(), GC_ERR_INVALID_PARAMETER,
                           "the event buffer pool of " + std::to_string(poolMiB) + " MB holds no block of " +
                               std::to_string(maxBlockSize) + " bytes");
    return GC_ERR_SUCCESS;
}

// The pool must already hold count times size bytes. Buffer i starts at i * size, so size 1000
// gives offsets 0, 1000 and 2000. The stream must be open, or QueueEvsBuffer turns every buffer
// away.
void DataStreamGevEvs::AnnounceEventBuffers(uint64_t count, uint64_t size) {
    for (uint64_t i = 0; i < count; ++i) {
        BUFFER_HANDLE h = nullptr;
        const GC_ERROR rc = m_eventMachine->AnnounceBuffer(m_eventPool.get() + i * size, size, nullptr, &h);
        if (rc != GC_ERR_SUCCESS) {
            LogLine(kEvsLogError, "StartAcquisition(): AnnounceBuffer() Failed: " + std::to_string(rc) + ".");
            // The slice of a failed announce stays unused and the rest go on, so fewer than count
            // buffers may exist.
            continue;
        }
        // This is the position in the pool, which differs from the position in
        // m_eventBufferHandles once an announce has failed.
        if (Buffer* b = HandleToBuffer(h)) b->announcedIndex = i;
        m_eventBufferHandles.push_back(h);
        (void)QueueEvsBuffer(h);
    }
}

// Revokes before freeing, because the announced buffers point into m_eventPool. A failed revoke is
// only logged; the handle is dropped and the pool freed regardless.
void DataStreamGevEvs::ReleaseEventBuffers() {
    for (BUFFER_HANDLE h : m_eventBufferHandles)
        if (const GC_ERROR rc = m_eventMachine->RevokeBuffer(h, nullptr, nullptr); rc != GC_ERR_SUCCESS)
            LogLine(kEvsLogError, "StopAcquisition(): Failed to revoke buffer. Error: " + std::to_string(rc) + ".");
    m_eventBufferHandles.clear();
    m_eventBufferHandles.shrink_to_fit();
    m_eventPool.reset();
    m_eventBufferCount = 0;
}

GC_ERROR DataStreamGevEvs::QueueEvsBuffer(BUFFER_HANDLE hBuffer) {
    // The function's name is made only for a failure: this runs for every event
    // buffer at each start and for every event block handed back.
    const auto f = [this] { return Function("QueueEvsBuffer"); };
    if (!m_isOpen.load()) return NotOpen(f().c_str(), __LINE__);
    if (!hBuffer) return GENTL_RAISE(f().c_str(), GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    const GC_ERROR rc = m_eventMachine->QueueBufferToInput(hBuffer);
    return rc == GC_ERR_SUCCESS ? rc : Pushed(rc, f().c_str(), __LINE__);
}

// ---- Trigger events ----

void DataStreamGevEvs::StartDecodeContext(EvsFamily family, EvsEventBlockQueue* eventBlocks) {
    {
        // Sized by m_eventBufferCount, which must therefore be set before this call. The queue is
        // built outside the lock, which covers only the exchange of the pointer.
        auto queue = std::make_shared<EvsTriggerQueue>(m_eventBufferCount);
        std::lock_guard<std::mutex> g(m_triggerLock);
        m_triggers = queue;
    }
    // The context keeps raw pointers into this stream and callbacks that capture it, so the stream
    // and both machines must outlive any use of the context.
    EvsDecodeContext& ctx = m_decodeContext;
    ctx.family = family;
    ctx.info = &m_streamInfo;
    ctx.handlingMode = [this] { return m_bufferHandlingMode.load(); };
    ctx.images = m_pBufferStateMachine.get();
    ctx.eventBlocks = eventBlocks;
    ctx.eventBuffers = m_eventMachine.get();
    ctx.queueEvsBuffer = [this](BUFFER_HANDLE h) { (void)QueueEvsBuffer(h); };
    // TriggerQueue takes m_triggerLock itself, so this has to stay outside the block above;
    // std::mutex cannot be locked twice by one thread.
    ctx.triggers = TriggerQueue();
    ctx.underruns = &m_numUnderrun;
}

// Detaches the queue under the lock and closes it after the lock is released. A PopTriggerEvent
// already running keeps the queue alive through its own shared pointer; later calls find none and
// abort. A second call does nothing.
void DataStreamGevEvs::CloseTriggerQueue() {
    EvsTriggerQueuePtr queue;
    {
        std::lock_guard<std::mutex> g(m_triggerLock);
        queue.swap(m_triggers);
    }
    if (queue) queue->Close();
    m_decodeContext.triggers.reset();
}

EvsTriggerQueuePtr DataStreamGevEvs::TriggerQueue() {
    std::lock_guard<std::mutex> g(m_triggerLock);
    return m_triggers;
}

GC_ERROR DataStreamGevEvs::PopTriggerEvent(void* pRecord, uint64_t iTimeout) {
    // The shared copy lets the wait run without m_triggerLock, so SignalTriggerEvent and
    // CloseTriggerQueue can get at the queue meanwhile.
    const EvsTriggerQueuePtr queue = TriggerQueue();
    if (!queue)
        return GENTL_RAISE(Function("PopTriggerEvent").c_str(), GC_ERR_ABORT, "the stream has no trigger queue");
    if (!pRecord) return GENTL_RAISE(Function("PopTriggerEvent").c_str(), GC_ERR_INVALID_PARAMETER, "pRecord==nullptr");
    EvsTriggerRecord record{};
    const GC_ERROR rc = queue->Pop(record, iTimeout);
    // Copied bytewise and only on success, so pRecord needs no particular alignment and stays
    // untouched when the wait fails.
    if (rc == GC_ERR_SUCCESS) std::memcpy(pRecord, &record, sizeof record);
    return rc;
}

// Without a queue there is nobody to wake, and the call still succeeds.
GC_ERROR DataStreamGevEvs::SignalTriggerEvent() {
    if (const EvsTriggerQueuePtr queue = TriggerQueue()) queue->Kill();
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
