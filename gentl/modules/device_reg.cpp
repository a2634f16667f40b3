/*
 * Presents a device as a set of registers: an address is looked up in map_, and the handler stored
 * for that direction runs against the device. Many handlers turn the access into an info command
 * on m_device, through Answer for reads and Forward for writes. The action command registers work
 * on fields kept in the device, and the CCP key and stream protocol need the device to be a
 * DeviceGev. The stream selector is held here and decides which stream a later read of the stream
 * ID refers to.
 */
#include "gentl/modules/device_reg.h"

#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/modules/device.h"
#include "gentl/modules/device_gev.h"
#include "gentl/xml/device_document.h"

namespace GenTL {
namespace {

using namespace DeviceRegAddress;

// Copies the value out as raw bytes, so pBuffer needs no particular alignment. *piSize is only
// read as a capacity and is not updated: an int64_t read into a 16-byte buffer fills the first 8
// bytes and leaves *piSize at 16.
template <typename T>
GC_ERROR ReadFieldValue(T value, void* pBuffer, const size_t* piSize) {
    if (!pBuffer || !piSize) return GC_ERR_INVALID_HANDLE;
    if (*piSize < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
    std::memcpy(pBuffer, &value, sizeof(T));
    return GC_ERR_SUCCESS;
}

}  // namespace

// Each row holds an address, a read handler and a write handler; an empty {} means no handler for
// that direction, as with the writes of the device ID or the reads of the fire command. The
// lambdas capture this, so a copied or moved object would carry a map that still calls into the
// old one. The handlers use m_device as a raw pointer, so the device must outlive register access.
DeviceRegImpl::DeviceRegImpl(Device* device)
    : m_device(device),
      map_(DeviceDocument(),
           {
               {kDeviceID, [this](void* b, size_t* s) { return GetDeviceID_Reg(b, s); }, {}},
               {kDeviceSerialNumber, [this](void* b, size_t* s) { return GetDeviceSerialNumber_Reg(b, s); }, {}},
               {kDeviceUserID, [this](void* b, size_t* s) { return GetDeviceUserID_Reg(b, s); }, {}},
               {kDeviceVendorName, [this](void* b, size_t* s) { return GetDeviceVendorName_Reg(b, s); }, {}},
               {kDeviceModelName, [this](void* b, size_t* s) { return GetDeviceModelName_Reg(b, s); }, {}},
               {kDeviceVersion, [this](void* b, size_t* s) { return GetDeviceVersion_Reg(b, s); }, {}},
               {kDeviceType, [this](void* b, size_t* s) { return GetDeviceType_Reg(b, s); }, {}},
               {kDeviceDisplayName, [this](void* b, size_t* s) { return GetDeviceDisplayName_Reg(b, s); }, {}},
               {kDeviceAccessStatus, [this](void* b, size_t* s) { return GetDeviceAccessStatus_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetDeviceAccessStatus_Reg(b, s); }},
               {kDeviceEndianessMechanism, [this](void* b, size_t* s) { return GetDeviceEndianessMechanism_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetDeviceEndianessMechanism_Reg(b, s); }},
               {kGevDeviceIPAddress, [this](void* b, size_t* s) { return GetGevDeviceIPAddress_Reg(b, s); }, {}},
               {kGevDeviceSubnetMask, [this](void* b, size_t* s) { return GetGevDeviceSubnetMask_Reg(b, s); }, {}},
               {kGevDeviceMACAddress, [this](void* b, size_t* s) { return GetGevDeviceMACAddress_Reg(b, s); }, {}},
               {kGevDeviceGateway, [this](void* b, size_t* s) { return GetGevDeviceGateway_Reg(b, s); }, {}},
               {kGevDeviceGatewayAvailable,
                [this](void* b, size_t* s) { return GetGevDeviceGateway_Available_Reg(b, s); },
                {}},
               {kStreamSelector, [this](void* b, size_t* s) { return GetStreamSelector_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetStreamSelector_Reg(b, s); }},
               {kStreamID, [this](void* b, size_t* s) { return GetStreamID_Reg(b, s); }, {}},
               {kStreamIDAvailable, [this](void* b, size_t* s) { return GetStreamID_Available_Reg(b, s); }, {}},
               {kActionCommandFireCommand,
                {},
                [this](const void* b, size_t* s) { return SetActionCommandFireCommand_Reg(b, s); }},
               {kActionCommandDeviceKey, [this](void* b, size_t* s) { return GetActionCommandDeviceKey_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetActionCommandDeviceKey_Reg(b, s); }},
               {kActionCommandGroupKey, [this](void* b, size_t* s) { return GetActionCommandGroupKey_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetActionCommandGroupKey_Reg(b, s); }},
               {kActionCommandGroupMask, [this](void* b, size_t* s) { return GetActionCommandGroupMask_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetActionCommandGroupMask_Reg(b, s); }},
               {kActionCommandExecuteTime, [this](void* b, size_t* s) { return GetActionCommandExecuteTime_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetActionCommandExecuteTime_Reg(b, s); }},
               {kMultipartFeaturesImplementedEnable,
                [this](void* b, size_t* s) { return GetMultipartFeatures_Implemented_Enable_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetMultipartFeatures_Implemented_Enable_Reg(b, s); }},
               {kStreamMultipartEnable, [this](void* b, size_t* s) { return GetStreamMultipartEnable_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetStreamMultipartEnable_Reg(b, s); }},
               {kCcpSwitchoverKey, [this](void* b, size_t* s) { return GetCcpSwitchoverKey_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetCcpSwitchoverKey_Reg(b, s); }},
               {kDeviceStreamProtocol, [this](void* b, size_t* s) { return GetDeviceStreamProtocol_Reg(b, s); },
                [this](const void* b, size_t* s) { return SetDeviceStreamProtocol_Reg(b, s); }},
           }) {}

GC_ERROR DeviceRegImpl::ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize) const {
    return map_.Read(iAddress, pBuffer, piSize);
}

// Const although a write can change state such as m_streamSelector: the handlers captured the
// non-const this in the constructor, so the constness here does not reach them.
GC_ERROR DeviceRegImpl::WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize) const {
    return map_.Write(iAddress, pBuffer, piSize);
}

