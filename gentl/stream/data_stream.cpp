/*
 * Implements what data streams have in common and leaves acquisition to derived classes. Buffer
 * calls are passed to the buffer state machine, which this class owns but does not create here;
 * until there is one, counts read 0 and buffer operations report an error. Events live in two
 * slots, new buffer and EVS trigger, guarded by m_eventLock, and are registered, retired and
 * destroyed through them. Much of the remaining interface answers "not implemented" by default. At
 * the end of a stream the order matters: events first, then buffers, the state machine and the
 * io_context.
 */
#include "gentl/stream/data_stream.h"

#include <stdexcept>

#include "gentl/api/raise.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/ievent.h"
#include "gentl/stream/asio.h"
#include "gentl/stream/stream_log.h"

namespace GenTL {
namespace {

// Records the failure under the calling method's name and line, with the error code's own name as
// the text, and returns the code so that a default method needs one statement.
GC_ERROR NotImplemented(const char* operation, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, operation, line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

// Shared by the error record and the exception in the constructor, so both carry the same text.
constexpr const char* kParentNull = "DataStream parent device is null";
// Operation names for the error records. RetireEvent gets its name as a parameter, and the
// destructor's path passes the one for unregistering.
constexpr const char* kRegister = "GenTL::DataStream::RegisterEvent";
constexpr const char* kUnregister = "GenTL::DataStream::UnregisterEvent";
constexpr const char* kRevoke = "GenTL::DataStream::RevokeBuffer";
constexpr const char* kGetInfo = "GenTL::DataStream::GetInfo";

constexpr const char* kRegisterList =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, GenTL::EVENT_FEATURE_INVALIDATE, "
    "\nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_NEW_BUFFER, "
    "GenTL::EVENT_NEW_EVS_TRIGGER";
constexpr const char* kUnregisterList =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_ERROR, GenTL::EVENT_MODULE, GenTL::EVENT_FEATURE_INVALIDATE, "
    "\nGenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_NEW_BUFFER";
constexpr const char* kStreamInfoList =
    "STREAM_INFO_CMD must be one of :\nGenTL::STREAM_INFO_ID, GenTL::STREAM_INFO_NUM_DELIVERED, "
    "GenTL::STREAM_INFO_NUM_UNDERRUN, \nGenTL::STREAM_INFO_NUM_ANNOUNCED, GenTL::STREAM_INFO_NUM_QUEUED, "
    "GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY, \nGenTL::STREAM_INFO_NUM_STARTED, GenTL::STREAM_INFO_PAYLOAD_SIZE, "
    "GenTL::STREAM_INFO_IS_GRABBING, \nGenTL::STREAM_INFO_DEFINES_PAYLOADSIZE, GenTL::STREAM_INFO_TLTYPE, "
    "GenTL::STREAM_INFO_NUM_CHUNKS_MAX, \nGenTL::STREAM_INFO_BUF_ANNOUNCE_MIN, GenTL::STREAM_INFO_BUF_ALIGNMENT, "
    "\nGenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::STREAM_INFO_MISSED_IMAGE_COUNT, "
    "\nGenTL::STREAM_INFO_MISSED_PACKET_COUNT, GenTL::STREAM_INFO_TOTAL_MISSED_IMAGE_COUNT, "
    "\nGenTL::STREAM_INFO_TOTAL_INCOMPLETE_IMAGE_COUNT, GenTL::STREAM_INFO_PACKET_RESEND_ENABLE, "
    "\nGenTL::STREAM_INFO_AUTO_PACKET_SIZE_ENABLE, GenTL::STREAM_INFO_MAX_RESEND_REQUESTS, "
    "\nGenTL::STREAM_INFO_MULTICAST_ENABLE";

}  // namespace

// A stream cannot exist without its parent: both the device object and its handle are required. A
// constructor has no return code, so the error is recorded first and then thrown as
// std::logic_error, which the creator has to catch.
DataStream::DataStream(IDevice* pParentDevice, DEV_HANDLE hParentDevice)
    : m_pParentDevice(pParentDevice), m_hParentDevice(hParentDevice) {
    if (!pParentDevice || !hParentDevice) {
        GENTL_CHAIN("GenTL::DataStream::DataStream", GC_ERR_INVALID_HANDLE, kParentNull);
        throw std::logic_error(kParentNull);
    }
    m_portInfo.id = "";
    // Module type and port name are the same for every stream built on this class.
    m_portInfo.module = "TLDataStream";
    m_portInfo.portName = "StreamPort";
    m_ioContext = std::make_unique<boost::asio::io_context>();
}

// Events must be retired while the state machine still exists, because RetireEvent clears a
// pending kill in it. The io_context goes last.
DataStream::~DataStream() {
    RetireEvents();
    // The engines are gone with the derived streams: what the consumer did not
    // revoke (a device closed after its camera was lost) goes with the stream.
    if (m_pBufferStateMachine) (void)m_pBufferStateMachine->ReleaseAnnouncedBuffers();
    // Comes after the release above, since the state machine holds the announced list and frees
    // the memory it allocated.
    m_pBufferStateMachine.reset();
    m_ioContext->stop();
    m_ioContext.reset();
}

// ---- Defaults ----

GC_ERROR DataStream::ReadPort(uint64_t, void*, size_t*) {
    // Reading and writing registers through the stream's port are not offered by default; a
    // derived stream with registers overrides them.
    return NotImplemented("GenTL::DataStream::ReadPort", __LINE__);
}
GC_ERROR DataStream::WritePort(uint64_t, const void*, size_t*) {
    return NotImplemented("GenTL::DataStream::WritePort", __LINE__);
}
GC_ERROR DataStream::GetPortURL(char*, size_t*) { return NotImplemented("GenTL::DataStream::GetPortURL", __LINE__); }
// One of the few port calls that work by default: the base module answers.
GC_ERROR DataStream::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR DataStream::GetNumPortURLs(uint32_t*) { return NotImplemented("GenTL::DataStream::GetNumPortURLs", __LINE__); }
GC_ERROR DataStream::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return NotImplemented("GenTL::DataStream::GetPortURLInfo", __LINE__);
}
GC_ERROR DataStream::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::DataStream::ReadPortStacked", __LINE__);
}
GC_ERROR DataStream::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("GenTL::DataStream::WritePortStacked", __LINE__);
}
// Opening and closing succeed without doing anything, so a stream with no resources of its own
// need not override them. IsOpen still says false by default, even after a successful Open.
GC_ERROR DataStream::Open(IHALGvsp*) { return GC_ERR_SUCCESS; }
GC_ERROR DataStream::Close() { return GC_ERR_SUCCESS; }
// From here to StopAcquisition are the operations that depend on the kind of stream. Having a
// state machine is not enough: unless a derived class overrides these, nothing can be announced or
// queued through the stream.
GC_ERROR DataStream::AnnounceBuffer(void*, size_t, void*, BUFFER_HANDLE*) {
    return NotImplemented("GenTL::DataStream::AnnounceBuffer", __LINE__);
}
GC_ERROR DataStream::AllocAndAnnounceBuffer(size_t, void*, BUFFER_HANDLE*) {
    return NotImplemented("GenTL::DataStream::AllocAndAnnounceBuffer", __LINE__);
}
GC_ERROR DataStream::QueueBuffer(BUFFER_HANDLE) { return NotImplemented("GenTL::DataStream::QueueBuffer", __LINE__); }
GC_ERROR DataStream::FlushQueue(ACQ_QUEUE_TYPE) { return NotImplemented("GenTL::DataStream::FlushQueue", __LINE__); }
GC_ERROR DataStream::StartAcquisition(ACQ_START_FLAGS, uint64_t) {
    return NotImplemented("GenTL::DataStream::StartAcquisition", __LINE__);
}
GC_ERROR DataStream::StopAcquisition(ACQ_STOP_FLAGS) {
    return NotImplemented("GenTL::DataStream::StopAcquisition", __LINE__);
}
GC_ERROR DataStream::GetBufferChunkData(BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
    return NotImplemented("GenTL::DataStream::GetBufferChunkData", __LINE__);
}
bool DataStream::IsOpen() { return false; }
GC_ERROR DataStream::WaitForNextLeader(uint64_t) {
    return NotImplemented("GenTL::DataStream::WaitForNextLeader", __LINE__);
}
GC_ERROR DataStream::ResetWaitForNextLeader() {
    return NotImplemented("GenTL::DataStream::ResetWaitForNextLeader", __LINE__);
}
// Uses the bare form of the error, which is given only the code, where its neighbours record
// operation and line as well.
GC_ERROR DataStream::SetupResendRetryParams(uint64_t, double, const char*, const char*, int32_t, int32_t) {
    return StoreBareError(GC_ERR_NOT_IMPLEMENTED);
}
GC_ERROR DataStream::SetInfo(STREAM_INFO_CMD, INFO_DATATYPE, const void*, size_t) {
    return NotImplemented("GenTL::DataStream::SetInfo", __LINE__);
}
// One method per flush operation, named after the ACQ_QUEUE_TYPE value it serves. FlushQueue does
// not dispatch to them here; its own default is "not implemented" too.
GC_ERROR DataStream::FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_() {
    return NotImplemented("GenTL::DataStream::FlushQueue_ACQ_QUEUE_INPUT_TO_OUTPUT_", __LINE__);
}
GC_ERROR DataStream::FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_() {
    return NotImplemented("GenTL::DataStream::FlushQueue_ACQ_QUEUE_OUTPUT_DISCARD_", __LINE__);
}
GC_ERROR DataStream::FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_() {
    return NotImplemented("GenTL::DataStream::FlushQueue_ACQ_QUEUE_ALL_TO_INPUT_", __LINE__);
}
GC_ERROR DataStream::FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_() {
    return NotImplemented("GenTL::DataStream::FlushQueue_ACQ_QUEUE_UNQUEUED_TO_INPUT_", __LINE__);
}
GC_ERROR DataStream::FlushQueue_ACQ_QUEUE_ALL_DISCARD_() {
    return NotImplemented("GenTL::DataStream::FlushQueue_ACQ_QUEUE_ALL_DISCARD_", __LINE__);
}

