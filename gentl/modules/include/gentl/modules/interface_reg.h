#pragma once
// The interface module's register map: the virtual registers behind an interface
// port and the GenApi document that describes them (kInterfaceDocument), served
// through InterfaceGev::ReadPort and InterfaceGev::WritePort.
//
// InterfaceReg is the abstract map, one operation per register and direction in the
// order of its slots; InterfaceReg::ReadRegister and InterfaceReg::WriteRegister are
// the dispatchers (the rules of gentl/xml/register_slots.h). The selected device's
// registers ask the owner for the ID at the device selector, then for that device's
// information (IInterface::GetDeviceInfo), into the caller's buffer and size.
//
// Failures: an owner failure returns its code with the error it stored; a selector
// write out of range returns -1017 and a selector write shorter than 4 bytes -1016,
// neither stored; the gateway and subnet selectors and the gateway are not
// implemented (-1003 with the function's error line).
//
// Ownership: a member of its interface module, bound to it at construction; the
// owner is not owned. Threads: no lock of its own; the device selector is an atomic
// shared by every thread using the module's port.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/modules/info_utility.h"

namespace GenTL {

class IInterface;

class InterfaceReg {
public:
    static GC_ERROR ReadRegister(InterfaceReg& map, uint64_t iAddress, void* pBuffer, size_t* piSize);
    static GC_ERROR WriteRegister(InterfaceReg& map, uint64_t iAddress, const void* pBuffer, size_t* piSize);

    virtual GC_ERROR GetInterfaceID_Reg(void* pBuffer, size_t* piSize) = 0;                            // 0x0100
    virtual GC_ERROR GetInterfaceDisplayName_Reg(void* pBuffer, size_t* piSize) = 0;                   // 0x0200
    virtual GC_ERROR GetInterfaceType_Reg(void* pBuffer, size_t* piSize) = 0;                          // 0x0300
    virtual GC_ERROR GetGevInterfaceGatewaySelector_Reg(void* pBuffer, size_t* piSize) = 0;            // 0x0400
    virtual GC_ERROR SetGevInterfaceGatewaySelector_Reg(const void* pBuffer, size_t* piSize) = 0;      // 0x0400
    virtual GC_ERROR GetGevInterfaceGatewaySelector_Available_Reg(void* pBuffer, size_t* piSize) = 0;  // 0x0401
    virtual GC_ERROR GetGevInterfaceGateway_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x0500
    virtual GC_ERROR GetGevInterfaceGateway_Available_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x0501
    virtual GC_ERROR GetGevInterfaceMACAddress_Reg(void* pBuffer, size_t* piSize) = 0;                 // 0x0600
    virtual GC_ERROR GetGevInterfaceSubnetSelector_Reg(void* pBuffer, size_t* piSize) = 0;             // 0x0700
    virtual GC_ERROR SetGevInterfaceSubnetSelector_Reg(const void* pBuffer, size_t* piSize) = 0;       // 0x0700
    virtual GC_ERROR GetGevInterfaceSubnetSelector_Available_Reg(void* pBuffer, size_t* piSize) = 0;   // 0x0701
    virtual GC_ERROR GetGevInterfaceSubnetIPAddress_Reg(void* pBuffer, size_t* piSize) = 0;            // 0x0800
    virtual GC_ERROR GetGevInterfaceSubnetMask_Reg(void* pBuffer, size_t* piSize) = 0;                 // 0x0900
    virtual GC_ERROR SetDeviceUpdateList_Reg(const void* pBuffer, size_t* piSize) = 0;                 // 0x1000
    virtual GC_ERROR GetDeviceSelector_Reg(void* pBuffer, size_t* piSize) = 0;                         // 0x1100
    virtual GC_ERROR SetDeviceSelector_Reg(const void* pBuffer, size_t* piSize) = 0;                   // 0x1100
    virtual GC_ERROR GetDeviceSelector_Min_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1102
    virtual GC_ERROR GetDeviceSelector_Max_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1103
    virtual GC_ERROR GetDeviceID_Reg(void* pBuffer, size_t* piSize) = 0;                               // 0x1200
    virtual GC_ERROR GetDeviceID_Available_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1201
    virtual GC_ERROR GetDeviceVendorName_Reg(void* pBuffer, size_t* piSize) = 0;                       // 0x1300
    virtual GC_ERROR GetDeviceVendorName_Available_Reg(void* pBuffer, size_t* piSize) = 0;             // 0x1301
    virtual GC_ERROR GetDeviceModelName_Reg(void* pBuffer, size_t* piSize) = 0;                        // 0x1400
    virtual GC_ERROR GetDeviceModelName_Available_Reg(void* pBuffer, size_t* piSize) = 0;              // 0x1401
    virtual GC_ERROR GetDeviceAccessStatus_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1500
    virtual GC_ERROR GetDeviceAccessStatus_Available_Reg(void* pBuffer, size_t* piSize) = 0;           // 0x1501
    virtual GC_ERROR GetDeviceSerialNumber_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1600
    virtual GC_ERROR GetDeviceSerialNumber_Available_Reg(void* pBuffer, size_t* piSize) = 0;           // 0x1601
    virtual GC_ERROR GetDeviceUserID_Reg(void* pBuffer, size_t* piSize) = 0;                           // 0x1700
    virtual GC_ERROR GetDeviceUserID_Available_Reg(void* pBuffer, size_t* piSize) = 0;                 // 0x1701
    virtual GC_ERROR GetGevDeviceIPAddress_Reg(void* pBuffer, size_t* piSize) = 0;                     // 0x1800
    virtual GC_ERROR GetGevDeviceIPAddress_Available_Reg(void* pBuffer, size_t* piSize) = 0;           // 0x1801
    virtual GC_ERROR GetGevDeviceSubnetMask_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x1900
    virtual GC_ERROR GetGevDeviceSubnetMask_Available_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x1901
    virtual GC_ERROR GetGevDeviceMACAddress_Reg(void* pBuffer, size_t* piSize) = 0;                    // 0x2000
    virtual GC_ERROR GetGevDeviceMACAddress_Available_Reg(void* pBuffer, size_t* piSize) = 0;          // 0x2001
    virtual GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) = 0;                                    // 0xF0F00000

protected:
    ~InterfaceReg() = default;
};