// ---- forwarding ----

GC_ERROR DeviceRegImpl::Answer(int32_t command, void* pBuffer, size_t* piSize) {
    // GetInfo wants somewhere to put the data type, but a register read has no way to pass it
    // back, so it is dropped.
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return m_device->GetInfo(command, &type, pBuffer, piSize);
}

// A register write carries only bytes, so each setter has to name the data type. The size goes to
// SetInfo by value, which leaves the caller's *piSize as it was; piSize must not be null, because
// it is dereferenced here.
GC_ERROR DeviceRegImpl::Forward(int32_t command, INFO_DATATYPE type, const void* pBuffer, const size_t* piSize) {
    return m_device->SetInfo(command, type, pBuffer, *piSize);
}

GC_ERROR DeviceRegImpl::GetDeviceID_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_ID, b, s); }
GC_ERROR DeviceRegImpl::GetDeviceSerialNumber_Reg(void* b, size_t* s) {
    return Answer(DEVICE_INFO_SERIAL_NUMBER, b, s);
}
GC_ERROR DeviceRegImpl::GetDeviceUserID_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_USER_DEFINED_NAME, b, s); }
GC_ERROR DeviceRegImpl::GetDeviceVendorName_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_VENDOR, b, s); }
GC_ERROR DeviceRegImpl::GetDeviceModelName_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_MODEL, b, s); }
GC_ERROR DeviceRegImpl::GetDeviceVersion_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_VERSION, b, s); }
// Answers a constant without asking the device. The int64_t is spelled out because a plain 0 would
// be an int and so present a different type to SetInfo.
GC_ERROR DeviceRegImpl::GetDeviceType_Reg(void* b, size_t* s) {
    INFO_DATATYPE type;
    return m_info.SetInfo(int64_t{0} /* GigEVision */, &type, b, s);
}
GC_ERROR DeviceRegImpl::GetDeviceDisplayName_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_DISPLAYNAME, b, s); }
GC_ERROR DeviceRegImpl::GetDeviceAccessStatus_Reg(void* b, size_t* s) {
    return Answer(DEVICE_INFO_ACCESS_STATUS, b, s);
}
GC_ERROR DeviceRegImpl::SetDeviceAccessStatus_Reg(const void* b, size_t* s) {
    return Forward(DEVICE_INFO_ACCESS_STATUS, INFO_DATATYPE_INT64, b, s);
}
GC_ERROR DeviceRegImpl::GetDeviceEndianessMechanism_Reg(void* b, size_t* s) {
    return Answer(DEVICE_INFO_ENDIANNESS_MECHANISM, b, s);
}
GC_ERROR DeviceRegImpl::SetDeviceEndianessMechanism_Reg(const void* b, size_t* s) {
    return Forward(DEVICE_INFO_ENDIANNESS_MECHANISM, INFO_DATATYPE_INT64, b, s);
}
GC_ERROR DeviceRegImpl::GetGevDeviceIPAddress_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_IP_ADDRESS, b, s); }
GC_ERROR DeviceRegImpl::GetGevDeviceSubnetMask_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_SUBNET_MASK, b, s); }
GC_ERROR DeviceRegImpl::GetGevDeviceMACAddress_Reg(void* b, size_t* s) { return Answer(DEVICE_INFO_MAC_ADDRESS, b, s); }
// The register has a read handler, yet a read ends in GC_ERR_NOT_IMPLEMENTED with buffer and size
// untouched. GetGevDeviceGateway_Available_Reg answers 0 to match, so the two must change
// together.
GC_ERROR DeviceRegImpl::GetGevDeviceGateway_Reg(void*, size_t*) {
    return GENTL_RAISE("GenTL::DeviceRegImpl::GetGevDeviceGateway_Reg", GC_ERR_NOT_IMPLEMENTED,
                       ErrorCodeToName(GC_ERR_NOT_IMPLEMENTED));
}
GC_ERROR DeviceRegImpl::GetGevDeviceGateway_Available_Reg(void* b, size_t* s) {
    INFO_DATATYPE type;
    return m_info.SetInfo(int32_t{0}, &type, b, s);
}

