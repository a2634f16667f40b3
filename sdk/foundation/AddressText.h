#pragma once
// Texts of address values (host order, first wire byte most significant).

#include <GCBase/GCString.h>

#include <cstdint>

namespace Pellix {

// Dotted decimal: 0xC0A80A05 gives "192.168.10.5"; empty should the conversion fail.
GenICam::gcstring IpAddressToString(uint32_t address);

// The low 48 bits as six lower-case hex pairs joined by ':' (bits 40-47 first);
// null gives the empty text.
GenICam::gcstring MacAddressToString(const uint64_t* mac);

}  // namespace Pellix
