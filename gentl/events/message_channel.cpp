/*
 * Moves message-channel buffers from announcement to the consumer and back. AllocAndAnnounceBuffer
 * creates a buffer, QueueBuffer puts it in the input queue, a derived channel's listener fills it
 * and moves it to the output queue, and WaitForFilledBuffer hands it out until it is queued again.
 * The announced list, the input queue and the output queue have a lock each; the output lock also
 * guards the kill flag. One remote-device event can be registered at a time, and it is retired
 * before the channel lets go of it. Listening and most port operations are refused here and left
 * to the derived class.
 */
#include "gentl/events/message_channel.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/events/remote_device_event.h"
#include "gentl/log/glogger.h"

namespace GenTL {
namespace {

constexpr const char* kClass = "GenTL::MessageChannel::";
// This value is tested before kTopBit, because its own top bit is set too. Any other time-out with
// the top bit set is refused.
constexpr uint64_t kWaitWithoutLimit = 0xFFFFFFFFFFFFFFFFULL;
constexpr uint64_t kTopBit = 0x8000000000000000ULL;

std::string Fn(const char* method) { return std::string(kClass) + method; }

// The base class's answer for operations that need a real transport; the caller passes its own
// line for the error text.
GC_ERROR OnlyGev(const char* method, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, Fn(method).c_str(), line, "only GEV message channels are supported");
}

constexpr const char* kEventTypeList =
    "EVENT_TYPE must be one of :\nGenTL::EVENT_REMOTE_DEVICE, GenTL::EVENT_ERROR, GenTL::EVENT_MODULE, "
    "\nGenTL::EVENT_FEATURE_INVALIDATE, GenTL::EVENT_FEATURE_CHANGE, GenTL::EVENT_NEW_BUFFER";

constexpr const char* kInfoCmdList =
    "MC_INFO_CMD must be one of :\nGenTL::MC_INFO_ID , GenTL::MC_INFO_NUM_DELIVERED, GenTL::MC_INFO_NUM_UNDERRUN, "
    "\nGenTL::MC_INFO_NUM_ANNOUNCED, GenTL::MC_INFO_NUM_QUEUED, \nGenTL::MC_INFO_NUM_AWAIT_DELIVERY, "
    "GenTL::MC_INFO_NUM_STARTED, \nGenTL::MC_INFO_PAYLOAD_SIZE, GenTL::MC_INFO_IS_GRABBING, GenTL::MC_INFO_TLTYPE, "
    "\nGenTL::MC_INFO_BUF_ANNOUNCE_MIN, GenTL::MC_INFO_BUF_ALIGNMENT";

// Linear search; the caller holds the lock of the queue it passes.
bool Contains(const std::deque<BUFFER_HANDLE>& queue, BUFFER_HANDLE h) {
    return std::find(queue.begin(), queue.end(), h) != queue.end();
}

}  // namespace

MessageChannel::MessageChannel() = default;

// The event goes first, since a thread waiting in it is still using this channel's queue, lock and
// condition. A derived class has to end its listener in its own destructor, which runs before this
// one.
MessageChannel::~MessageChannel() {
    m_listening = false;
    if (m_pRemoteDeviceEvent) DeleteEvent("~MessageChannel");
    // Buffers the device did not revoke go with the channel.
    std::lock_guard<std::recursive_mutex> g(m_announcedLock);
    for (BUFFER_HANDLE h : m_announcedBuffers) {
        // The buffer is reached through its handle, so it is deleted while the handle still
        // exists.
        delete ToMCBuffer(h);
        DeleteHandle(h);
    }
    m_announcedBuffers.clear();
}

GC_ERROR MessageChannel::ReadPort(uint64_t, void*, size_t*) { return OnlyGev("ReadPort", __LINE__); }
GC_ERROR MessageChannel::WritePort(uint64_t, const void*, size_t*) { return OnlyGev("WritePort", __LINE__); }
GC_ERROR MessageChannel::GetPortURL(char*, size_t*) { return OnlyGev("GetPortURL", __LINE__); }
GC_ERROR MessageChannel::GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return BaseModule::GetPortInfo(iInfoCmd, piType, pBuffer, piSize);
}
GC_ERROR MessageChannel::GetNumPortURLs(uint32_t*) { return OnlyGev("GetNumPortURLs", __LINE__); }
GC_ERROR MessageChannel::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return OnlyGev("GetPortURLInfo", __LINE__);
}
GC_ERROR MessageChannel::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return OnlyGev("ReadPortStacked", __LINE__);
}
GC_ERROR MessageChannel::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return OnlyGev("WritePortStacked", __LINE__);
}
GC_ERROR MessageChannel::StartListening() { return OnlyGev("StartListening", __LINE__); }
GC_ERROR MessageChannel::StopListening() { return OnlyGev("StopListening", __LINE__); }
// Succeeds without looking at the receiver or taking it over, and IsOpen still answers false
// afterwards.
GC_ERROR MessageChannel::Open(IHALGvmc*, bool) { return GC_ERR_SUCCESS; }
GC_ERROR MessageChannel::Close() { return GC_ERR_SUCCESS; }
bool MessageChannel::IsOpen() { return false; }

