/*
 * Builds the discovery request and turns received answers into records. MakeDiscoveryRecord copies
 * the payload behind the header and takes the record's id from the serial number text;
 * IsDiscoveryExtension recognises the vendor datagram by its first four bytes.
 */
#include "gentl/gvcp/discovery_packet.h"

#include <algorithm>
#include <cstring>

#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"

namespace GenTL {

std::array<uint8_t, 8> BuildDiscoveryCommand(uint16_t reqId, bool broadcast) {
    std::array<uint8_t, 8> p{};
    GvcpCommandHeader h;
    h.flags = broadcast ? (kGvcpFlagAckRequired | kGvcpFlagDiscoveryBroadcastAck) : kGvcpFlagAckRequired;
    h.command = kGvcpDiscoveryCmd;
    h.length = 0;
    h.reqId = reqId;
    EncodeCommandHeader(h, p.data());
    return p;
}

// A field filled to its last byte has no terminating zero, so the search stops at width.
std::string ReadTextField(const uint8_t* field, size_t width) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
    return std::string(reinterpret_cast<const char*>(field), end ? static_cast<size_t>(end - field) : width);
}

DiscoveryRecord MakeDiscoveryRecord(const Ipv4Endpoint& interfaceAddress, const uint8_t* datagram, size_t received,
                                    bool foundByUnicast) {
    DiscoveryRecord r;
    r.interfaceAddress = interfaceAddress;
    r.foundByUnicast = foundByUnicast;
    if (received > kGvcpHeaderSize) {
        // Bounded on both sides: a short datagram copies only what arrived, and a long one is cut
        // at the payload's size.
        const size_t n = std::min(received - kGvcpHeaderSize, r.payload.size());
        std::memcpy(r.payload.data(), datagram + kGvcpHeaderSize, n);
    }
    r.id = ReadTextField(r.payload.data() + discovery_field::kSerial, 16);
    return r;
}

bool IsDiscoveryExtension(const uint8_t* datagram, size_t received) {
    // The length is tested first so that the comparison never reads past a short datagram.
    return received >= 4 && std::memcmp(datagram, kDiscoveryExtensionMagic, 4) == 0;
}

}  // namespace GenTL
