/*
 * Serves the system module's register map: a table pairs each address with a read handler, a write
 * handler or both, and ReadRegister and WriteRegister hand a request to the slot lookup over that
 * table. The handlers in SystemRegImpl turn it into a call on the owning System, a fixed number
 * answered through info_, or an access to a selector kept in the object. Some registers depend on
 * an earlier write: the interface selector decides which interface the ID and address registers
 * describe, and the thread selection decides whose priority is read or set. Likewise the action
 * parameters and the log path must be written before the command registers that use them.
 */
#include "gentl/modules/system_reg.h"

#include <cstring>

#include "gentl/api/raise.h"
#include "gentl/modules/module_documents.h"
#include "gentl/modules/system.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/xml/register_slots.h"

namespace GenTL {
namespace {

using Slot = RegisterSlot<SystemReg>;

// Upper limit handed to UpdateInterfaceList when the update command register is written.
constexpr uint64_t kInterfaceUpdateTimeoutMs = 100;
// Room for the interface ID that SelectedInterfaceInfo fetches between its two calls; an ID that
// does not fit makes the first call's error the result.
constexpr size_t kScratchIdSize = 512;

// Every register of the map, in slot order.
const Slot kSlots[] = {
    {0x0100, &SystemReg::GetTLID_Reg, nullptr},
    {0x0200, &SystemReg::GetTLVendorName_Reg, nullptr},
    {0x0300, &SystemReg::GetTLModelName_Reg, nullptr},
    {0x0400, &SystemReg::GetTLVersion_Reg, nullptr},
    {0x0500, &SystemReg::GetTLFileName_Reg, nullptr},
    {0x0600, &SystemReg::GetTLDisplayName_Reg, nullptr},
    {0x0700, &SystemReg::GetTLPath_Reg, nullptr},
    {0x0800, &SystemReg::GetTLType_Reg, nullptr},
    {0x0900, &SystemReg::GetGenTLVersionMajor_Reg, nullptr},
    {0x1000, &SystemReg::GetGenTLVersionMinor_Reg, nullptr},
    {0x1100, &SystemReg::GetGenTLSFNCVersionMajor_Reg, nullptr},
    {0x1200, &SystemReg::GetGenTLSFNCVersionMinor_Reg, nullptr},
    {0x1300, &SystemReg::GetGenTLSFNCVersionSubMinor_Reg, nullptr},
    {0x1400, &SystemReg::GetGevVersionMajor_Reg, nullptr},
    {0x1500, &SystemReg::GetGevVersionMinor_Reg, nullptr},
    {0x1600, nullptr, &SystemReg::SetInterfaceUpdateList_Reg},
    {0x1700, &SystemReg::GetInterfaceSelector_Reg, &SystemReg::SetInterfaceSelector_Reg},
    {0x1702, &SystemReg::GetInterfaceSelector_Min_Reg, nullptr},
    {0x1703, &SystemReg::GetInterfaceSelector_Max_Reg, nullptr},
    {0x1800, &SystemReg::GetInterfaceID_Reg, nullptr},
    {0x1801, &SystemReg::GetInterfaceID_Available_Reg, nullptr},
    {0x1900, &SystemReg::GetGevInterfaceMACAddress_Reg, nullptr},
    {0x1901, &SystemReg::GetGevInterfaceMACAddress_Available_Reg, nullptr},
    {0x2000, &SystemReg::GetGevInterfaceDefaultIPAddress_Reg, nullptr},
    {0x2001, &SystemReg::GetGevInterfaceDefaultIPAddress_Available_Reg, nullptr},
    {0x2100, &SystemReg::GetGevInterfaceDefaultSubnetMask_Reg, nullptr},
    {0x2101, &SystemReg::GetGevInterfaceDefaultSubnetMask_Available_Reg, nullptr},
    {0x4000, nullptr, &SystemReg::SetActionCommandFireCommand_Reg},
    {0x4200, &SystemReg::GetActionCommandDeviceKey_Reg, &SystemReg::SetActionCommandDeviceKey_Reg},
    {0x4300, &SystemReg::GetActionCommandGroupKey_Reg, &SystemReg::SetActionCommandGroupKey_Reg},
    {0x4400, &SystemReg::GetActionCommandGroupMask_Reg, &SystemReg::SetActionCommandGroupMask_Reg},
    {0x4500, &SystemReg::GetActionCommandTargetIP_Reg, &SystemReg::SetActionCommandTargetIP_Reg},
    {0x4600, &SystemReg::GetActionCommandExecuteTime_Reg, &SystemReg::SetActionCommandExecuteTime_Reg},
    {0x6000, &SystemReg::GetThreadSelection_Reg, &SystemReg::SetThreadSelection_Reg},
    {0x6100, &SystemReg::GetThreadPriority_Reg, &SystemReg::SetThreadPriority_Reg},
    {0x7010, &SystemReg::GetWriteDriverLogToFilePath_Reg, &SystemReg::SetWriteDriverLogToFilePath_Reg},
    {0x7011, &SystemReg::GetDriverVersion_Reg, nullptr},
    {0x7001, &SystemReg::GetWindowsDriverFeatures_Implemented_Reg, nullptr},
    {0x7000, nullptr, &SystemReg::SetWriteDriverLogToFileCommand_Reg},
    {0x7012, &SystemReg::GetLwfDriverLogLevel_Reg, &SystemReg::SetLwfDriverLogLevel_Reg},
    {0x7013, nullptr, &SystemReg::SetClearDriverLogCommand_Reg},
    {0xF0F00000, &SystemReg::GetXml_Reg, nullptr},
};

// memcpy lets the register buffer have any alignment. No bytes are swapped, so the value is taken
// in the byte order of the host. The caller must have checked that sizeof(T) bytes are there.
template <typename T>
T LoadLe(const void* buffer) {
    T value;
    std::memcpy(&value, buffer, sizeof value);
    return value;
}

// The counterpart of LoadLe: it writes exactly sizeof(T) bytes, so the type of the argument sets
// the width, and the caller checks the room first.
template <typename T>
void StoreLe(void* buffer, T value) {
    std::memcpy(buffer, &value, sizeof value);
}

// A 4- or 8-byte action parameter: -1016 unstored below its width, the size kept.
template <typename T>
GC_ERROR ReadParameter(const System* owner, GC_ERROR (System::*get)(T*) const, void* pBuffer, const size_t* piSize) {
    if (*piSize < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
    T value = 0;
    const GC_ERROR rc = (owner->*get)(&value);
    if (rc == GC_ERR_SUCCESS) StoreLe(pBuffer, value);
    return rc;
}

// T is deduced from the setter that is passed, so the width check follows the parameter: 4 bytes
// for the keys, the mask and the target, 8 for the execute time. Bytes beyond that width are
// ignored, and the setter's own result is returned.
template <typename T>
GC_ERROR WriteParameter(System* owner, GC_ERROR (System::*set)(const T*), const void* pBuffer, const size_t* piSize) {
    if (*piSize < sizeof(T)) return GC_ERR_BUFFER_TOO_SMALL;
    const T value = LoadLe<T>(pBuffer);
    return (owner->*set)(&value);
}

}  // namespace

// A null handler in the table marks a direction the register does not offer, such as reading a
// command register. A new register needs a line there as well as its handler.
GC_ERROR SystemReg::ReadRegister(SystemReg& map, uint64_t iAddress, void* pBuffer, size_t* piSize) {
    return ReadSlot(kSlots, map, iAddress, pBuffer, piSize);
}

GC_ERROR SystemReg::WriteRegister(SystemReg& map, uint64_t iAddress, const void* pBuffer, size_t* piSize) {
    return WriteSlot(kSlots, map, iAddress, pBuffer, piSize);
}

// GetInfo also reports a data type, but a register read has nowhere to return it, so it is
// dropped. The size goes straight through, so GetInfo sees the caller's capacity.
GC_ERROR SystemRegImpl::AnswerInfo(TL_INFO_CMD command, void* pBuffer, size_t* piSize) {
    INFO_DATATYPE type = 0;
    return owner_->GetInfo(command, &type, pBuffer, piSize);
}

// Asked again on every use and not kept here, so the selector's limits follow the owner's current
// list.
GC_ERROR SystemRegImpl::InterfaceCount(uint32_t* count) { return owner_->GetNumInterfaces(count); }

// Interface details are looked up by ID and not by index, so the selector is first turned into an
// ID. If the selected index no longer names an interface, the error from that first call is
// returned and the caller's buffer is not passed on.
GC_ERROR SystemRegImpl::SelectedInterfaceInfo(INTERFACE_INFO_CMD command, void* pBuffer, size_t* piSize) {
    char id[kScratchIdSize] = {};
    // Goes in as the capacity of the scratch buffer, apart from the caller's piSize, which belongs
    // to the final answer alone.
    size_t size = sizeof id;
    const GC_ERROR rc = owner_->GetInterfaceID(static_cast<uint32_t>(interfaceSelector_.load()), id, &size);
    if (rc != GC_ERR_SUCCESS) return rc;
    INFO_DATATYPE type = 0;
    return owner_->GetInterfaceInfo(id, command, &type, pBuffer, piSize);
}

GC_ERROR SystemRegImpl::GetTLID_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_ID, b, s); }
GC_ERROR SystemRegImpl::GetTLVendorName_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_VENDOR, b, s); }
GC_ERROR SystemRegImpl::GetTLModelName_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_MODEL, b, s); }
GC_ERROR SystemRegImpl::GetTLVersion_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_VERSION, b, s); }
GC_ERROR SystemRegImpl::GetTLFileName_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_NAME, b, s); }
GC_ERROR SystemRegImpl::GetTLDisplayName_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_DISPLAYNAME, b, s); }
GC_ERROR SystemRegImpl::GetTLPath_Reg(void* b, size_t* s) { return AnswerInfo(TL_INFO_PATHNAME, b, s); }

