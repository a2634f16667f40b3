#pragma once
// An IPv4 address and UDP port, both held in network byte order as they appear on
// the wire and in socket addresses.

#include <cstdint>
#include <string>

namespace tavric::platform {

struct Ipv4Endpoint {
    uint32_t addressNbo = 0;
    uint16_t portNbo = 0;

    static Ipv4Endpoint FromHostOrder(uint32_t address, uint16_t port);
    uint32_t HostAddress() const;
    uint16_t HostPort() const;
    std::string ToString() const;  // "169.254.10.2:3956"
    bool operator==(const Ipv4Endpoint&) const = default;
};

// Parses dotted IPv4 text; false (and *addressNbo untouched) when it is not one.
bool ParseIpv4(const std::string& text, uint32_t* addressNbo);
std::string Ipv4ToString(uint32_t addressNbo);

}  // namespace tavric::platform
