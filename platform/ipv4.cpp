#include "platform/ipv4.h"

#include <arpa/inet.h>

namespace tavric::platform {

Ipv4Endpoint Ipv4Endpoint::FromHostOrder(uint32_t address, uint16_t port) {
    return Ipv4Endpoint{htonl(address), htons(port)};
}

uint32_t Ipv4Endpoint::HostAddress() const { return ntohl(addressNbo); }
uint16_t Ipv4Endpoint::HostPort() const { return ntohs(portNbo); }

std::string Ipv4Endpoint::ToString() const { return Ipv4ToString(addressNbo) + ":" + std::to_string(HostPort()); }

bool ParseIpv4(const std::string& text, uint32_t* addressNbo) {
    in_addr a{};
    // inet_pton wants all four decimal parts and nothing after them, so "10.1" fails; *addressNbo
    // is written only on success.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *addressNbo = a.s_addr;
    return true;
}

std::string Ipv4ToString(uint32_t addressNbo) {
    in_addr a{};
    a.s_addr = addressNbo;
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

}  // namespace tavric::platform
