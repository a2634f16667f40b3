/*
 * Formats IPv4 and MAC address values held as integers into text.
 */
#include "sdk/foundation/AddressText.h"

#include <arpa/inet.h>

#include <cstdio>

#include "platform/ipv4.h"

namespace Pellix {

GenICam::gcstring IpAddressToString(uint32_t address) {
    return GenICam::gcstring(tavric::platform::Ipv4ToString(htonl(address)).c_str());
}

GenICam::gcstring MacAddressToString(const uint64_t* mac) {
    if (!mac) return GenICam::gcstring();
    // Six pairs and five colons take 17 characters, and the terminator makes 18.
    char text[18];
    const uint64_t v = *mac;
    // Each shift and mask isolates one byte; bits 48 and above are ignored.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(v >> 40 & 0xFF),
                  unsigned(v >> 32 & 0xFF), unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF), unsigned(v >> 8 & 0xFF),
                  unsigned(v & 0xFF));
    return GenICam::gcstring(text);
}

}  // namespace Pellix