// ---- streams ----

GC_ERROR DeviceRegImpl::GetStreamSelector_Reg(void* b, size_t* s) {
    INFO_DATATYPE type;
    return m_info.SetInfo(m_streamSelector.load(), &type, b, s);
}

// Accepts -1 up to the stream count minus one: with 2 streams, -1, 0 and 1 are stored and 2 gives
// GC_ERR_INVALID_INDEX. The count is asked for on each write, but a stored index is not checked
// again if the count drops later. A failed write leaves the previous selection in place.
GC_ERROR DeviceRegImpl::SetStreamSelector_Reg(const void* b, size_t* s) {
    uint32_t streams = 0;
    if (const GC_ERROR rc = m_device->GetNumDataStreams(&streams)) return StoreBareError(rc);
    if (*s < sizeof(int32_t)) return GC_ERR_BUFFER_TOO_SMALL;
    int32_t value;
    std::memcpy(&value, b, sizeof value);
    // The count is widened to int64_t to keep the comparison signed. Against the bare uint32_t, -1
    // would convert to 4294967295 and be rejected as too large.
    if (value < -1 || value >= static_cast<int64_t>(streams)) return StoreBareError(GC_ERR_INVALID_INDEX);
    m_streamSelector.store(value);
    *s = sizeof(int64_t);
    return GC_ERR_SUCCESS;
}

GC_ERROR DeviceRegImpl::GetStreamID_Reg(void* b, size_t* s) {
    // The selector becomes unsigned on the way, so a stored -1 asks for stream 4294967295, and the
    // caller gets whatever GetDataStreamID returns for that index.
    return m_device->GetDataStreamID(static_cast<uint32_t>(m_streamSelector.load()), static_cast<char*>(b), s);
}

GC_ERROR DeviceRegImpl::GetStreamID_Available_Reg(void* b, size_t* s) {
    INFO_DATATYPE type;
    return m_info.SetInfo(int32_t{0}, &type, b, s);
}

// ---- action commands ----

GC_ERROR DeviceRegImpl::SetActionCommandFireCommand_Reg(const void*, size_t*) {
    // The written bytes are ignored; the write itself is the trigger, so both keys, the mask and
    // the execute time must be set through their own registers first. They are loaded one after
    // another, not as one snapshot, so a write from another thread in between can mix old and new
    // values in one command.
    return m_device->SendActionCommand(m_device->m_actionDeviceKey.load(), m_device->m_actionGroupKey.load(),
                                       m_device->m_actionGroupMask.load(), m_device->m_actionExecuteTime.load());
}
// The action values live in the device rather than in this object, which is where the fire handler
// picks them up. Writing one of them sends nothing, and the fire handler does not reset them
// itself.
GC_ERROR DeviceRegImpl::GetActionCommandDeviceKey_Reg(void* b, size_t* s) {
    return ReadField(m_device->m_actionDeviceKey, b, s);
}
GC_ERROR DeviceRegImpl::SetActionCommandDeviceKey_Reg(const void* b, size_t* s) {
    return WriteField(m_device->m_actionDeviceKey, b, s);
}
GC_ERROR DeviceRegImpl::GetActionCommandGroupKey_Reg(void* b, size_t* s) {
    return ReadField(m_device->m_actionGroupKey, b, s);
}
GC_ERROR DeviceRegImpl::SetActionCommandGroupKey_Reg(const void* b, size_t* s) {
    return WriteField(m_device->m_actionGroupKey, b, s);
}
GC_ERROR DeviceRegImpl::GetActionCommandGroupMask_Reg(void* b, size_t* s) {
    return ReadField(m_device->m_actionGroupMask, b, s);
}
GC_ERROR DeviceRegImpl::SetActionCommandGroupMask_Reg(const void* b, size_t* s) {
    return WriteField(m_device->m_actionGroupMask, b, s);
}
GC_ERROR DeviceRegImpl::GetActionCommandExecuteTime_Reg(void* b, size_t* s) {
    return ReadField(m_device->m_actionExecuteTime, b, s);
}
GC_ERROR DeviceRegImpl::SetActionCommandExecuteTime_Reg(const void* b, size_t* s) {
    return WriteField(m_device->m_actionExecuteTime, b, s);
}