// ---- Events ----

GC_ERROR DataStream::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    // Only EVENT_NEW_BUFFER and EVENT_NEW_EVS_TRIGGER can be registered. The switch picks the slot
    // pair for the type, and the rest of the method works through the two pointers, so both kinds
    // share one path. Types that are known but not offered get NOT_IMPLEMENTED or NOT_AVAILABLE,
    // unknown values INVALID_INDEX.
    if (!phEvent) return GENTL_RAISE(kRegister, GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    IEvent** slot = nullptr;
    EVENT_HANDLE* handleSlot = nullptr;
    switch (iEventID) {
        case EVENT_ERROR:
            return GENTL_RAISE(kRegister, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented");
        case EVENT_NEW_BUFFER:
            slot = &m_pNewBufferEvent;
            handleSlot = &m_hNewBufferEvent;
            break;
        case EVENT_FEATURE_INVALIDATE:
            return GENTL_RAISE(kRegister, GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not available");
        case EVENT_FEATURE_CHANGE:
            return GENTL_RAISE(kRegister, GC_ERR_NOT_AVAILABLE, "the EVENT_TYPE EVENT_FEATURE_CHANGE is not available");
        case EVENT_REMOTE_DEVICE:
            return GENTL_RAISE(kRegister, GC_ERR_NOT_AVAILABLE, "the EVENT_TYPE EVENT_REMOTE_DEVICE is not available");
        case EVENT_MODULE:
            return GENTL_RAISE(kRegister, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented");
        case EVENT_NEW_EVS_TRIGGER:
            slot = &m_pNewEvsTriggerEvent;
            handleSlot = &m_hNewEvsTriggerEvent;
            break;
        default:
            return GENTL_RAISE(kRegister, GC_ERR_INVALID_INDEX, kRegisterList);
    }
    // Held from the check of the slot until it is filled. Otherwise two threads registering the
    // same type could both find it empty, and one event would be lost.
    std::lock_guard<std::mutex> g(m_eventLock);
    // One event per type: a second registration is refused until the first is unregistered. The
    // two types do not get in each other's way.
    if (*slot)
        return GENTL_RAISE(kRegister, GC_ERR_RESOURCE_IN_USE, "an event is already registered for the data stream");
    // The new-buffer event is built on the stream's m_newBufferSource, the trigger event on the
    // stream itself. Other types have already returned in the switch.
    IEvent* event = iEventID == EVENT_NEW_BUFFER ? CreateNewBufferEvent(&m_newBufferSource)
                                                 : CreateNewEvsTriggerEvent(static_cast<IDataStream*>(this));
    if (!event) return GENTL_RAISE(kRegister, GC_ERR_OUT_OF_MEMORY, "cannot allocate the event");
    GenTLHandle* handle = nullptr;
    GC_ERROR rc = CreateHandle(&handle, event);
    if (rc != GC_ERR_SUCCESS) {
        // Without a handle nobody could reach or unregister the event, so it is destroyed here.
        // The slots have not been touched yet and the type can be registered again.
        DestroyStreamEvent(event);
        return GENTL_CHAIN(kRegister, rc, ErrorCodeToName(rc));
    }
    // Done before the slot and the consumer's handle are set, so the event already knows its
    // stream when it becomes reachable through them.
    SetEnclosingModule(event, static_cast<IDataStream*>(this));  // the stream's end takes the event with it
    *slot = event;
    *handleSlot = handle;
    *phEvent = handle;
    return GC_ERR_SUCCESS;
}

// Mirrors RegisterEvent: the same two types are supported, and the others get the same codes as
// there. Unregistering a type that has no event gives NOT_INITIALIZED.
GC_ERROR DataStream::UnregisterEvent(EVENT_TYPE iEventID) {
    switch (iEventID) {
        case EVENT_ERROR:
            return GENTL_RAISE(kUnregister, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented");
        case EVENT_NEW_BUFFER: {
            // Covers the check and the retirement, so two threads unregistering the same type
            // cannot both retire the event: the second finds the slot empty.
            std::lock_guard<std::mutex> g(m_eventLock);
            if (!m_pNewBufferEvent)
                return GENTL_RAISE(kUnregister, GC_ERR_NOT_INITIALIZED,
                                   "m_pNewBufferEvent == nullptr when EVENT_TYPE is EVENT_NEW_BUFFER");
            // The last argument marks the new-buffer event, whose waits can leave a kill behind in
            // the state machine. The trigger event passes false.
            return RetireEvent(m_pNewBufferEvent, m_hNewBufferEvent, kUnregister, true);
        }
        case EVENT_FEATURE_INVALIDATE:
            return GENTL_RAISE(kUnregister, GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not implemented");
        case EVENT_FEATURE_CHANGE:
            return GENTL_RAISE(kUnregister, GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_FEATURE_CHANGE is not implemented");
        case EVENT_REMOTE_DEVICE:
            return GENTL_RAISE(kUnregister, GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_REMOTE_DEVICE is not implemented");
        case EVENT_MODULE:
            return GENTL_RAISE(kUnregister, GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented");
        case EVENT_NEW_EVS_TRIGGER: {
            std::lock_guard<std::mutex> g(m_eventLock);
            if (!m_pNewEvsTriggerEvent)
                return GENTL_RAISE(kUnregister, GC_ERR_NOT_INITIALIZED,
                                   "m_pNewEvsTriggerEvent == nullptr when EVENT_TYPE is EVENT_NEW_EVS_TRIGGER");
            return RetireEvent(m_pNewEvsTriggerEvent, m_hNewEvsTriggerEvent, kUnregister, false);
        }
        default:
            return GENTL_RAISE(kUnregister, GC_ERR_INVALID_INDEX, kUnregisterList);
    }
}

void DataStream::RetireEvents() {
    // Events still registered go with the stream; a thread still waiting in one is
    // ended first.
    std::lock_guard<std::mutex> g(m_eventLock);
    // Return codes are ignored: the stream is going away, and a failure with the first event must
    // not keep the second from being retired. An empty slot is skipped, so a second call does
    // nothing.
    if (m_pNewBufferEvent) RetireEvent(m_pNewBufferEvent, m_hNewBufferEvent, kUnregister, true);
    if (m_pNewEvsTriggerEvent) RetireEvent(m_pNewEvsTriggerEvent, m_hNewEvsTriggerEvent, kUnregister, false);
}

// Called with m_eventLock held, as it does not lock by itself. The event and handle arrive by
// reference so that the stream's own slots are emptied.
GC_ERROR DataStream::RetireEvent(IEvent*& event, EVENT_HANDLE& handle, const char* operation, bool newBuffer) {
    IEvent* retired = event;
    EVENT_HANDLE retiredHandle = handle;
    // The slot is emptied before anything can fail, so the type can be registered anew even if
    // deleting the handle reports an error.
    event = nullptr;
    handle = nullptr;
    // The handle goes first, so no new call reaches the event through the C interface.
    const GC_ERROR rc = DeleteHandle(retiredHandle);
    // Runs whether or not the handle could be deleted, since the slot no longer refers to the
    // event and nobody else would destroy it.
    DestroyStreamEvent(retired);
    // A kill sent to end a wait that ended otherwise must not abort the first wait of
    // the next new-buffer event.
    if (newBuffer && m_pBufferStateMachine) m_pBufferStateMachine->ClearPendingKill();
    // Reported only now, so that a failed handle deletion does not cut the cleanup short.
    if (rc != GC_ERR_SUCCESS) return ChainError(rc, operation, __LINE__, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// ---- Buffers and information ----

GC_ERROR DataStream::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate) {
    // Checked before the state machine is asked for, so an invalid handle is reported as such even
    // on a stream without one.
    GC_ERROR rc = ValidateHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) {
        stream_log::Error("GenTL::DataStreamGev::RevokeBuffer(): Buffer handle is not valid GenTL handle");
        return rc;
    }
    if (!m_pBufferStateMachine)
        return GENTL_RAISE(kRevoke, GC_ERR_INVALID_HANDLE, "the data stream has no buffer state machine");
    // The state machine does not know whether the stream is acquiring, so the current value is
    // passed along. While it is true, a buffer that an engine still holds is refused as busy.
    rc = m_pBufferStateMachine->RevokeBuffer(hBuffer, ppBuffer, ppPrivate, m_isGrabbing.load());
    // Chains the stream's own operation name onto the error the state machine has already
    // recorded.
    if (rc != GC_ERR_SUCCESS) return GENTL_CHAIN(kRevoke, rc, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// Answers the information commands that have the same meaning for every stream. Each case picks
// one value and leaves type, buffer and size handling to InfoUtility. Values are read one at a
// time, so two calls during acquisition need not fit together.
GC_ERROR DataStream::GetInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    BufferStateMachine* m = m_pBufferStateMachine.get();
    // Takes a pointer to one of the state machine's counting methods and calls it, or yields 0
    // when there is no state machine. This spares each case below its own null check.
    auto count = [m](uint64_t (BufferStateMachine::*f)()) -> uint64_t { return m ? (m->*f)() : 0; };
    InfoUtility& info = m_infoUtility;
    switch (iInfoCmd) {
        case STREAM_INFO_ID:
            return info.SetInfo(m_portInfo.id, piType, pBuffer, piSize);
        case STREAM_INFO_NUM_DELIVERED:
            // The braces make the argument a uint64_t whatever type the counter has, and they
            // reject a narrowing conversion at compile time. The type the consumer is told thus
            // stays fixed.
            return info.SetInfo(uint64_t{m_numDelivered.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_NUM_UNDERRUN:
            return info.SetInfo(uint64_t{m_numUnderrun.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_NUM_ANNOUNCED:
            return info.SetInfo(count(&BufferStateMachine::GetAnnouncedCount), piType, pBuffer, piSize);
        case STREAM_INFO_NUM_QUEUED:
            // Includes the buffers being filled, not just those in the input queue. With four
            // waiting and one in fill the answer is 5.
            return info.SetInfo(count(&BufferStateMachine::GetQueuedCount), piType, pBuffer, piSize);
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
            // Buffers completed but not yet fetched. WaitOnNewBuffer lowers this number by one and
            // raises the delivered count by one.
            return info.SetInfo(count(&BufferStateMachine::GetOutputQueueCount), piType, pBuffer, piSize);
        case STREAM_INFO_NUM_STARTED:
            return info.SetInfo(uint64_t{m_numStarted.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_PAYLOAD_SIZE:
            return info.SetInfo(uint64_t{m_payloadSize.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_IS_GRABBING:
            // Turned into bool8_t, the one-byte boolean of the C interface, rather than passed as
            // a C++ bool.
            return info.SetInfo(bool8_t{m_isGrabbing.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            return info.SetInfo(bool8_t{m_definesPayloadSize.load()}, piType, pBuffer, piSize);
        case STREAM_INFO_TLTYPE:
            return info.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        case STREAM_INFO_NUM_CHUNKS_MAX:
            return info.SetInfo(m_numChunksMax, piType, pBuffer, piSize);
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
            return info.SetInfo(m_bufAnnounceMin, piType, pBuffer, piSize);
        case STREAM_INFO_BUF_ALIGNMENT:
            return info.SetInfo(m_bufAlignment, piType, pBuffer, piSize);
        default:
            // Reached by values that are no command as well as by commands without a case here;
            // the text lists the accepted names.
            return GENTL_RAISE(kGetInfo, GC_ERR_INVALID_INDEX, kStreamInfoList);
    }
}

// Turns a position in the announced list into a handle. With three buffers announced, 0 to 2 are
// valid and 3 gives INVALID_INDEX. Positions are not permanent, as the list changes with
// announcing and revoking.
GC_ERROR DataStream::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    if (!phBuffer) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // Count and handle are fetched under two separate locks, so the list may shrink in between.
    // That is why the handle is checked again below.
    if (!m_pBufferStateMachine || iIndex >= m_pBufferStateMachine->GetAnnouncedCount())
        return StoreBareError(GC_ERR_INVALID_INDEX);
    BUFFER_HANDLE h = m_pBufferStateMachine->GetAnnouncedBuffer(iIndex);
    if (!h) return StoreBareError(GC_ERR_INVALID_INDEX);  // revoked meanwhile
    *phBuffer = h;
    return GC_ERR_SUCCESS;
}

// The handle was given to the constructor, which refuses null. phDevice is written only on
// success.
GC_ERROR DataStream::GetParentDev(DEV_HANDLE* phDevice) {
    if (!phDevice) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (!m_hParentDevice) return StoreBareError(GC_ERR_INVALID_HANDLE);
    *phDevice = m_hParentDevice;
    return GC_ERR_SUCCESS;
}

// Passes the wait on and counts the successes. Null pointers, timeouts and kills are judged by the
// state machine, and its code is returned unchanged.
GC_ERROR DataStream::WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) {
    if (!m_pBufferStateMachine)
        return GENTL_RAISE("GenTL::DataStream::WaitOnNewBuffer", GC_ERR_INVALID_HANDLE,
                           "the data stream has no buffer state machine");
    const GC_ERROR rc = m_pBufferStateMachine->WaitOnNewBuffer(phBuffer, iTimeout);
    // A buffer counts as delivered when the consumer receives it, not when it is completed.
    // Timeouts and aborted waits leave the number alone.
    if (rc == GC_ERR_SUCCESS) m_numDelivered.fetch_add(1);
    return rc;
}

// Succeeds even without a state machine, as there is then no wait to end. Otherwise the kill stays
// pending if nobody is waiting and aborts the next wait, unless RetireEvent clears it first.
GC_ERROR DataStream::KillWaitOnNewBuffer() {
    if (m_pBufferStateMachine) m_pBufferStateMachine->KillWaitOnNewBuffer();
    return GC_ERR_SUCCESS;
}

// The same number GetInfo gives for STREAM_INFO_NUM_AWAIT_DELIVERY, without the detour through
// InfoUtility. It may be out of date as soon as it is returned, because the lock is released by
// then.
uint64_t DataStream::GetOutputQueueCount() {
    return m_pBufferStateMachine ? m_pBufferStateMachine->GetOutputQueueCount() : 0;
}

}  // namespace GenTL