// Goes from the handle's module to IBuffer and from there to MCBuffer. The result is null when the
// module is not a buffer or is a buffer of another class, so callers test it before use.
MCBuffer* MessageChannel::ToMCBuffer(BUFFER_HANDLE hBuffer) {
    return dynamic_cast<MCBuffer*>(dynamic_cast<IBuffer*>(HandleModule(hBuffer)));
}

// Announcing does not queue: the listener sees the buffer only after QueueBuffer. While the
// channel listens the call is refused with GC_ERR_BUSY, so the set of buffers does not grow during
// a run.
GC_ERROR MessageChannel::AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!phBuffer)
        return GENTL_RAISE(Fn("AllocAndAnnounceBuffer").c_str(), GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    if (m_listening)
        return GENTL_RAISE(Fn("AllocAndAnnounceBuffer").c_str(), GC_ERR_BUSY, "acquisition engine is already started");
    auto* buffer = new MCBuffer(iSize, pPrivate);
    GenTLHandle* handle = nullptr;
    // Until the handle exists nothing else knows the buffer, so a failure here has to delete it.
    if (const GC_ERROR rc = CreateHandle(&handle, buffer); rc) {
        delete buffer;
        return rc;
    }
    *phBuffer = handle;
    std::lock_guard<std::recursive_mutex> g(m_announcedLock);
    m_announcedBuffers.push_back(handle);
    return GC_ERR_SUCCESS;
}

// Hands a buffer to the listener, at the end of the input queue. It is also how the consumer
// returns a delivered buffer: clearing the delivered mark is what lets the buffer leave the "in
// use" state later.
GC_ERROR MessageChannel::QueueBuffer(BUFFER_HANDLE hBuffer) {
    if (const GC_ERROR rc = ValidateHandle(hBuffer); rc)
        return GENTL_CHAIN(Fn("QueueBuffer").c_str(), rc, ErrorCodeToName(rc));
    auto* base = dynamic_cast<IBuffer*>(HandleModule(hBuffer));
    if (!base) return StoreError(GC_ERR_INVALID_HANDLE, "hBuffer is not a valid buffer type");
    auto* buffer = dynamic_cast<MCBuffer*>(base);
    if (!buffer) return StoreError(GC_ERR_INVALID_HANDLE, "pMCBuf is not a valid buffer type");
    std::lock_guard<std::mutex> g(m_inputLock);
    m_inputQueue.push_back(hBuffer);
    // Reset while the input lock is held. The listener needs that lock to take the buffer, so it
    // cannot store a new length that this line would then wipe.
    buffer->receivedLength = 0;
    buffer->delivered = false;
    m_inputCondition.notify_one();
    return GC_ERR_SUCCESS;
}

// Refuses with GC_ERR_BUSY a buffer that is in either queue or still with the consumer. A buffer
// got from WaitForFilledBuffer is in neither queue, but its delivered mark keeps it busy until
// QueueBuffer clears the mark; to revoke it after that, it must first leave the input queue, for
// example through Flush.
GC_ERROR MessageChannel::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppPrivate) {
    if (const GC_ERROR rc = ValidateHandle(hBuffer); rc)
        return GENTL_RAISE(Fn("RevokeBuffer").c_str(), rc, "hBuffer handle is of wrong type");
    bool inUse = false;
    {
        std::lock_guard<std::mutex> g(m_inputLock);
        inUse = Contains(m_inputQueue, hBuffer);
    }
    // The input lock is released before the output lock is taken, so this check imposes no order
    // between the two locks.
    if (!inUse) {
        std::lock_guard<std::mutex> g(m_outputLock);
        const MCBuffer* buffer = ToMCBuffer(hBuffer);
        inUse = Contains(m_outputQueue, hBuffer) || (buffer && buffer->delivered);
    }
    if (inUse) {
        GLogger::LogError("", "GenTL::MessageChannel::RevokeBuffer Buffer in use");
        return StoreBareError(GC_ERR_BUSY);
    }
    MCBuffer* buffer = nullptr;
    {
        std::lock_guard<std::recursive_mutex> g(m_announcedLock);
        auto it = std::find(m_announcedBuffers.begin(), m_announcedBuffers.end(), hBuffer);
        // A handle can be valid and still not belong to this channel. The announced list decides,
        // and a handle missing from it is answered with GC_ERR_INVALID_HANDLE.
        if (it != m_announcedBuffers.end()) buffer = ToMCBuffer(hBuffer);
        if (!buffer) {
            GLogger::LogError("", "GenTL::MessageChannel::RevokeBuffer Buffer not found");
            return StoreBareError(GC_ERR_INVALID_HANDLE);
        }
        // Taken off the list before the buffer is deleted, so GetBufferID no longer gives it out
        // and the announced count drops first.
        m_announcedBuffers.erase(it);
    }
    // Gives the consumer back the pointer it passed at announcement. It has to be read before the
    // delete below, and the memory it points to is not freed here.
    if (ppPrivate) *ppPrivate = buffer->privatePointer;
    delete buffer;
    DeleteHandle(hBuffer);
    return GC_ERR_SUCCESS;
}

