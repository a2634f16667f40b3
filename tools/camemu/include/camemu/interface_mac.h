#pragma once
// The MAC address of the interface a camera serves on, as a real camera reports
// its own: the one that holds the IPv4 address, else the interface named.

#include <array>
#include <cstdint>
#include <string>

namespace tavric::camemu {

// False (mac untouched) when no such interface has a MAC of six bytes other than
// zero, as for the loopback interface or "any" address.
bool InterfaceMac(const std::string& address, const std::string& interfaceName, std::array<uint8_t, 6>* mac);

}  // namespace tavric::camemu
