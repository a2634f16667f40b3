#pragma once
// GenTL::MessageChannelGev: the message channel of a GigE Vision device (one per
// opened device, index 0). Open takes a receiver (or makes the default one, see
// MakeGvmc), StartListening points the camera's message channel at it and starts the
// listener thread, StopListening stops the thread and the receiver.
//
// The listener takes an empty buffer from the input queue and receives one datagram
// into it (200 ms time-out). An EVENT_CMD (0x00C0) or EVENTDATA_CMD (0x00C2) from
// the camera's address goes whole into the output queue; when it asks for an
// acknowledge (flag 0x01) the channel answers EVENT_ACK / EVENTDATA_ACK to its sender
// first, and a packet whose request id was seen already (the camera's resend of an
// event whose acknowledge it missed) is not delivered again. Anything else — another
// command, an empty datagram, a datagram from another host, a failed receive — puts
// the buffer back at the front of the input queue.
//
// Closed, every forwarder and port operation answers -1006; open, the port operations
// answer -1003. Closing a listening channel stops listening first (a failing stop of
// the receiver is added to the thread's error; the channel still closes).
//
// Threads: Open, Close, StartListening and StopListening on the consumer thread the
//          device serialises; the listener thread alone uses the receiver between
//          Start and Stop. A stop is seen at the loop top and in the wait for an input
//          buffer, so StopListening returns within about one receive time-out.
// Ownership: the channel owns the receiver from Open until Close (or destruction).
//            Destroying a listening channel ends the thread and kills a waiting
//            GetData (-1012); it does not stop the receiver (the camera keeps MCP).

#include <atomic>
#include <cstdint>
#include <deque>
#include <set>
#include <thread>

#include "gentl/events/message_channel.h"
#include "gentl/modules/ihal_gvmc.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;

class MessageChannelGev final : public MessageChannel {
public:
    static constexpr uint64_t kPayloadSize = 576;
    static constexpr uint32_t kReceiveTimeoutMs = 200;

    MessageChannelGev(IHALGev* hal, DeviceHandle* device, uint32_t index, int32_t accessMode);
    ~MessageChannelGev() override;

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

    GC_ERROR Open(IHALGvmc* pReceiver, bool multicast) override;
    GC_ERROR Close() override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) override;
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppPrivate) override;
    GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                           size_t* piSize) override;
    GC_ERROR StartListening() override;
    GC_ERROR StopListening() override;
    GC_ERROR Flush() override;
    bool IsOpen() override;
    GC_ERROR GetInfo(int32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;

    // Installs this class as the device's message channel (GenTL::MakeMessageChannel).
    static void RegisterClass();

private:
    void ListenThread();
    // The datagram of n bytes in m_receiveBuffer, from sender: true when it is an
    // event to deliver (acknowledged first when it asks for it).
    bool AcceptEvent(uint32_t n, const tavric::platform::Ipv4Endpoint& from);

    IHALGev* const m_hal;
    DeviceHandle* const m_device;
    IHALGvmc* m_pReceiver = nullptr;
    std::thread m_listener;
    std::atomic<bool> m_stop{false};  // set under the input lock
    bool m_open = false;
    bool m_multicast = false;
    const int32_t m_accessMode;

    // Listener thread only (set before it starts).
    uint32_t m_cameraAddressNbo = 0;
    uint8_t m_receiveBuffer[kPayloadSize] = {};
    std::deque<uint16_t> m_recentIds;
    std::set<uint16_t> m_recentIdSet;
};

}  // namespace GenTL
