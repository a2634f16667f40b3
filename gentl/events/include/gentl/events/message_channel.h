#pragma once
// GenTL::MCBuffer and GenTL::MessageChannel: the buffer pool of a device's message
// channel. Each buffer is known only through a GenTL handle; the channel keeps the
// announced list, an input queue of empty buffers for the listener and an output
// queue of filled ones for the remote-device event, and at most one registered
// remote-device event. Operations that need a transport (Open, Close, the port
// operations, StartListening, StopListening) are the base's defaults here; the GigE
// Vision channel (GenTL::MessageChannelGev) overrides them.
//
// Waiting: WaitForFilledBuffer takes the oldest filled buffer, waiting on the output
// queue when it is empty. Kill records a pending kill and wakes one waiter; a buffer
// already waiting is delivered even with a kill pending, a wait that finds none uses
// the kill up (-1012).
//
// Threads: consumer threads (through the device and the event) and the listener. The
//          announced list has a recursive lock, each queue its own lock; no operation
//          holds two of them at once.
// A buffer handed out by WaitForFilledBuffer counts as in use (RevokeBuffer -1022)
// until it is queued again.
//
// Ownership: the channel owns its buffers' data until they are revoked, and the
//            registered event with its handle (deleted by UnregisterEvent or the
//            destructor, once no thread is inside the event). Buffers still announced
//            at destruction are freed with the channel.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "gentl/modules/base_module.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/imessage_channel.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

class RemoteDeviceEvent;

class MCBuffer final : public IBuffer {
public:
    MCBuffer(uint64_t size, void* pPrivate);
    ~MCBuffer() override;
    MCBuffer(const MCBuffer&) = delete;
    MCBuffer& operator=(const MCBuffer&) = delete;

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

    uint8_t* data;
    const uint64_t size;
    void* const privatePointer;
    const uint64_t timestamp = 0;
    std::atomic<uint64_t> receivedLength{0};  // written by the listener and QueueBuffer
    // Between WaitForFilledBuffer handing it out and QueueBuffer taking it back: the
    // event is copying from it, so it cannot be revoked.
    std::atomic<bool> delivered{false};
};

class MessageChannel : public IMessageChannel, public BaseModule {
public:
    ~MessageChannel() override;
    MessageChannel(const MessageChannel&) = delete;
    MessageChannel& operator=(const MessageChannel&) = delete;

    // Port operations: -1003 "only GEV message channels are supported" (GetPortInfo:
    // the module base's).
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    // EVENT_REMOTE_DEVICE only; one at a time.
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR Open(IHALGvmc* pReceiver, bool multicast) override;  // 0, nothing done
    GC_ERROR Close() override;                                    // 0, nothing done
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppPrivate) override;
    GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartListening() override;
    GC_ERROR StopListening() override;
    GC_ERROR Flush() override;
    bool IsOpen() override;  // false
    GC_ERROR GetInfo(int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;

    // Timeout in ms; all ones waits without limit, other values from 2^63 up -1009.
    virtual GC_ERROR WaitForFilledBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout);
    virtual GC_ERROR Kill();

    // The number of filled buffers waiting, read under the output lock.
    uint64_t OutputQueueCount();
    uint64_t InputQueueCount();

protected:
    MessageChannel();

    static MCBuffer* ToMCBuffer(BUFFER_HANDLE hBuffer);

    std::vector<BUFFER_HANDLE> m_announcedBuffers;
    std::deque<BUFFER_HANDLE> m_inputQueue;
    std::deque<BUFFER_HANDLE> m_outputQueue;
    std::recursive_mutex m_announcedLock;
    std::mutex m_inputLock;
    std::mutex m_outputLock;
    std::condition_variable m_inputCondition;
    std::condition_variable m_outputCondition;
    RemoteDeviceEvent* m_pRemoteDeviceEvent = nullptr;
    EVENT_HANDLE m_hEvent = nullptr;
    std::atomic<uint64_t> m_numDelivered{0};  // changed under the output lock
    uint64_t m_numUnderrun = 0;
    uint64_t m_numStarted = 0;
    uint64_t m_payloadSize = 0;
    std::atomic<bool> m_listening{false};
    uint64_t m_bufAnnounceMin = 0;
    uint64_t m_bufAlignment = 0;
    std::atomic<bool> m_kill{false};  // set under the output lock
    InfoUtility m_infoUtility;

    // Deletes the registered event once no thread is inside it.
    GC_ERROR DeleteEvent(const char* function);
};

}  // namespace GenTL