// ---- multipart ----

GC_ERROR DeviceRegImpl::GetMultipartFeatures_Implemented_Enable_Reg(void* b, size_t* s) {
    return Answer(DEVICE_INFO_MULTIPART_IMPLEMENTED, b, s);
}
GC_ERROR DeviceRegImpl::SetMultipartFeatures_Implemented_Enable_Reg(const void* b, size_t* s) {
    return Forward(DEVICE_INFO_MULTIPART_IMPLEMENTED, INFO_DATATYPE_BOOL8, b, s);
}
GC_ERROR DeviceRegImpl::GetStreamMultipartEnable_Reg(void* b, size_t* s) {
    return Answer(DEVICE_INFO_MULTIPART_ENABLE, b, s);
}
GC_ERROR DeviceRegImpl::SetStreamMultipartEnable_Reg(const void* b, size_t* s) {
    return Forward(DEVICE_INFO_MULTIPART_ENABLE, INFO_DATATYPE_BOOL8, b, s);
}

// ---- the GigE Vision device's own ----

GC_ERROR DeviceRegImpl::GetCcpSwitchoverKey_Reg(void* b, size_t* s) {
    if (!b || !s) return GC_ERR_INVALID_HANDLE;
    if (*s < sizeof(uint16_t)) return GC_ERR_BUFFER_TOO_SMALL;
    // The cast yields null when m_device is not a DeviceGev, and the register then reports
    // GC_ERR_INVALID_HANDLE. Buffer and size are tested first, so a short buffer gives
    // GC_ERR_BUFFER_TOO_SMALL whatever the device type.
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (!device) return GC_ERR_INVALID_HANDLE;
    return ReadFieldValue(device->CcpSwitchoverKey(), b, s);
}

GC_ERROR DeviceRegImpl::SetCcpSwitchoverKey_Reg(const void* b, size_t* s) {
    if (!b || !s) return GC_ERR_INVALID_HANDLE;
    if (*s < sizeof(uint16_t)) return GC_ERR_BUFFER_TOO_SMALL;
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (!device) return GC_ERR_INVALID_HANDLE;
    // SetCcpSwitchoverKey receives the pointer without a length, so the size check above is what
    // ensures that two bytes can be read from it.
    return device->SetCcpSwitchoverKey(b);
}

GC_ERROR DeviceRegImpl::GetDeviceStreamProtocol_Reg(void* b, size_t* s) {
    if (!b || !s) return GC_ERR_INVALID_HANDLE;
    if (*s < sizeof(int64_t)) return GC_ERR_BUFFER_TOO_SMALL;
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (!device) return GC_ERR_INVALID_HANDLE;
    return ReadFieldValue(int64_t{static_cast<int32_t>(device->StreamProtocol())}, b, s);
}

GC_ERROR DeviceRegImpl::SetDeviceStreamProtocol_Reg(const void* b, size_t* s) {
    if (!b || !s) return GC_ERR_INVALID_HANDLE;
    if (*s < sizeof(int64_t)) return GC_ERR_BUFFER_TOO_SMALL;
    auto* device = dynamic_cast<DeviceGev*>(m_device);
    if (!device) return GC_ERR_INVALID_HANDLE;
    // The caller's buffer is read-only: the protocol may adjust its own copy.
    int32_t value;
    // The register is 8 bytes wide but the protocol is set from an int32_t, so only the first four
    // bytes are copied. On a little-endian host those are the low half: a written 2 arrives as 2.
    std::memcpy(&value, b, sizeof value);
    return device->SetStreamProtocol(&value);
}

// The document comes from the map that also serves the registers, which was given DeviceDocument()
// in the constructor.
GC_ERROR DeviceRegImpl::GetXmlFile(void* b, size_t* s) { return map_.CopyDocument(b, s); }

}  // namespace GenTL
