/*
 * Supplies the shared half of an event: stubs that record a not-implemented error, the information
 * queries, and the count of threads inside that makes deletion possible. A data call brackets its
 * work with Enter and Leave, while Retire closes the entrance and keeps waking waiters until the
 * count reaches zero. One mutex guards both the count and the retiring flag.
 */
#include "gentl/events/event.h"

#include <chrono>
#include <string>

#include "gentl/api/raise.h"

namespace GenTL {
namespace {

GC_ERROR BaseNotImplemented(const char* operation, int line) {
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, operation, line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

}  // namespace

// Only the className pointer is kept, so the text must outlive the event; a string literal does.
Event::Event(const char* className, int32_t eventType, uint64_t sizeMax)
    : m_className(className), m_eventType(eventType), m_sizeMax(sizeMax) {}

Event::~Event() = default;

GC_ERROR Event::NotImplemented(const char* operation, int line) const {
    const std::string function = std::string(m_className) + "::" + operation;
    // The name is built in a local string, which lives until RaiseError has copied it into the
    // stored line.
    return RaiseError(GC_ERR_NOT_IMPLEMENTED, function.c_str(), line, ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}

// __LINE__ is expanded in each stub, so the recorded number identifies the operation's own line,
// not the helper's.
GC_ERROR Event::ReadPort(uint64_t, void*, size_t*) { return NotImplemented("ReadPort", __LINE__); }
GC_ERROR Event::WritePort(uint64_t, const void*, size_t*) { return NotImplemented("WritePort", __LINE__); }
GC_ERROR Event::GetPortURL(char*, size_t*) { return NotImplemented("GetPortURL", __LINE__); }
GC_ERROR Event::GetPortInfo(PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return NotImplemented("GetPortInfo", __LINE__);
}
GC_ERROR Event::RegisterEvent(EVENT_TYPE, EVENT_HANDLE*) { return NotImplemented("RegisterEvent", __LINE__); }
GC_ERROR Event::UnregisterEvent(EVENT_TYPE) { return NotImplemented("UnregisterEvent", __LINE__); }
GC_ERROR Event::GetNumPortURLs(uint32_t*) { return NotImplemented("GetNumPortURLs", __LINE__); }
GC_ERROR Event::GetPortURLInfo(uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return NotImplemented("GetPortURLInfo", __LINE__);
}
GC_ERROR Event::ReadPortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("ReadPortStacked", __LINE__);
}
GC_ERROR Event::WritePortStacked(PORT_REGISTER_STACK_ENTRY*, size_t*) {
    return NotImplemented("WritePortStacked", __LINE__);
}

GC_ERROR Event::GetData(void*, size_t*, uint64_t) { return BaseNotImplemented("GenTL::Event::GetData", __LINE__); }
GC_ERROR Event::GetDataInfo(const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
    return BaseNotImplemented("GenTL::Event::GetDataInfo", __LINE__);
}
GC_ERROR Event::Flush() { return BaseNotImplemented("GenTL::Event::Flush", __LINE__); }
GC_ERROR Event::Kill() { return BaseNotImplemented("GenTL::Event::Kill", __LINE__); }

GC_ERROR Event::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    switch (iInfoCmd) {
        case EVENT_EVENT_TYPE:
            return m_infoUtility.SetInfo(m_eventType, piType, pBuffer, piSize);
        case EVENT_NUM_IN_QUEUE:
            // The counters are loaded one at a time, so two queries in a row may reflect different
            // moments.
            return m_infoUtility.SetInfo(uint64_t{m_numInQueue.load()}, piType, pBuffer, piSize);
        case EVENT_NUM_FIRED:
            return m_infoUtility.SetInfo(uint64_t{m_numFired.load()}, piType, pBuffer, piSize);
        case EVENT_SIZE_MAX:
            return m_infoUtility.SetInfo(m_sizeMax, piType, pBuffer, piSize);
        case EVENT_INFO_DATA_SIZE_MAX:
            return m_infoUtility.SetInfo(m_infoDataSizeMax, piType, pBuffer, piSize);
        default:
            return GENTL_RAISE("GenTL::Event::GetInfo", GC_ERR_INVALID_INDEX,
                               "iInfoCmd must be one of :\nGenTL::EVENT_EVENT_TYPE, GenTL::EVENT_NUM_IN_QUEUE, "
                               "GenTL::EVENT_NUM_FIRED, \nGenTL::EVENT_SIZE_MAX, GenTL::EVENT_INFO_DATA_SIZE_MAX");
    }
}

bool Event::Enter() {
    std::lock_guard<std::mutex> g(m_insideLock);
    // A refused caller was not counted and must not call Leave.
    if (m_retiring) return false;
    ++m_inside;
    return true;
}

void Event::Leave() {
    std::lock_guard<std::mutex> g(m_insideLock);
    --m_inside;
    m_insideChanged.notify_all();  // under the lock: Retire may delete the event next
}

int Event::ThreadsInside() {
    // The number may be out of date once the lock is released.
    std::lock_guard<std::mutex> g(m_insideLock);
    return m_inside;
}

void Event::Retire() {
    std::unique_lock<std::mutex> g(m_insideLock);
    // Set under the lock Enter uses: a thread is either already counted and waited for, or
    // refused. Nothing here clears the flag, so the count can only fall from now on.
    m_retiring = true;
    while (m_inside > 0) {
        // A wake-up may meet a thread that has not reached its wait yet (the kill then
        // ends that wait at once) or be taken by another waiter: repeat until all left.
        g.unlock();
        // Called without the lock, because the woken thread needs it in Leave to count itself out.
        WakeWaiter();
        g.lock();
        // With two threads inside, one wake-up may release just one: the count drops to 1, the
        // predicate stays false, and after at most about 5 ms the loop wakes again. When the last
        // thread leaves, the notification ends the wait early.
        m_insideChanged.wait_for(g, std::chrono::milliseconds(5), [this] { return m_inside == 0; });
    }
}

}  // namespace GenTL
