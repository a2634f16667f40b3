#pragma once
// Pellix::DeviceInfo: one discovered camera as the producer reported it at the last
// device listing: identity, network configuration, device-group data, and (without
// accessors, for opening it) the producer's device ID and the host interface it was
// found through.
//
// Addresses are unsigned integers in host order with the first byte on the wire in
// the most significant byte; a MAC address holds its 48 bits in the low six bytes.
// A default object has empty texts and zero numbers and flags.
//
// Ownership: each object owns its own body; copies are deep, assignment copies
// through its by-value argument and swaps bodies (self-assignment is safe).
// Threads: accessors only read, so one object may be read from several threads.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>

#include <cstdint>

namespace Pellix {

class DeviceInfo_t;
class DeviceInfoAccess;

class PELLIX_API DeviceInfo {
public:
    DeviceInfo();
    DeviceInfo(const DeviceInfo& other);

    virtual GenICam::gcstring ModelName() const;
    virtual GenICam::gcstring VendorName() const;
    virtual GenICam::gcstring SerialNumber() const;
    virtual uint32_t IpAddress() const;
    virtual GenICam::gcstring IpAddressStr() const;  // "192.168.10.5"
    virtual uint32_t SubnetMask() const;
    virtual GenICam::gcstring SubnetMaskStr() const;
    virtual uint32_t DefaultGateway() const;
    virtual GenICam::gcstring DefaultGatewayStr() const;
    virtual uint64_t MacAddress() const;
    virtual GenICam::gcstring MacAddressStr() const;  // "02:ab:0c:0d:0e:0f"
    virtual GenICam::gcstring UserDefinedName() const;
    virtual bool IsDHCPConfigurationEnabled() const;
    virtual bool IsPersistentIpConfigurationEnabled() const;
    virtual bool IsLLAConfigurationEnabled() const;
    virtual GenICam::gcstring DeviceVersion() const;
    virtual int64_t DeviceGroupVersionMajor() const;
    virtual int64_t DeviceGroupVersionMinor() const;
    virtual bool DeviceGroupEnable() const;
    virtual GenICam::gcstring DeviceGroupSerial() const;
    virtual int64_t DeviceGroupMemberCount() const;
    virtual GenICam::gcstring DeviceGroupName() const;
    virtual ~DeviceInfo();
    virtual DeviceInfo& operator=(DeviceInfo other);

private:
    friend class DeviceInfoAccess;
    DeviceInfo_t* body_;
};

}  // namespace Pellix
