#pragma once
// The hidden body of Pellix::DeviceInfo and the SDK's access to it (the device
// listing fills it; device creation reads the fields without accessors).

#include <Pellix/DeviceInfo.h>

#include <GCBase/GCString.h>

#include <cstdint>

namespace Pellix {

class DeviceInfo_t {
public:
    GenICam::gcstring modelName;
    GenICam::gcstring vendorName;
    GenICam::gcstring serialNumber;
    GenICam::gcstring deviceId;
    GenICam::gcstring userDefinedName;
    uint32_t ipAddress = 0;
    uint32_t subnetMask = 0;
    uint64_t macAddress = 0;
    uint32_t defaultGateway = 0;
    bool dhcp = false;
    bool persistentIp = false;
    bool lla = false;
    uint64_t interfaceMacAddress = 0;
    uint32_t interfaceIpAddress = 0;
    GenICam::gcstring deviceVersion;
    GenICam::gcstring deviceGroupName;
    GenICam::gcstring deviceGroupSerial;
    bool deviceGroupEnable = false;
    int64_t deviceGroupVersionMajor = 0;
    int64_t deviceGroupVersionMinor = 0;
    int64_t deviceGroupMemberCount = 0;
};

class DeviceInfoAccess {
public:
    static DeviceInfo_t& Body(DeviceInfo& info) { return *info.body_; }
    static const DeviceInfo_t& Body(const DeviceInfo& info) { return *info.body_; }
};

}  // namespace Pellix
