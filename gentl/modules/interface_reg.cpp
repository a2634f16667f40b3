/*
 * Serves the register map of an interface module: an address is looked up in a slot table, and the
 * slot's member pointer leads to a getter or setter of the map. The getters take their facts from
 * the owning interface, answer constants or copy the XML document, and the registers without
 * support raise an error. The device registers share one piece of state, the device selector, an
 * index into the owner's device list. A consumer therefore updates the list, writes the selector
 * and then reads the device registers, which resolve the index anew at each read.
 */
#include "gentl/modules/interface_reg.h"

#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/modules/iinterface.h"
#include "gentl/modules/module_documents.h"
#include "gentl/xml/register_slots.h"

namespace GenTL {
namespace {

using Slot = RegisterSlot<InterfaceReg>;

constexpr uint64_t kDeviceUpdateTimeoutMs = 100;
// Room for a device ID while SelectedDeviceInfo turns the selector into an ID; the capacity is
// passed along with the buffer.
constexpr size_t kScratchIdSize = 512;
constexpr const char* kNotImplemented = "GenTL::GC_ERR_NOT_IMPLEMENTED(-1003)";

// Every register of the map, in slot order.
const Slot kSlots[] = {
    {0x0100, &InterfaceReg::GetInterfaceID_Reg, nullptr},
    {0x0200, &InterfaceReg::GetInterfaceDisplayName_Reg, nullptr},
    {0x0300, &InterfaceReg::GetInterfaceType_Reg, nullptr},
    {0x0400, &InterfaceReg::GetGevInterfaceGatewaySelector_Reg, &InterfaceReg::SetGevInterfaceGatewaySelector_Reg},
    {0x0401, &InterfaceReg::GetGevInterfaceGatewaySelector_Available_Reg, nullptr},
    {0x0500, &InterfaceReg::GetGevInterfaceGateway_Reg, nullptr},
    {0x0501, &InterfaceReg::GetGevInterfaceGateway_Available_Reg, nullptr},
    {0x0600, &InterfaceReg::GetGevInterfaceMACAddress_Reg, nullptr},
    {0x0700, &InterfaceReg::GetGevInterfaceSubnetSelector_Reg, &InterfaceReg::SetGevInterfaceSubnetSelector_Reg},
    {0x0701, &InterfaceReg::GetGevInterfaceSubnetSelector_Available_Reg, nullptr},
    {0x0800, &InterfaceReg::GetGevInterfaceSubnetIPAddress_Reg, nullptr},
    {0x0900, &InterfaceReg::GetGevInterfaceSubnetMask_Reg, nullptr},
    {0x1000, nullptr, &InterfaceReg::SetDeviceUpdateList_Reg},
    {0x1100, &InterfaceReg::GetDeviceSelector_Reg, &InterfaceReg::SetDeviceSelector_Reg},
    {0x1102, &InterfaceReg::GetDeviceSelector_Min_Reg, nullptr},
    {0x1103, &InterfaceReg::GetDeviceSelector_Max_Reg, nullptr},
    {0x1200, &InterfaceReg::GetDeviceID_Reg, nullptr},
    {0x1201, &InterfaceReg::GetDeviceID_Available_Reg, nullptr},
    {0x1300, &InterfaceReg::GetDeviceVendorName_Reg, nullptr},
    {0x1301, &InterfaceReg::GetDeviceVendorName_Available_Reg, nullptr},
    {0x1400, &InterfaceReg::GetDeviceModelName_Reg, nullptr},
    {0x1401, &InterfaceReg::GetDeviceModelName_Available_Reg, nullptr},
    {0x1500, &InterfaceReg::GetDeviceAccessStatus_Reg, nullptr},
    {0x1501, &InterfaceReg::GetDeviceAccessStatus_Available_Reg, nullptr},
    {0x1600, &InterfaceReg::GetDeviceSerialNumber_Reg, nullptr},
    {0x1601, &InterfaceReg::GetDeviceSerialNumber_Available_Reg, nullptr},
    {0x1700, &InterfaceReg::GetDeviceUserID_Reg, nullptr},
    {0x1701, &InterfaceReg::GetDeviceUserID_Available_Reg, nullptr},
    {0x1800, &InterfaceReg::GetGevDeviceIPAddress_Reg, nullptr},
    {0x1801, &InterfaceReg::GetGevDeviceIPAddress_Available_Reg, nullptr},
    {0x1900, &InterfaceReg::GetGevDeviceSubnetMask_Reg, nullptr},
    {0x1901, &InterfaceReg::GetGevDeviceSubnetMask_Available_Reg, nullptr},
    {0x2000, &InterfaceReg::GetGevDeviceMACAddress_Reg, nullptr},
    {0x2001, &InterfaceReg::GetGevDeviceMACAddress_Available_Reg, nullptr},
    {0xF0F00000, &InterfaceReg::GetXml_Reg, nullptr},
};

// SetInfo also reports a data type, but a register read has no place for it, so the type ends in a
// local and only bytes and size reach the reader.
GC_ERROR AnswerInt64(InfoUtility& info, int64_t value, void* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return info.SetInfo(value, &type, b, s);
}

// The 4-byte counterpart, used for the availability flags and the selector's limits, whereas the
// selector itself is answered in 8 bytes.
GC_ERROR AnswerInt32(InfoUtility& info, int32_t value, void* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return info.SetInfo(value, &type, b, s);
}

}  // namespace

// Static, with the map as a parameter, so one constant table serves every map object. The slot at
// 0x1000 has a null getter because it is a command that can only be written.
GC_ERROR InterfaceReg::ReadRegister(InterfaceReg& map, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return ReadSlot(kSlots, map, iAddress, pBuffer, piSize);
}

// Four slots carry a setter: the two unsupported selectors, the list update and the device
// selector. The size is a pointer because a setter may both read it and write it back.
GC_ERROR InterfaceReg::WriteRegister(InterfaceReg& map, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return WriteSlot(kSlots, map, iAddress, pBuffer, piSize);
}

GC_ERROR InterfaceRegImpl::AnswerInfo(INTERFACE_INFO_CMD command, void* pBuffer, size_t* piSize) {
    INFO_DATATYPE type = 0;
    return owner_->GetInfo(command, &type, pBuffer, piSize);
}

// Works in two steps: the selector gives an ID through GetDeviceID, and the ID gives the value
// through GetDeviceInfo. With selector 2, the device at index 2 of the owner's list is asked. The
// index is not compared with the device count here, so an error for an outdated index has to come
// from the owner, and it is returned as it is.
GC_ERROR InterfaceRegImpl::SelectedDeviceInfo(DEVICE_INFO_CMD command, void* pBuffer, size_t* piSize) {
    char id[kScratchIdSize] = {};
    // Goes in as the capacity of the scratch buffer, 512 bytes.
    size_t size = sizeof id;
    const GC_ERROR rc = owner_->GetDeviceID(static_cast<uint32_t>(deviceSelector_.load()), id, &size);
    if (rc != GC_ERR_SUCCESS) return rc;
    INFO_DATATYPE type = 0;
    return owner_->GetDeviceInfo(id, command, &type, pBuffer, piSize);
}

// Answers 1 while the selector points into the current list, else 0. With two devices, selector 1
// gives 1 and selector 2 gives 0; with an empty list the answer is 0 for any selector.
GC_ERROR InterfaceRegImpl::SelectedDeviceAvailable(void* pBuffer, size_t* piSize) {
    uint32_t n = 0;
    const GC_ERROR rc = owner_->GetNumDevices(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    // Loaded once, so that both comparisons see the same value even if another thread writes the
    // selector meanwhile. The count is widened to signed 64 bits to keep a negative selector from
    // comparing as a huge unsigned number.
    const int64_t selector = deviceSelector_.load();
    return AnswerInt32(info_, selector >= 0 && selector < static_cast<int64_t>(n) ? 1 : 0, pBuffer, piSize);
}

GC_ERROR InterfaceRegImpl::GetInterfaceID_Reg(void* b, size_t* s) { return AnswerInfo(INTERFACE_INFO_ID, b, s); }
GC_ERROR InterfaceRegImpl::GetInterfaceDisplayName_Reg(void* b, size_t* s) {
    return AnswerInfo(INTERFACE_INFO_DISPLAYNAME, b, s);
}
// A constant that doesn't depend on the owner.
GC_ERROR InterfaceRegImpl::GetInterfaceType_Reg(void* b, size_t* s) { return AnswerInt64(info_, 0, b, s); }

GC_ERROR InterfaceRegImpl::GetGevInterfaceGatewaySelector_Reg(void*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceRegImpl::GetGevInterfaceGatewaySelector_Reg", GC_ERR_NOT_IMPLEMENTED,
                       kNotImplemented);
}
GC_ERROR InterfaceRegImpl::SetGevInterfaceGatewaySelector_Reg(const void*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceRegImpl::SetGevInterfaceGatewaySelector_Reg", GC_ERR_NOT_IMPLEMENTED,
                       kNotImplemented);
}
// The fixed 0 agrees with the selector's getter and setter, which both raise
// GC_ERR_NOT_IMPLEMENTED. If they gain a function, this flag has to change with them.
GC_ERROR InterfaceRegImpl::GetGevInterfaceGatewaySelector_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceGateway_Reg(void*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceRegImpl::GetGevInterfaceGateway_Reg", GC_ERR_NOT_IMPLEMENTED, kNotImplemented);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceGateway_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceMACAddress_Reg(void* b, size_t* s) {
    return AnswerInfo(INTERFACE_INFO_GEV_MAC_ADDRESS, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceSubnetSelector_Reg(void*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceRegImpl::GetGevInterfaceSubnetSelector_Reg", GC_ERR_NOT_IMPLEMENTED,
                       kNotImplemented);
}
GC_ERROR InterfaceRegImpl::SetGevInterfaceSubnetSelector_Reg(const void*, size_t*) {
    return GENTL_RAISE("GenTL::InterfaceRegImpl::SetGevInterfaceSubnetSelector_Reg", GC_ERR_NOT_IMPLEMENTED,
                       kNotImplemented);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceSubnetSelector_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
// Asks the owner directly and takes no index, so this register and the subnet mask answer even
// though the subnet selector is not implemented.
GC_ERROR InterfaceRegImpl::GetGevInterfaceSubnetIPAddress_Reg(void* b, size_t* s) {
    return AnswerInfo(INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevInterfaceSubnetMask_Reg(void* b, size_t* s) {
    return AnswerInfo(INTERFACE_INFO_GEV_SUBNET_MASK, b, s);
}

// The written value is ignored: the write itself starts the update. Whether the list changed is
// dropped, and the selector stays as it was, so afterwards the same index may stand for another
// device or lie past the end of the list.
GC_ERROR InterfaceRegImpl::SetDeviceUpdateList_Reg(const void*, size_t*) {
    bool8_t changed = 0;
    return owner_->UpdateDeviceList(&changed, kDeviceUpdateTimeoutMs);
}

GC_ERROR InterfaceRegImpl::GetDeviceSelector_Reg(void* b, size_t* s) {
    return AnswerInt64(info_, deviceSelector_.load(), b, s);
}

// Accepts an index only if it lies in the owner's list at this moment: with three devices 0 to 2
// pass, and with none even 0 is refused. A refused write leaves the old selector in place.
GC_ERROR InterfaceRegImpl::SetDeviceSelector_Reg(const void* b, size_t* s) {
    uint32_t n = 0;
    const GC_ERROR rc = owner_->GetNumDevices(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    // The value is the first 4 bytes; a shorter write holds no value to read.
    if (*s < sizeof(int32_t)) return GC_ERR_BUFFER_TOO_SMALL;
    int32_t v = 0;
    // Copied bytewise because the consumer's buffer need not be aligned for an int32_t.
    std::memcpy(&v, b, sizeof v);
    if (v < 0 || static_cast<int64_t>(v) >= static_cast<int64_t>(n)) return GC_ERR_INVALID_INDEX;
    deviceSelector_.store(v);
    *s = sizeof(int64_t);
    return GC_ERR_SUCCESS;
}

GC_ERROR InterfaceRegImpl::GetDeviceSelector_Min_Reg(void* b, size_t* s) { return AnswerInt32(info_, 0, b, s); }

// The highest valid index, so three devices give 2. The empty list is treated apart because n - 1
// would wrap to 4294967295 in unsigned arithmetic; it answers 0, although SetDeviceSelector_Reg
// accepts no value then.
GC_ERROR InterfaceRegImpl::GetDeviceSelector_Max_Reg(void* b, size_t* s) {
    uint32_t n = 0;
    const GC_ERROR rc = owner_->GetNumDevices(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    return AnswerInt32(info_, n == 0 ? 0 : static_cast<int32_t>(n - 1), b, s);
}

GC_ERROR InterfaceRegImpl::GetDeviceID_Reg(void* b, size_t* s) { return SelectedDeviceInfo(DEVICE_INFO_ID, b, s); }
GC_ERROR InterfaceRegImpl::GetDeviceID_Available_Reg(void* b, size_t* s) { return SelectedDeviceAvailable(b, s); }
GC_ERROR InterfaceRegImpl::GetDeviceVendorName_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_VENDOR, b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceVendorName_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceModelName_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_MODEL, b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceModelName_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}
// Can cost far more than its neighbours: when the owner is an InterfaceGev, this read opens the
// selected device and closes it again to find the status.
GC_ERROR InterfaceRegImpl::GetDeviceAccessStatus_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_ACCESS_STATUS, b, s);
}
// Answers 0 whatever the selector holds, unlike the other device availability registers, which
// test it against the list.
GC_ERROR InterfaceRegImpl::GetDeviceAccessStatus_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceSerialNumber_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_SERIAL_NUMBER, b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceSerialNumber_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceUserID_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_USER_DEFINED_NAME, b, s);
}
GC_ERROR InterfaceRegImpl::GetDeviceUserID_Available_Reg(void* b, size_t* s) { return SelectedDeviceAvailable(b, s); }
// An InterfaceGev answers the address and the subnet mask as 32-bit numbers, so a reader gets 4
// bytes and no dotted text.
GC_ERROR InterfaceRegImpl::GetGevDeviceIPAddress_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_GEV_IP_ADDRESS, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevDeviceIPAddress_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}
GC_ERROR InterfaceRegImpl::GetGevDeviceSubnetMask_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_GEV_SUBNET_MASK, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevDeviceSubnetMask_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}
// Unlike the IP address, an InterfaceGev answers this as a 64-bit number, with the MAC in the low
// 48 bits.
GC_ERROR InterfaceRegImpl::GetGevDeviceMACAddress_Reg(void* b, size_t* s) {
    return SelectedDeviceInfo(DEVICE_INFO_GEV_MAC_ADDRESS, b, s);
}
GC_ERROR InterfaceRegImpl::GetGevDeviceMACAddress_Available_Reg(void* b, size_t* s) {
    return SelectedDeviceAvailable(b, s);
}

// Copies a fixed document and involves neither the owner nor the selector. The features it
// describes reach this map through the addresses in kSlots, so the two have to be changed
// together.
GC_ERROR InterfaceRegImpl::GetXml_Reg(void* b, size_t* s) { return CopyDocumentTo(kInterfaceDocument, b, s); }

}  // namespace GenTL
