#include "gentl/modules/device_reg.h"

#include <string_view>

namespace GenTL {
namespace {

constexpr std::string_view kDeviceDocument{};

}  // namespace

DeviceRegImpl::DeviceRegImpl(Device* device) : device_(device), map_(kDeviceDocument, {}) {}

GC_ERROR DeviceRegImpl::GetXml_Reg(void* pBuffer, size_t* piSize) { return map_.CopyDocument(pBuffer, piSize); }

GC_ERROR DeviceRegImpl::ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize) const {
    return map_.Read(iAddress, pBuffer, piSize);
}

GC_ERROR DeviceRegImpl::WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize) const {
    return map_.Write(iAddress, pBuffer, piSize);
}

}  // namespace GenTL