// Answers a fixed 64-bit 0 through info_ and does not ask the owner, unlike the text registers
// above.
GC_ERROR SystemRegImpl::GetTLType_Reg(void* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return info_.SetInfo(int64_t{0}, &type, b, s);
}

GC_ERROR SystemRegImpl::GetGenTLVersionMajor_Reg(void* b, size_t* s) {
    return AnswerInfo(TL_INFO_GENTL_VER_MAJOR, b, s);
}

GC_ERROR SystemRegImpl::GetGenTLVersionMinor_Reg(void* b, size_t* s) {
    return AnswerInfo(TL_INFO_GENTL_VER_MINOR, b, s);
}

namespace {
// The type of value selects what SetInfo stores, so this helper and the 32-bit one below are not
// interchangeable: the choice has to agree with the width the register is read with.
GC_ERROR AnswerInt64(InfoUtility& info, int64_t value, void* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return info.SetInfo(value, &type, b, s);
}
GC_ERROR AnswerInt32(InfoUtility& info, int32_t value, void* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return info.SetInfo(value, &type, b, s);
}
}  // namespace

// The three SFNC registers together report version 1.1.1.
GC_ERROR SystemRegImpl::GetGenTLSFNCVersionMajor_Reg(void* b, size_t* s) { return AnswerInt64(info_, 1, b, s); }
GC_ERROR SystemRegImpl::GetGenTLSFNCVersionMinor_Reg(void* b, size_t* s) { return AnswerInt64(info_, 1, b, s); }
GC_ERROR SystemRegImpl::GetGenTLSFNCVersionSubMinor_Reg(void* b, size_t* s) { return AnswerInt64(info_, 1, b, s); }
// With the minor register below this reports GigE Vision version 2.0.
GC_ERROR SystemRegImpl::GetGevVersionMajor_Reg(void* b, size_t* s) { return AnswerInt64(info_, 2, b, s); }
GC_ERROR SystemRegImpl::GetGevVersionMinor_Reg(void* b, size_t* s) { return AnswerInt64(info_, 0, b, s); }

