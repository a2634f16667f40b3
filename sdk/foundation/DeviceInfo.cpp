/*
 * Hands out the details of one device through read accessors over a heap-allocated body. Each
 * constructor allocates a body and the destructor deletes it, so a copy never shares fields with
 * its source. Plain accessors return the stored field by value; the address texts are built from
 * the stored numbers on each call. SDK code fills the body through DeviceInfoAccess.
 */
#include <Pellix/DeviceInfo.h>

#include <utility>

#include "sdk/foundation/AddressText.h"
#include "sdk/foundation/DeviceInfoBody.h"

namespace Pellix {

DeviceInfo::DeviceInfo() : body_(new DeviceInfo_t()) {}
DeviceInfo::DeviceInfo(const DeviceInfo& other) : body_(new DeviceInfo_t(*other.body_)) {}
DeviceInfo::~DeviceInfo() { delete body_; }

// The by-value parameter makes the copy before this object is touched, so a failed allocation
// leaves the old body in place. After the swap the parameter's destructor frees the old body,
// which also keeps self-assignment correct.
DeviceInfo& DeviceInfo::operator=(DeviceInfo other) {
    std::swap(body_, other.body_);
    return *this;
}

GenICam::gcstring DeviceInfo::ModelName() const { return body_->modelName; }
GenICam::gcstring DeviceInfo::VendorName() const { return body_->vendorName; }
GenICam::gcstring DeviceInfo::SerialNumber() const { return body_->serialNumber; }
uint32_t DeviceInfo::IpAddress() const { return body_->ipAddress; }
GenICam::gcstring DeviceInfo::IpAddressStr() const { return IpAddressToString(body_->ipAddress); }
uint32_t DeviceInfo::SubnetMask() const { return body_->subnetMask; }
GenICam::gcstring DeviceInfo::SubnetMaskStr() const { return IpAddressToString(body_->subnetMask); }
uint32_t DeviceInfo::DefaultGateway() const { return body_->defaultGateway; }
GenICam::gcstring DeviceInfo::DefaultGatewayStr() const { return IpAddressToString(body_->defaultGateway); }
uint64_t DeviceInfo::MacAddress() const { return body_->macAddress; }
GenICam::gcstring DeviceInfo::MacAddressStr() const { return MacAddressToString(&body_->macAddress); }
GenICam::gcstring DeviceInfo::UserDefinedName() const { return body_->userDefinedName; }
bool DeviceInfo::IsDHCPConfigurationEnabled() const { return body_->dhcp; }
bool DeviceInfo::IsPersistentIpConfigurationEnabled() const { return body_->persistentIp; }
bool DeviceInfo::IsLLAConfigurationEnabled() const { return body_->lla; }
GenICam::gcstring DeviceInfo::DeviceVersion() const { return body_->deviceVersion; }
int64_t DeviceInfo::DeviceGroupVersionMajor() const { return body_->deviceGroupVersionMajor; }
int64_t DeviceInfo::DeviceGroupVersionMinor() const { return body_->deviceGroupVersionMinor; }
bool DeviceInfo::DeviceGroupEnable() const { return body_->deviceGroupEnable; }
GenICam::gcstring DeviceInfo::DeviceGroupSerial() const { return body_->deviceGroupSerial; }
int64_t DeviceInfo::DeviceGroupMemberCount() const { return body_->deviceGroupMemberCount; }
GenICam::gcstring DeviceInfo::DeviceGroupName() const { return body_->deviceGroupName; }

}  // namespace Pellix
