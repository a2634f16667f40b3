/*
 * Implements InterfaceInfo as a value type over a heap-allocated body: an object owns one
 * InterfaceInfo_t, copying clones it, and the getters read from it, with the text forms built on
 * demand.
 */
#include <Pellix/InterfaceInfo.h>

#include <utility>

#include "sdk/foundation/AddressText.h"
#include "sdk/foundation/InterfaceInfoBody.h"

namespace Pellix {

InterfaceInfo::InterfaceInfo() : body_(new InterfaceInfo_t()) {}
InterfaceInfo::InterfaceInfo(const InterfaceInfo& other) : body_(new InterfaceInfo_t(*other.body_)) {}
InterfaceInfo::~InterfaceInfo() { delete body_; }

// The by-value parameter is already a full copy, so the swap cannot fail; its destructor then
// frees the old body, and self-assignment works.
InterfaceInfo& InterfaceInfo::operator=(InterfaceInfo other) {
    std::swap(body_, other.body_);
    return *this;
}

uint32_t InterfaceInfo::IpAddress() const { return body_->ipAddress; }
GenICam::gcstring InterfaceInfo::IpAddressStr() const { return IpAddressToString(body_->ipAddress); }
uint32_t InterfaceInfo::SubnetMask() const { return body_->subnetMask; }
GenICam::gcstring InterfaceInfo::SubnetMaskStr() const { return IpAddressToString(body_->subnetMask); }
uint64_t InterfaceInfo::MacAddress() const { return body_->macAddress; }
GenICam::gcstring InterfaceInfo::MacAddressStr() const { return MacAddressToString(&body_->macAddress); }

}  // namespace Pellix