// The write itself is the command, so the bytes written are ignored. Whether the list changed is
// not passed on; a client has to read the selector's maximum again to see the new range.
GC_ERROR SystemRegImpl::SetInterfaceUpdateList_Reg(const void*, size_t*) {
    bool8_t changed = 0;
    return owner_->UpdateInterfaceList(&changed, kInterfaceUpdateTimeoutMs);
}

GC_ERROR SystemRegImpl::GetInterfaceSelector_Reg(void* b, size_t* s) {
    return AnswerInt64(info_, interfaceSelector_.load(), b, s);
}

// The count is fetched first, so a failure there is returned before the size or the value is
// looked at. The selector changes only when all checks pass.
GC_ERROR SystemRegImpl::SetInterfaceSelector_Reg(const void* b, size_t* s) {
    uint32_t n = 0;
    const GC_ERROR rc = InterfaceCount(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    // The value is the first 4 bytes; a shorter write holds no value to read.
    if (*s < sizeof(int32_t)) return GC_ERR_BUFFER_TOO_SMALL;
    const int32_t v = LoadLe<int32_t>(b);
    // Both sides are widened to 64 bits so that a signed index is not compared with an unsigned
    // count. With 3 interfaces 0 to 2 pass while -1 and 3 are refused; with none, every value is
    // refused.
    if (v < 0 || static_cast<int64_t>(v) >= static_cast<int64_t>(n)) return GC_ERR_INVALID_INDEX;
    // The size set after this is 8, the width in which the selector reads back, although the value
    // was taken from 4 bytes.
    interfaceSelector_.store(v);
    *s = sizeof(int64_t);
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemRegImpl::GetInterfaceSelector_Min_Reg(void* b, size_t* s) { return AnswerInt32(info_, 0, b, s); }

GC_ERROR SystemRegImpl::GetInterfaceSelector_Max_Reg(void* b, size_t* s) {
    uint32_t n = 0;
    const GC_ERROR rc = InterfaceCount(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    // Without the test for 0 the unsigned n - 1 would wrap and come out as -1. Three interfaces
    // give 2; none and one both give 0, so a client needs the availability register to tell these
    // apart.
    return AnswerInt32(info_, n == 0 ? 0 : static_cast<int32_t>(n - 1), b, s);
}

// Writes straight into the caller's buffer, with s as its capacity; no scratch copy is needed
// because the ID is itself the answer.
GC_ERROR SystemRegImpl::GetInterfaceID_Reg(void* b, size_t* s) {
    return owner_->GetInterfaceID(static_cast<uint32_t>(interfaceSelector_.load()), static_cast<char*>(b), s);
}

GC_ERROR SystemRegImpl::GetInterfaceID_Available_Reg(void* b, size_t* s) {
    uint32_t n = 0;
    const GC_ERROR rc = InterfaceCount(&n);
    if (rc != GC_ERR_SUCCESS) return rc;
    const int64_t selector = interfaceSelector_.load();
    // The selector was checked when it was written, but the list can shrink afterwards and nothing
    // here moves the selector. With 2 selected and only 2 interfaces left, the answer is 0.
    return AnswerInt32(info_, selector >= 0 && selector < static_cast<int64_t>(n) ? 1 : 0, b, s);
}

GC_ERROR SystemRegImpl::GetGevInterfaceMACAddress_Reg(void* b, size_t* s) {
    return SelectedInterfaceInfo(INTERFACE_INFO_GEV_MAC_ADDRESS, b, s);
}
// A constant: neither the selector nor the owner is consulted, and the same holds for the two
// availability registers below.
GC_ERROR SystemRegImpl::GetGevInterfaceMACAddress_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
// The selector must be valid at the time of reading, as for the MAC address and the subnet mask,
// because all three resolve it again through SelectedInterfaceInfo.
GC_ERROR SystemRegImpl::GetGevInterfaceDefaultIPAddress_Reg(void* b, size_t* s) {
    return SelectedInterfaceInfo(INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS, b, s);
}
GC_ERROR SystemRegImpl::GetGevInterfaceDefaultIPAddress_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}
GC_ERROR SystemRegImpl::GetGevInterfaceDefaultSubnetMask_Reg(void* b, size_t* s) {
    return SelectedInterfaceInfo(INTERFACE_INFO_GEV_SUBNET_MASK, b, s);
}
GC_ERROR SystemRegImpl::GetGevInterfaceDefaultSubnetMask_Available_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 0, b, s);
}