class InterfaceRegImpl final : public InterfaceReg {
public:
    explicit InterfaceRegImpl(IInterface* owner) : owner_(owner) {}
    InterfaceRegImpl(const InterfaceRegImpl&) = delete;
    InterfaceRegImpl& operator=(const InterfaceRegImpl&) = delete;

    GC_ERROR GetInterfaceID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceDisplayName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetInterfaceType_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceGatewaySelector_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetGevInterfaceGatewaySelector_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceGatewaySelector_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceGateway_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceGateway_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceMACAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceSubnetSelector_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetGevInterfaceSubnetSelector_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceSubnetSelector_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceSubnetIPAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevInterfaceSubnetMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetDeviceUpdateList_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSelector_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetDeviceSelector_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSelector_Min_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSelector_Max_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceID_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceVendorName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceVendorName_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceModelName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceModelName_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceAccessStatus_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceAccessStatus_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSerialNumber_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSerialNumber_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceUserID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceUserID_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceIPAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceIPAddress_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceSubnetMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceSubnetMask_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceMACAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceMACAddress_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetXml_Reg(void* pBuffer, size_t* piSize) override;

private:
    GC_ERROR AnswerInfo(INTERFACE_INFO_CMD command, void* pBuffer, size_t* piSize);
    GC_ERROR SelectedDeviceInfo(DEVICE_INFO_CMD command, void* pBuffer, size_t* piSize);
    GC_ERROR SelectedDeviceAvailable(void* pBuffer, size_t* piSize);

    IInterface* const owner_;
    std::atomic<int64_t> deviceSelector_{0};
    InfoUtility info_;
};

}  // namespace GenTL
