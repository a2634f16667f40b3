#pragma once
// GenTL::RemoteDeviceEvent: the EVENT_REMOTE_DEVICE event of a GigE Vision message
// channel. GetData takes the oldest filled channel buffer, copies the event packet it
// holds (as received, GVCP header first, at most 576 bytes) to the caller and gives
// the buffer back to the listener. The caller's buffer must hold 576 bytes even when
// the packet waiting is shorter.
//
// Threads: as GenTL::Event; GetData blocks inside the channel's wait.
// Ownership: the channel creates it on RegisterEvent(EVENT_REMOTE_DEVICE) and deletes
//            it on UnregisterEvent or with itself; the channel outlives the event.

#include "gentl/events/event.h"

namespace GenTL {

class MessageChannel;

class RemoteDeviceEvent final : public Event {
public:
    static constexpr uint64_t kPacketSizeMax = 576;

    explicit RemoteDeviceEvent(MessageChannel* pMessageChannel);
    ~RemoteDeviceEvent() override;

    GC_ERROR GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) override;
    // The argument checks of the new-buffer event; EVENT_DATA_ID answers the event id
    // of the packet given (hex text without "0x", as GenTL names remote-device events;
    // -1009 for a packet shorter than its first item's id), EVENT_DATA_VALUE the
    // fixed text "No event data value", EVENT_DATA_NUMID -1014.
    GC_ERROR GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pOutBuffer, size_t* piOutSize) override;
    // EVENT_NUM_IN_QUEUE is refreshed from the channel's output queue first.
    GC_ERROR GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR Flush() override;  // the channel's Flush
    GC_ERROR Kill() override;   // the channel's Kill; 0

private:
    void WakeWaiter() override;

    MessageChannel* m_pMessageChannel;
};

}  // namespace GenTL