// Sends the action with the parameters last stored in the owner; the bytes written to this
// register are ignored. All of them must therefore be written before this command.
GC_ERROR SystemRegImpl::SetActionCommandFireCommand_Reg(const void*, size_t*) {
    uint32_t deviceKey = 0, groupKey = 0, groupMask = 0, target = 0;
    uint64_t time = 0;
    // A braced list is evaluated from left to right and in full before the loop starts, so all
    // five getters run even if the first one fails. The loop then returns the first error in that
    // order, and nothing is sent unless all five succeeded.
    for (GC_ERROR rc : {owner_->GetActionDeviceKey(&deviceKey), owner_->GetActionGroupKey(&groupKey),
                        owner_->GetActionGroupMask(&groupMask), owner_->GetActionTargetIP(&target),
                        owner_->GetActionExecuteTime(&time)})
        if (rc != GC_ERR_SUCCESS) return rc;
    return System::SendActionCommand(deviceKey, groupKey, groupMask, target, time);
}

// The getter's parameter type fixes the width of the register, here 4 bytes. The accessors below
// follow the same pattern and differ only in the System method they name.
GC_ERROR SystemRegImpl::GetActionCommandDeviceKey_Reg(void* b, size_t* s) {
    return ReadParameter(owner_, &System::GetActionDeviceKey, b, s);
}
GC_ERROR SystemRegImpl::SetActionCommandDeviceKey_Reg(const void* b, size_t* s) {
    return WriteParameter(owner_, &System::SetActionDeviceKey, b, s);
}
GC_ERROR SystemRegImpl::GetActionCommandGroupKey_Reg(void* b, size_t* s) {
    return ReadParameter(owner_, &System::GetActionGroupKey, b, s);
}
GC_ERROR SystemRegImpl::SetActionCommandGroupKey_Reg(const void* b, size_t* s) {
    return WriteParameter(owner_, &System::SetActionGroupKey, b, s);
}
GC_ERROR SystemRegImpl::GetActionCommandGroupMask_Reg(void* b, size_t* s) {
    return ReadParameter(owner_, &System::GetActionGroupMask, b, s);
}
GC_ERROR SystemRegImpl::SetActionCommandGroupMask_Reg(const void* b, size_t* s) {
    return WriteParameter(owner_, &System::SetActionGroupMask, b, s);
}
GC_ERROR SystemRegImpl::GetActionCommandTargetIP_Reg(void* b, size_t* s) {
    return ReadParameter(owner_, &System::GetActionTargetIP, b, s);
}
// SendActionCommand takes the stored number as an address in host order, so 0xC0A801FF stands for
// 192.168.1.255.
GC_ERROR SystemRegImpl::SetActionCommandTargetIP_Reg(const void* b, size_t* s) {
    return WriteParameter(owner_, &System::SetActionTargetIP, b, s);
}
// The one 8-byte action parameter: a buffer of 4 bytes, enough for the others, is refused here.
GC_ERROR SystemRegImpl::GetActionCommandExecuteTime_Reg(void* b, size_t* s) {
    return ReadParameter(owner_, &System::GetActionExecuteTime, b, s);
}
GC_ERROR SystemRegImpl::SetActionCommandExecuteTime_Reg(const void* b, size_t* s) {
    return WriteParameter(owner_, &System::SetActionExecuteTime, b, s);
}

