#pragma once
// The hidden body of Pellix::InterfaceInfo and the SDK's access to it.

#include <Pellix/InterfaceInfo.h>

#include <cstdint>

namespace Pellix {

class InterfaceInfo_t {
public:
    uint32_t ipAddress = 0;
    uint32_t subnetMask = 0;
    uint64_t macAddress = 0;
};

class InterfaceInfoAccess {
public:
    static InterfaceInfo_t& Body(InterfaceInfo& info) { return *info.body_; }
    static const InterfaceInfo_t& Body(const InterfaceInfo& info) { return *info.body_; }
};

}  // namespace Pellix
