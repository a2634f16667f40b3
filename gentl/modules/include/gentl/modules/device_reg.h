#pragma once
// The device module's register map: the device's virtual registers and GenApi
// document, served through the device's ReadPort and WritePort (gentl/xml scheme).
// The map holds no registers yet and serves an empty document; each register gets a
// getter or setter here, the document copy stays the last operation.
//
// Ownership: a member of its device, bound to it at construction; the device pointer
// is not owned. Threads: no lock of its own (gentl/xml).

#include <cstddef>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/modules/info_utility.h"
#include "gentl/xml/register_map.h"

namespace GenTL {

class Device;

class DeviceReg {
public:
    virtual GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) = 0;

protected:
    ~DeviceReg() = default;
};

class DeviceRegImpl final : public DeviceReg {
public:
    explicit DeviceRegImpl(Device* device);
    DeviceRegImpl(const DeviceRegImpl&) = delete;
    DeviceRegImpl& operator=(const DeviceRegImpl&) = delete;

    GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) override;

    // The read and write dispatch of the scheme over this map.
    GC_ERROR ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize) const;
    GC_ERROR WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize) const;

    Device* GetDevice() const { return device_; }
    const RegisterMap& Map() const { return map_; }

private:
    Device* device_;
    InfoUtility info_;
    RegisterMap map_;
};

}  // namespace GenTL