// The index is a position in announcement order, not a lasting id. With buffers A, B and C
// announced, index 1 is B; once A is revoked, index 1 is C and index 2 is refused.
GC_ERROR MessageChannel::GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) {
    if (!phBuffer) return GENTL_RAISE(Fn("GetBufferID").c_str(), GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr");
    std::lock_guard<std::recursive_mutex> g(m_announcedLock);
    if (iIndex >= m_announcedBuffers.size())
        return GENTL_RAISE(Fn("GetBufferID").c_str(), GC_ERR_INVALID_INDEX, "iIndex >= m_announcedBuffers.size()");
    *phBuffer = m_announcedBuffers[iIndex];
    return GC_ERR_SUCCESS;
}

// The handle is checked twice: first that it is a valid handle at all, then that it leads to an
// MCBuffer. The values are read without a queue lock.
GC_ERROR MessageChannel::GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                       void* pBuffer, size_t* piSize) {
    if (const GC_ERROR rc = ValidateHandle(hBuffer); rc) {
        GLogger::LogError("", "GenTL::MessageChannel::GetBufferInfo invalid buffer handle");
        return GENTL_RAISE(Fn("GetBufferInfo").c_str(), rc, ErrorCodeToName(rc));
    }
    MCBuffer* buffer = ToMCBuffer(hBuffer);
    if (!buffer) return StoreBareError(GC_ERR_INVALID_HANDLE);
    switch (iInfoCmd) {
        case 0:
            return m_infoUtility.SetInfo(static_cast<void*>(buffer->data), piType, pBuffer, piSize);
        case 1:
            return m_infoUtility.SetInfo(buffer->size, piType, pBuffer, piSize);
        case 2:
            return m_infoUtility.SetInfo(buffer->privatePointer, piType, pBuffer, piSize);
        case 3:
            return m_infoUtility.SetInfo(buffer->timestamp, piType, pBuffer, piSize);
        case 4:
            // The number of bytes stored by the last fill, not the capacity that command 1
            // reports. A 16-byte packet in a 576-byte buffer gives 16 here and 576 there; after
            // QueueBuffer it is 0 until the next fill.
            return m_infoUtility.SetInfo(uint64_t{buffer->receivedLength.load()}, piType, pBuffer, piSize);
        default:
            return StoreBareError(GC_ERR_INVALID_INDEX);
    }
}

// A snapshot: the listener or a waiting consumer may change the queue as soon as the lock is
// released.
uint64_t MessageChannel::OutputQueueCount() {
    std::lock_guard<std::mutex> g(m_outputLock);
    return m_outputQueue.size();
}

uint64_t MessageChannel::InputQueueCount() {
    std::lock_guard<std::mutex> g(m_inputLock);
    return m_inputQueue.size();
}

