/*
 * Delivers messages from the remote device, taken from a message channel, to a GenTL consumer.
 * GetData waits for a filled channel buffer, copies the packet out and queues the buffer again, so
 * the consumer owns a copy and the channel keeps its buffers. GetDataInfo later reads the event id
 * from such a copy without touching the channel. Queue count, flush and wake-up are forwarded to
 * the channel, which must outlive the event.
 */
#include "gentl/events/remote_device_event.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/events/message_channel.h"

namespace GenTL {
namespace {

constexpr const char* kGetData = "GenTL::RemoteDeviceEvent::GetData";
constexpr size_t kFirstEventIdAt = 10;  // GVCP header (8) + the item's reserved field (2)

}  // namespace

RemoteDeviceEvent::RemoteDeviceEvent(MessageChannel* pMessageChannel)
    : Event("GenTL::RemoteDeviceEvent", EVENT_REMOTE_DEVICE, kPacketSizeMax), m_pMessageChannel(pMessageChannel) {}

RemoteDeviceEvent::~RemoteDeviceEvent() { m_pMessageChannel = nullptr; }

GC_ERROR RemoteDeviceEvent::GetData(void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    if (!piSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    if (!pBuffer) {
        *piSize = kPacketSizeMax;
        return GC_ERR_SUCCESS;
    }
    // The caller has to offer room for the largest packet even if the message is short, because
    // the real length is known only after the message has been taken from the channel.
    if (*piSize < kPacketSizeMax) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    if (!Enter()) return GENTL_RAISE(kGetData, GC_ERR_ABORT, "the event is being unregistered");
    BUFFER_HANDLE hBuffer = nullptr;
    if (const GC_ERROR rc = m_pMessageChannel->WaitForFilledBuffer(&hBuffer, iTimeout); rc) {
        GENTL_CHAIN(kGetData, rc, ErrorCodeToName(rc));
        Leave();
        return rc;
    }
    auto* buffer = dynamic_cast<MCBuffer*>(dynamic_cast<IBuffer*>(HandleModule(hBuffer)));
    // The received length is capped at the buffer's own size: 600 received into a 576-byte buffer
    // copies 576. A handle that is no MCBuffer gives an empty message of length 0.
    const size_t length = buffer ? size_t(std::min(buffer->receivedLength.load(), buffer->size)) : 0;
    if (buffer) std::memcpy(pBuffer, buffer->data, length);
    *piSize = length;
    // The buffer goes back only after the copy, since the channel may refill it from here on. A
    // failure to requeue is returned as the result, and the event is then not counted as fired.
    if (const GC_ERROR rc = m_pMessageChannel->QueueBuffer(hBuffer); rc) {
        GENTL_CHAIN(kGetData, rc, ErrorCodeToName(rc));
        Leave();
        return rc;
    }
    m_numFired.fetch_add(1);
    Leave();
    return GC_ERR_SUCCESS;
}

GC_ERROR RemoteDeviceEvent::GetDataInfo(const void* pInBuffer, size_t iInSize, EVENT_DATA_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pOutBuffer, size_t* piOutSize) {
    if (!pInBuffer) return StoreBareError(GC_ERR_INVALID_HANDLE);
    if (!piType || iInSize == 0 || !piOutSize) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    switch (iInfoCmd) {
        case EVENT_DATA_ID: {
            // The id is two bytes at offset 10, so at least 12 bytes are needed.
            if (iInSize < kFirstEventIdAt + 2) return StoreBareError(GC_ERR_INVALID_PARAMETER);
            const auto* p = static_cast<const uint8_t*>(pInBuffer) + kFirstEventIdAt;
            char text[8];
            // The id is big-endian and printed in hex without leading zeros: bytes 90 01 give
            // "9001", and 00 0A give "A". Four digits and the terminator are the most that can
            // occur, which fits the array.
            std::snprintf(text, sizeof text, "%X", unsigned(p[0]) << 8 | p[1]);
            return m_infoUtility.SetInfo(text, piType, pOutBuffer, piOutSize);
        }
        case EVENT_DATA_VALUE:
            return m_infoUtility.SetInfo("No event data value", piType, pOutBuffer, piOutSize);
        case EVENT_DATA_NUMID:
            return StoreBareError(GC_ERR_NOT_AVAILABLE);
        default:
            return StoreBareError(GC_ERR_INVALID_INDEX);
    }
}

GC_ERROR RemoteDeviceEvent::GetInfo(EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    if (iInfoCmd == EVENT_NUM_IN_QUEUE) m_numInQueue.store(m_pMessageChannel->OutputQueueCount());
    return Event::GetInfo(iInfoCmd, piType, pBuffer, piSize);
}

GC_ERROR RemoteDeviceEvent::Flush() { return m_pMessageChannel->Flush(); }

GC_ERROR RemoteDeviceEvent::Kill() { return m_pMessageChannel->Kill(); }

void RemoteDeviceEvent::WakeWaiter() { m_pMessageChannel->Kill(); }

}  // namespace GenTL