// Unlike ReadParameter, this records the error through StoreBareError as well as returning it. The
// size is only checked and keeps the caller's value.
GC_ERROR SystemRegImpl::GetThreadSelection_Reg(void* b, size_t* s) {
    if (*s < sizeof(uint64_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    StoreLe(b, threadSelection_.load());
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemRegImpl::SetThreadSelection_Reg(const void* b, size_t* s) {
    if (*s < sizeof(uint64_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    const uint64_t v = LoadLe<uint64_t>(b);
    // Reading the value as unsigned lets one comparison cover both ends: a client's -1 arrives as
    // the largest 64-bit number and is refused. kThreadKinds itself is already out of range.
    if (v >= ThreadPriority::kThreadKinds) return StoreBareError(GC_ERR_INVALID_VALUE);
    threadSelection_.store(static_cast<int64_t>(v));
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemRegImpl::GetThreadPriority_Reg(void* b, size_t* s) {
    if (*s < sizeof(uint64_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    // The cast relies on the range check in SetThreadSelection_Reg; storing the selection by
    // another route would need the same check.
    const auto selection = static_cast<ThreadPriority::ThreadSelection>(threadSelection_.load());
    StoreLe(b, ThreadPriority::SettingOf(selection).load());
    return GC_ERR_SUCCESS;
}

GC_ERROR SystemRegImpl::SetThreadPriority_Reg(const void* b, size_t* s) {
    if (*s < sizeof(uint64_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    const uint64_t v = LoadLe<uint64_t>(b);
    // Critical is itself a valid setting, so this bound is inclusive, whereas the one for the
    // thread selection is exclusive.
    if (v > ThreadPriority::Critical) return StoreBareError(GC_ERR_INVALID_VALUE);
    const auto selection = static_cast<ThreadPriority::ThreadSelection>(threadSelection_.load());
    // The number goes into a setting held by ThreadPriority, not by this object; no thread is
    // touched here.
    ThreadPriority::SettingOf(selection).store(v);
    return GC_ERR_SUCCESS;
}

// The size goes in by value, so the length of the path is not reported back through s.
GC_ERROR SystemRegImpl::GetWriteDriverLogToFilePath_Reg(void* b, size_t* s) {
    return owner_->GetDriverLogPath(static_cast<char*>(b), *s);
}

GC_ERROR SystemRegImpl::SetWriteDriverLogToFilePath_Reg(const void* b, size_t* s) {
    // The text must end within the bytes given; nothing beyond them is read.
    if (!std::memchr(b, '\0', *s)) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    // The terminator was found within the given bytes, so reading this as a C string stays inside
    // the buffer. An empty write contains no NUL and is refused, while a lone NUL passes as an
    // empty path.
    return owner_->SetDriverLogPath(static_cast<const char*>(b));
}

// The capacity is passed by value, so s keeps the caller's number and the end of the text is
// marked only by its NUL.
GC_ERROR SystemRegImpl::GetDriverVersion_Reg(void* b, size_t* s) { return System::GetDriverVersion(b, *s); }

GC_ERROR SystemRegImpl::GetWindowsDriverFeatures_Implemented_Reg(void* b, size_t* s) {
    return AnswerInt32(info_, 1, b, s);
}

// The value written does not matter. The path must have been set beforehand through its own
// register, since this command takes none.
GC_ERROR SystemRegImpl::SetWriteDriverLogToFileCommand_Reg(const void*, size_t*) {
    return owner_->WriteDriverLogToFile();
}

// GetDriverLogLevel receives no size and copies 4 bytes, so this check is what keeps the copy
// inside the caller's buffer.
GC_ERROR SystemRegImpl::GetLwfDriverLogLevel_Reg(void* b, size_t* s) {
    if (*s < sizeof(uint32_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    return System::GetDriverLogLevel(b);
}

// The same holds for writing: SetLwfDriverLogLevel reads 4 bytes from the pointer without knowing
// the size. Extra bytes are ignored.
GC_ERROR SystemRegImpl::SetLwfDriverLogLevel_Reg(const void* b, size_t* s) {
    if (*s < sizeof(uint32_t)) return StoreBareError(GC_ERR_BUFFER_TOO_SMALL);
    return System::SetLwfDriverLogLevel(b);
}

// Clearing goes directly to the driver and uses nothing from owner_, so neither the log path nor
// any selector affects it.
GC_ERROR SystemRegImpl::SetClearDriverLogCommand_Reg(const void*, size_t*) { return System::ClearDriverLog(); }

GC_ERROR SystemRegImpl::GetXml_Reg(void* b, size_t* s) { return CopyDocumentTo(kSystemDocument, b, s); }

}  // namespace GenTL
