#pragma once
// Pellix::InterfaceInfo: one host network interface as the producer reported it
// when the interfaces were last listed: its IPv4 address, subnet mask and MAC
// address, in the layouts of Pellix::DeviceInfo (so they compare equal to the
// host-interface fields of the cameras found behind it). A default object holds
// zeros. A snapshot: it refers to no SDK object.
//
// Ownership: each object owns its body; copies are deep, assignment copies through
// its by-value argument and swaps bodies. Threads: accessors only read.

#include <Pellix/PellixExport.h>

#include <GCBase/GCString.h>

#include <cstdint>

namespace Pellix {

class InterfaceInfo_t;
class InterfaceInfoAccess;

class PELLIX_API InterfaceInfo {
public:
    InterfaceInfo();
    InterfaceInfo(const InterfaceInfo& other);

    virtual uint32_t IpAddress() const;
    virtual GenICam::gcstring IpAddressStr() const;
    virtual uint32_t SubnetMask() const;
    virtual GenICam::gcstring SubnetMaskStr() const;
    virtual uint64_t MacAddress() const;
    virtual GenICam::gcstring MacAddressStr() const;
    virtual ~InterfaceInfo();
    virtual InterfaceInfo& operator=(InterfaceInfo other);

private:
    friend class InterfaceInfoAccess;
    InterfaceInfo_t* body_;
};

}  // namespace Pellix
