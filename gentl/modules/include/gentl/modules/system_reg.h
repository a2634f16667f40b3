#pragma once
// The system module's register map: the virtual registers behind the TL port and
// the GenApi document that describes them (kSystemDocument), served through
// System::ReadPort and System::WritePort.
//
// SystemReg is the abstract map, one operation per register and direction in the
// order of its slots; SystemReg::ReadRegister and SystemReg::WriteRegister are the
// dispatchers (the rules of gentl/xml/register_slots.h). Values are little-endian;
// typed answers (through InfoUtility) write exactly their width and set the size to
// it; the other operations leave the size as passed.
//
// Failures: an operation returns the code of a failed owner operation with the
// error that operation stored. Of the map's own refusals, these are stored as bare
// errors: 0x6000/0x6100 with a size below 8 (-1016) or a value out of range (-1019),
// 0x7012 with a size below 4 (-1016), a 0x7010 write without a NUL within the size
// (-1009). These return their code without storing: a selector write out of range
// (-1017), an action parameter or selector access with a size below its width, a
// path or document read with a size below its length (-1016).
//
// Ownership: a member of its System, bound to it at construction; the owner is not
// owned. Threads: no lock of its own; the interface selector and the thread selection
// are atomics shared by every thread using the module's port.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

class System;

class SystemReg {
public:
    static GC_ERROR ReadRegister(SystemReg& map, uint64_t iAddress, void* pBuffer, size_t* piSize);
    static GC_ERROR WriteRegister(SystemReg& map, uint64_t iAddress, const void* pBuffer, size_t* piSize);

    virtual GC_ERROR GetTLID_Reg(void* pBuffer, size_t* piSize) = 0;                       // 0x0100
    virtual GC_ERROR GetTLVendorName_Reg(void* pBuffer, size_t* piSize) = 0;               // 0x0200
    virtual GC_ERROR GetTLModelName_Reg(void* pBuffer, size_t* piSize) = 0;                // 0x0300
    virtual GC_ERROR GetTLVersion_Reg(void* pBuffer, size_t* piSize) = 0;                  // 0x0400
    virtual GC_ERROR GetTLFileName_Reg(void* pBuffer, size_t* piSize) = 0;                 // 0x0500
    virtual GC_ERROR GetTLDisplayName_Reg(void* pBuffer, size_t* piSize) = 0;              // 0x0600
    virtual GC_ERROR GetTLPath_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x0700
    virtual GC_ERROR GetTLType_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x0800
    virtual GC_ERROR GetGenTLVersionMajor_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x0900
    virtual GC_ERROR GetGenTLVersionMinor_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x1000
    virtual GC_ERROR GetGenTLSFNCVersionMajor_Reg(void* pBuffer, size_t* piSize) = 0;      // 0x1100
    virtual GC_ERROR GetGenTLSFNCVersionMinor_Reg(void* pBuffer, size_t* piSize) = 0;      // 0x1200
    virtual GC_ERROR GetGenTLSFNCVersionSubMinor_Reg(void* pBuffer, size_t* piSize) = 0;   // 0x1300
    virtual GC_ERROR GetGevVersionMajor_Reg(void* pBuffer, size_t* piSize) = 0;            // 0x1400
    virtual GC_ERROR GetGevVersionMinor_Reg(void* pBuffer, size_t* piSize) = 0;            // 0x1500
    virtual GC_ERROR SetInterfaceUpdateList_Reg(const void* pBuffer, size_t* piSize) = 0;  // 0x1600
    virtual GC_ERROR GetInterfaceSelector_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x1700
    virtual GC_ERROR SetInterfaceSelector_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetInterfaceSelector_Min_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x1702
    virtual GC_ERROR GetInterfaceSelector_Max_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x1703
    virtual GC_ERROR GetInterfaceID_Reg(void* pBuffer, size_t* piSize) = 0;                              // 0x1800
    virtual GC_ERROR GetInterfaceID_Available_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x1801
    virtual GC_ERROR GetGevInterfaceMACAddress_Reg(void* pBuffer, size_t* piSize) = 0;                   // 0x1900
    virtual GC_ERROR GetGevInterfaceMACAddress_Available_Reg(void* pBuffer, size_t* piSize) = 0;         // 0x1901
    virtual GC_ERROR GetGevInterfaceDefaultIPAddress_Reg(void* pBuffer, size_t* piSize) = 0;             // 0x2000
    virtual GC_ERROR GetGevInterfaceDefaultIPAddress_Available_Reg(void* pBuffer, size_t* piSize) = 0;   // 0x2001
    virtual GC_ERROR GetGevInterfaceDefaultSubnetMask_Reg(void* pBuffer, size_t* piSize) = 0;            // 0x2100
    virtual GC_ERROR GetGevInterfaceDefaultSubnetMask_Available_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x2101
    virtual GC_ERROR SetActionCommandFireCommand_Reg(const void* pBuffer, size_t* piSize) = 0;           // 0x4000
    virtual GC_ERROR GetActionCommandDeviceKey_Reg(void* pBuffer, size_t* piSize) = 0;                   // 0x4200
    virtual GC_ERROR SetActionCommandDeviceKey_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandGroupKey_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x4300
    virtual GC_ERROR SetActionCommandGroupKey_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandGroupMask_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x4400
    virtual GC_ERROR SetActionCommandGroupMask_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandTargetIP_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x4500
    virtual GC_ERROR SetActionCommandTargetIP_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandExecuteTime_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x4600
    virtual GC_ERROR SetActionCommandExecuteTime_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetThreadSelection_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x6000
    virtual GC_ERROR SetThreadSelection_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetThreadPriority_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x6100
    virtual GC_ERROR SetThreadPriority_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetWriteDriverLogToFilePath_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x7010
    virtual GC_ERROR SetWriteDriverLogToFilePath_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDriverVersion_Reg(void* pBuffer, size_t* piSize) = 0;                      // 0x7011
    virtual GC_ERROR GetWindowsDriverFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x7001
    virtual GC_ERROR SetWriteDriverLogToFileCommand_Reg(const void* pBuffer, size_t* piSize) = 0;  // 0x7000
    virtual GC_ERROR GetLwfDriverLogLevel_Reg(void* pBuffer, size_t* piSize) = 0;                  // 0x7012
    virtual GC_ERROR SetLwfDriverLogLevel_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetClearDriverLogCommand_Reg(const void* pBuffer, size_t* piSize) = 0;  // 0x7013
    virtual GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) = 0;                          // 0xF0F00000