// The queue and buffer counts are taken at the moment of the call, each under its own lock. They
// are not one consistent picture: a buffer may move between two queries.
GC_ERROR MessageChannel::GetInfo(int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case 0:
            return m_infoUtility.SetInfo(m_portInfo.id, piType, pBuffer, piSize);
        case 1:
            return m_infoUtility.SetInfo(uint64_t{m_numDelivered.load()}, piType, pBuffer, piSize);
        case 2:
            return m_infoUtility.SetInfo(m_numUnderrun, piType, pBuffer, piSize);
        case 3: {
            uint64_t announced = 0;
            {
                // The inner block ends the lock before SetInfo writes to the caller's memory.
                std::lock_guard<std::recursive_mutex> g(m_announcedLock);
                announced = m_announcedBuffers.size();
            }
            return m_infoUtility.SetInfo(announced, piType, pBuffer, piSize);
        }
        case 4:
            return m_infoUtility.SetInfo(InputQueueCount(), piType, pBuffer, piSize);
        case 5:
            return m_infoUtility.SetInfo(OutputQueueCount(), piType, pBuffer, piSize);
        case 6:
            return m_infoUtility.SetInfo(m_numStarted, piType, pBuffer, piSize);
        case 7:
            return m_infoUtility.SetInfo(m_payloadSize, piType, pBuffer, piSize);
        case 8:
            // The conditional yields an int; the cast makes the value passed on a bool8_t.
            return m_infoUtility.SetInfo(bool8_t(m_listening ? 1 : 0), piType, pBuffer, piSize);
        case 9:
            return m_infoUtility.SetInfo(m_portInfo.tlType, piType, pBuffer, piSize);
        case 10:
            return m_infoUtility.SetInfo(m_bufAnnounceMin, piType, pBuffer, piSize);
        case 11:
            return m_infoUtility.SetInfo(m_bufAlignment, piType, pBuffer, piSize);
        default:
            return GENTL_RAISE(Fn("GetInfo").c_str(), GC_ERR_INVALID_INDEX, kInfoCmdList);
    }
}

// Only EVENT_REMOTE_DEVICE can be registered. Known but unsupported types answer
// GC_ERR_NOT_IMPLEMENTED and unknown numbers GC_ERR_INVALID_INDEX. A null phEvent is refused
// before the type is looked at.
GC_ERROR MessageChannel::RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    const std::string fn = Fn("RegisterEvent");
    if (!phEvent) return GENTL_RAISE(fn.c_str(), GC_ERR_INVALID_PARAMETER, "phEvent == nullptr");
    switch (iEventID) {
        case EVENT_ERROR:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented");
        case EVENT_NEW_BUFFER:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED,
                               "the EVENT_TYPE EVENT_NEW_BUFFER is not implemented");
        case EVENT_FEATURE_INVALIDATE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED,
                               "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not implemented");
        case EVENT_FEATURE_CHANGE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED,
                               "the EVENT_TYPE EVENT_FEATURE_CHANGE is not implemented");
        case EVENT_MODULE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented");
        case EVENT_REMOTE_DEVICE: {
            if (m_pRemoteDeviceEvent)
                return GENTL_RAISE(fn.c_str(), GC_ERR_RESOURCE_IN_USE,
                                   "an event is already registered on the message channel");
            auto* event = new RemoteDeviceEvent(this);
            GenTLHandle* handle = nullptr;
            // The members and the caller's handle are written only after this succeeds, so a
            // failure leaves the channel without an event and free for another attempt.
            if (const GC_ERROR rc = CreateHandle(&handle, static_cast<IEvent*>(event)); rc) {
                delete event;
                return rc;
            }
            // A kill left from an earlier registration does not reach the new event.
            {
                std::lock_guard<std::mutex> g(m_outputLock);
                m_kill = false;
            }
            m_pRemoteDeviceEvent = event;
            m_hEvent = handle;
            *phEvent = handle;
            return GC_ERR_SUCCESS;
        }
        default:
            return GENTL_RAISE(fn.c_str(), GC_ERR_INVALID_INDEX, kEventTypeList);
    }
}

// The refusals are not the same as in RegisterEvent: the new-buffer and feature types answer
// GC_ERR_NOT_AVAILABLE here, while the error and module types keep GC_ERR_NOT_IMPLEMENTED.
GC_ERROR MessageChannel::UnregisterEvent(EVENT_TYPE iEventID) {
    const std::string fn = Fn("UnregisterEvent");
    switch (iEventID) {
        case EVENT_ERROR:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_ERROR is not implemented");
        case EVENT_MODULE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_IMPLEMENTED, "the EVENT_TYPE EVENT_MODULE is not implemented");
        case EVENT_NEW_BUFFER:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_AVAILABLE, "the EVENT_TYPE EVENT_NEW_BUFFER is not available");
        case EVENT_FEATURE_INVALIDATE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_FEATURE_INVALIDATE is not available");
        case EVENT_FEATURE_CHANGE:
            return GENTL_RAISE(fn.c_str(), GC_ERR_NOT_AVAILABLE,
                               "the EVENT_TYPE EVENT_FEATURE_CHANGE is not available");
        case EVENT_REMOTE_DEVICE:
            if (!m_pRemoteDeviceEvent)
                return GENTL_RAISE(fn.c_str(), GC_ERR_RESOURCE_IN_USE, "m_pRemoteDeviceEvent != nullptr");
            DeleteEvent("UnregisterEvent");
            return GC_ERR_SUCCESS;
        default:
            return GENTL_RAISE(fn.c_str(), GC_ERR_INVALID_INDEX, kEventTypeList);
    }
}

