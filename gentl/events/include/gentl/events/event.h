#pragma once
// GenTL::Event: the base of the producer's event modules (the objects behind an
// EVENT_HANDLE). It answers the event information (EVENT_EVENT_TYPE ..
// EVENT_INFO_DATA_SIZE_MAX) and gives GetData, GetDataInfo, Flush and Kill a default
// that records -1003 ("GenTL::Event::<Op>():<line>: GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)").
// An event holds no queue: waiting, queueing and aborting happen in its owner; the
// event turns the event calls into calls on the owner and keeps the counters.
//
// Threads: the counters are atomics (GetData, GetInfo, Flush and Kill may come from
//          different threads at once). A thread inside GetData is counted, so that
//          the owner can retire the event (Retire) without deleting it under that
//          thread.
// Ownership: the owner (the registering module) creates and deletes the event.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "gentl/modules/base_module.h"
#include "gentl/modules/ievent.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

class Event : public IEvent, public BaseModule {
public:
    ~Event() override;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The ten port and registration operations: -1003 under the concrete class's
    // name ("GenTL::<Class>::<Op>():<line>: GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)").
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pOutBuffer, size_t* piOutSize) override;
    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR Flush() override;
    GC_ERROR Kill() override;

    // Ends every GetData still inside (through WakeWaiter, again until they have
    // left) and makes every later GetData fail with -1012. Returns once no thread is
    // inside; the event may then be deleted.
    void Retire();
    // How many threads are inside GetData now.
    int ThreadsInside();

protected:
    // className: "GenTL::<Class>" of the concrete event, for its stub messages.
    Event(const char* className, int32_t eventType, uint64_t sizeMax);
    // Records -1003 "<className>::<operation>():<line>: GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)".
    GC_ERROR NotImplemented(const char* operation, int line) const;

    // A GetData that starts counts itself in with Enter (false once retiring: the
    // call returns -1012) and out with Leave, its last touch of the event.
    bool Enter();
    void Leave();
    // Wakes one thread waiting in the owner for this event's data.
    virtual void WakeWaiter() = 0;

    const char* const m_className;
    const int32_t m_eventType;
    std::atomic<uint64_t> m_numInQueue{0};
    std::atomic<uint64_t> m_numFired{0};
    const uint64_t m_sizeMax;
    const uint64_t m_infoDataSizeMax = 256;
    InfoUtility m_infoUtility;

private:
    std::mutex m_insideLock;
    std::condition_variable m_insideChanged;
    int m_inside = 0;         // guarded by m_insideLock
    bool m_retiring = false;  // guarded by m_insideLock
};

}  // namespace GenTL