protected:
    ~SystemReg() = default;
};

class SystemRegImpl final : public SystemReg {
public:
    explicit SystemRegImpl(System* owner) : owner_(owner) {}
    SystemRegImpl(const SystemRegImpl&) = delete;
    SystemRegImpl& operator=(const SystemRegImpl&) = delete;

    GC_ERROR GetTLID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLVendorName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLModelName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLVersion_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLFileName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLDisplayName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLPath_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetTLType_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGenTLVersionMajor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGenTLVersionMinor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGenTLSFNCVersionMajor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGenTLSFNCVersionMinor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGenTLSFNCVersionSubMinor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevVersionMajor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevVersionMinor_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetInterfaceUpdateList_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceSelector_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetInterfaceSelector_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceSelector_Min_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceSelector_Max_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceID_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceMACAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceMACAddress_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceDefaultIPAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceDefaultIPAddress_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceDefaultSubnetMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceDefaultSubnetMask_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandFireCommand_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandDeviceKey_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandDeviceKey_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandGroupKey_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandGroupKey_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandGroupMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandGroupMask_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandTargetIP_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandTargetIP_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandExecuteTime_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandExecuteTime_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetThreadSelection_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetThreadSelection_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetThreadPriority_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetThreadPriority_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetWriteDriverLogToFilePath_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetWriteDriverLogToFilePath_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDriverVersion_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetWindowsDriverFeatures_Implemented_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetWriteDriverLogToFileCommand_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetLwfDriverLogLevel_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetLwfDriverLogLevel_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR SetClearDriverLogCommand_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) override;

private:
    GC_ERROR AnswerInfo(TL_INFO_CMD command, void* pBuffer, size_t* piSize);
    GC_ERROR SelectedInterfaceInfo(INTERFACE_INFO_CMD command, void* pBuffer, size_t* piSize);
    GC_ERROR InterfaceCount(uint32_t* count);

    System* const owner_;
    std::atomic<int64_t> interfaceSelector_{0};
    InfoUtility info_;
    std::atomic<int64_t> threadSelection_{0};  // GrabThread
};

}  // namespace GenTL