// Needs a registered event; both callers test for one first. The method name is used only in the
// text of a chained error.
GC_ERROR MessageChannel::DeleteEvent(const char* method) {
    RemoteDeviceEvent* event = m_pRemoteDeviceEvent;
    EVENT_HANDLE handle = m_hEvent;
    // A thread still waiting in GetData is woken and has left before the event goes.
    event->Retire();
    // Cleared before the handle is deleted, so that even when DeleteHandle fails the channel holds
    // no pointer to a deleted event and can register a new one.
    m_pRemoteDeviceEvent = nullptr;
    m_hEvent = nullptr;
    delete event;
    {
        std::lock_guard<std::mutex> g(m_outputLock);
        m_kill = false;  // the wake-ups of the retirement are used up
    }
    if (const GC_ERROR rc = DeleteHandle(handle); rc) {
        ChainError(rc, Fn(method).c_str(), __LINE__, ErrorCodeToName(rc));
        return rc;
    }
    return GC_ERR_SUCCESS;
}

// Empties both queues but frees nothing. With no listener running, 4 announced buffers of which 3
// are queued and 1 is filled become 4 announced, 0 queued and 0 filled. The buffers take part
// again only after a new QueueBuffer.
GC_ERROR MessageChannel::Flush() {
    {
        std::lock_guard<std::mutex> g(m_inputLock);
        m_inputQueue.clear();
    }
    std::lock_guard<std::mutex> g(m_outputLock);
    m_outputQueue.clear();
    return GC_ERR_SUCCESS;
}

// Takes the oldest filled buffer, waiting for one if the queue is empty. With a buffer already
// there, neither the time-out nor the kill flag is looked at, so a kill set by then stays for a
// later call that finds the queue empty.
GC_ERROR MessageChannel::WaitForFilledBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) {
    // Cleared at the start, so the caller gets a null handle on each failing path.
    if (phBuffer) *phBuffer = nullptr;
    std::unique_lock<std::mutex> g(m_outputLock);
    auto ready = [this] { return !m_outputQueue.empty() || m_kill; };
    if (m_outputQueue.empty()) {
        if (iTimeout == kWaitWithoutLimit) {
            m_outputCondition.wait(g, ready);
        } else if (iTimeout & kTopBit) {
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        } else {
            // The wait is cut into slices of at most 0xFFFFFFFF ms (about 49 days), since a very
            // large time-out could overflow the clock arithmetic inside wait_for. A time-out of
            // 0x100000005 waits 0xFFFFFFFF ms and then 6 ms. A time-out of 0 makes one pass with
            // an empty slice, which tests the condition and gives up at once.
            uint64_t remaining = iTimeout;
            bool woken = false;
            for (;;) {
                const uint64_t slice = std::min<uint64_t>(remaining, 0xFFFFFFFFULL);
                if (m_outputCondition.wait_for(g, std::chrono::milliseconds(slice), ready)) {
                    woken = true;
                    break;
                }
                remaining -= slice;
                if (remaining == 0) break;
            }
            if (!woken) return StoreBareError(GC_ERR_TIMEOUT);
        }
        // The kill wins when a buffer arrived during the same wait: the call aborts, and the
        // buffer stays queued for the next one. Clearing the flag makes one kill end one wait.
        if (m_kill) {
            m_kill = false;
            return StoreBareError(GC_ERR_ABORT);
        }
    }
    BUFFER_HANDLE h = m_outputQueue.front();
    m_outputQueue.pop_front();
    // Set under the output lock, under which RevokeBuffer tests it, so the buffer does not look
    // free between leaving the queue and being marked.
    if (MCBuffer* buffer = ToMCBuffer(h)) buffer->delivered = true;
    if (phBuffer) *phBuffer = h;
    // Counts buffers handed out here, not packets received; those still waiting in the output
    // queue are not included.
    m_numDelivered.fetch_add(1);
    return GC_ERR_SUCCESS;
}

// Kills do not add up: the flag is a bool, so two kills before the next wait end just one wait.
GC_ERROR MessageChannel::Kill() {
    {
        std::lock_guard<std::mutex> g(m_outputLock);
        // Set under the lock so that a waiter that has just found the condition false is already
        // asleep when the notification comes and cannot miss it.
        m_kill = true;
    }
    m_outputCondition.notify_one();
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
