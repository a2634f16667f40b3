/*
 * Takes raw GVCP event messages apart and hands each event to the event ports of the node map that
 * carry its id. DeliverMessage checks the 8-byte header and bounds the payload, then calls
 * DeliverEventMessage once per event found. Messages with another key or command are dropped
 * silently.
 */
#include <GenApi/EventAdapterGEV.h>

#include "engine/NodeMapImpl.h"
#include "nodes/PortNode.h"

#include <algorithm>

namespace GenApi_3_3_TAVRIC {

namespace {

constexpr uint8_t kGvcpKey = 0x42;
constexpr uint16_t kEventCmd = 0x00C0;
constexpr uint16_t kEventDataCmd = 0x00C2;
constexpr uint8_t kFlagExtendedIds = 0x10;
constexpr uint32_t kHeaderBytes = 8;
constexpr uint32_t kEventBytes = 16;
constexpr uint32_t kExtendedEventBytes = 24;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

CEventAdapterGEV::CEventAdapterGEV(INodeMap* nodeMap) : CEventAdapter(nodeMap) {}

void CEventAdapterGEV::DeliverMessage(const uint8_t message[], uint32_t numBytes) {
    if (!nodeMap_ || !message || numBytes < kHeaderBytes || message[0] != kGvcpKey) return;
    const bool extended = (message[1] & kFlagExtendedIds) != 0;
    const uint16_t command = Be16(message + 2);
    // The payload as the header gives it, never beyond the bytes received.
    uint32_t payloadLength = std::min<uint32_t>(Be16(message + 4), numBytes - kHeaderBytes);
    const uint8_t* payload = message + kHeaderBytes;
    const uint32_t minEvent = extended ? kExtendedEventBytes : kEventBytes;

    if (command == kEventCmd) {
        uint32_t pos = 0;
        while (pos + minEvent <= payloadLength) {
            // A non-zero first field gives the event's size (variable-size events).
            uint32_t size = Be16(payload + pos);
            // A zero size field means the fixed minimum. In a 40-byte payload with 16-byte minimum
            // and size fields 0 and 24, events start at 0 and 16 and the loop ends at 40.
            if (size == 0) size = minEvent;
            // A size that is too small or runs past the payload ends the loop; events before it
            // have already been delivered.
            if (size < minEvent || pos + size > payloadLength) break;
            DeliverEventMessage(Be16(payload + pos + 2), payload + pos, size);
            pos += size;
        }
    } else if (command == kEventDataCmd) {
        if (payloadLength < minEvent) return;
        // This command carries a single event, so the whole payload goes out as one.
        DeliverEventMessage(Be16(payload + 2), payload, payloadLength);
    }
}

void CEventAdapterGEV::DeliverEventMessage(uint16_t eventId, const uint8_t* bytes, uint32_t numBytes) {
    auto* map = dynamic_cast<detail::NodeMapImpl*>(nodeMap_);
    if (!map || !bytes) return;
    // Locked per event, so other threads may get at the map between two events of one message.
    detail::NodeMapImpl::Lock lock(*map);
    for (detail::PortNode* p : detail::PortsOf(*map))
        if (p->IsEventPort() && p->EventId() == eventId) p->DeliverEvent(bytes, numBytes);
}

}  // namespace GenApi_3_3_TAVRIC
