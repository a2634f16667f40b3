/*
 * Turns a port address into a call on one device. A port access enters through ReadRegister or
 * WriteRegister, map_ resolves the address to a register, and that register's _Reg method produces
 * or consumes the bytes. Those methods work on the owning device through m_device, with Answer and
 * Forward as the shared paths to its GetInfo and SetInfo. Some registers depend on earlier writes:
 * the stream ID registers follow the selector, and firing an action command uses the keys, mask
 * and time stored before it.
 */
#pragma once
// The device module's register map: the TL-device registers and GenApi document
// (gentl/xml) served through the device's ReadPort and WritePort.
//
// Most registers forward to the device's GetInfo and SetInfo or to its named
// operations; the map keeps the stream selector itself, the device base the four
// action-command values. Register kinds (gentl/xml): answered getters (typed
// answers of exactly their size), field registers (fixed width, little-endian,
// -1016 unrecorded when short, -1006 for null), forwarding setters (SetInfo with
// the register's command and type).
//
// A failing write changes nothing: a refused selector keeps the one before.
//
// Ownership: a member of its device, bound to it at construction; the device pointer
// is not owned. Threads: no lock of its own; the selector and the action values are
// atomics, the forwarded operations lock themselves.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gentl/api/gentl.h"
#include "gentl/modules/info_utility.h"
#include "gentl/xml/register_map.h"

namespace GenTL {

// A forward declaration is enough here because only a pointer is kept. Including device.h instead
// would be circular: Device holds a DeviceRegImpl by value and so needs this header complete
// first.
class Device;

// The map's addresses.
namespace DeviceRegAddress {
// An address names a register by its start and is not an offset into continuous memory. The
// default gateway is a UINT32, so four bytes from 0x1700 would numerically cover 0x1701, yet
// 0x1701 is a register of its own; 0x1900 and 0x1901 are paired the same way.
inline constexpr uint64_t kDeviceID = 0x0100;
inline constexpr uint64_t kDeviceSerialNumber = 0x0200;
inline constexpr uint64_t kDeviceUserID = 0x0300;
inline constexpr uint64_t kDeviceVendorName = 0x0400;
inline constexpr uint64_t kDeviceModelName = 0x0500;
inline constexpr uint64_t kDeviceVersion = 0x0700;
inline constexpr uint64_t kDeviceType = 0x0900;
inline constexpr uint64_t kDeviceDisplayName = 0x1000;
inline constexpr uint64_t kDeviceAccessStatus = 0x1100;
inline constexpr uint64_t kDeviceEndianessMechanism = 0x1200;
inline constexpr uint64_t kGevDeviceIPAddress = 0x1400;
inline constexpr uint64_t kGevDeviceSubnetMask = 0x1500;
inline constexpr uint64_t kGevDeviceMACAddress = 0x1600;
inline constexpr uint64_t kGevDeviceGateway = 0x1700;
inline constexpr uint64_t kGevDeviceGatewayAvailable = 0x1701;
// DeviceGev::WritePort gives this address extra treatment, persisting an accepted value per
// camera, so the number must stay the same on both sides.
inline constexpr uint64_t kStreamSelector = 0x1800;
inline constexpr uint64_t kStreamID = 0x1900;
inline constexpr uint64_t kStreamIDAvailable = 0x1901;
inline constexpr uint64_t kActionCommandFireCommand = 0x4000;
inline constexpr uint64_t kActionCommandDeviceKey = 0x4200;
inline constexpr uint64_t kActionCommandGroupKey = 0x4300;
inline constexpr uint64_t kActionCommandGroupMask = 0x4400;
inline constexpr uint64_t kActionCommandExecuteTime = 0x4600;
inline constexpr uint64_t kMultipartFeaturesImplementedEnable = 0x4700;
inline constexpr uint64_t kStreamMultipartEnable = 0x4800;
inline constexpr uint64_t kCcpSwitchoverKey = 0x5000;
inline constexpr uint64_t kDeviceStreamProtocol = 0x6000;
}  // namespace DeviceRegAddress

// One method per register and direction: getters fill pBuffer, setters take it const, and a
// register without a Set method has no write operation here. A new pure virtual must also be
// overridden in DeviceRegImpl; otherwise that class becomes abstract and Device, which holds one
// by value, no longer compiles.
class DeviceReg {
public:
    virtual GC_ERROR GetDeviceID_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceSerialNumber_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceUserID_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceVendorName_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceModelName_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceVersion_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceType_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceDisplayName_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceAccessStatus_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetDeviceAccessStatus_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceEndianessMechanism_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetDeviceEndianessMechanism_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetGevDeviceIPAddress_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetGevDeviceSubnetMask_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetGevDeviceMACAddress_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetGevDeviceGateway_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetGevDeviceGateway_Available_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamSelector_Reg(void* pBuffer, size_t* piSize) = 0;
    // The selector is 64 bits wide while GetDataStreamID takes a uint32_t index, so the range has
    // to be judged before narrowing: 0x100000001 cut to 32 bits would name stream 1.
    virtual GC_ERROR SetStreamSelector_Reg(const void* pBuffer, size_t* piSize) = 0;
    // Takes no index, so the stream is the one the selector names; with stream IDs being decimal
    // index texts, selector 1 stands for "1".
    virtual GC_ERROR GetStreamID_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamID_Available_Reg(void* pBuffer, size_t* piSize) = 0;
    // The fire register has no getter. Device key, group key, group mask and execute time are
    // separate atomics, so a client writes them first and fires last; a concurrent writer could
    // otherwise mix two sets of values in one command.
    virtual GC_ERROR SetActionCommandFireCommand_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandDeviceKey_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetActionCommandDeviceKey_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandGroupKey_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetActionCommandGroupKey_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandGroupMask_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetActionCommandGroupMask_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetActionCommandExecuteTime_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetActionCommandExecuteTime_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetMultipartFeatures_Implemented_Enable_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetMultipartFeatures_Implemented_Enable_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetStreamMultipartEnable_Reg(void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR SetStreamMultipartEnable_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetCcpSwitchoverKey_Reg(void* pBuffer, size_t* piSize) = 0;
    // The device takes the key as 16 bits, little-endian: bytes 34 12 are key 0x1234, which under
    // control access gives the CCP value 0x12340006.
    virtual GC_ERROR SetCcpSwitchoverKey_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetDeviceStreamProtocol_Reg(void* pBuffer, size_t* piSize) = 0;
    // SetStreamProtocol may rewrite the value it is given, for example 2 to 1 when the connection
    // cannot carry GVRSP. pBuffer is const, so a writer cannot learn of that through its own
    // buffer.
    virtual GC_ERROR SetDeviceStreamProtocol_Reg(const void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetXmlFile(void* pBuffer, size_t* piSize) = 0;

protected:
    // Protected and not virtual: nobody can delete a map through a DeviceReg pointer. The map's
    // lifetime is that of the Device containing it.
    ~DeviceReg() = default;
};

// Device declares this class a friend, which opens the protected action-command values to it.
// Friendship is not inherited, so DeviceGev's own protected members stay closed.
class DeviceRegImpl final : public DeviceReg {
public:
    // Runs while the device is still under construction, as its m_registerMap member. Virtual
    // calls on the device made at this point would not reach DeviceGev's overrides.
    explicit DeviceRegImpl(Device* device);
    // A copy would still point at the first object's device, so copying is ruled out.
    DeviceRegImpl(const DeviceRegImpl&) = delete;
    DeviceRegImpl& operator=(const DeviceRegImpl&) = delete;

    GC_ERROR GetDeviceID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceSerialNumber_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceUserID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceVendorName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceModelName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceVersion_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceType_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceDisplayName_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceAccessStatus_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetDeviceAccessStatus_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceEndianessMechanism_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetDeviceEndianessMechanism_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceIPAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceSubnetMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceMACAddress_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceGateway_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetGevDeviceGateway_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamSelector_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamSelector_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamID_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamID_Available_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandFireCommand_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandDeviceKey_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandDeviceKey_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandGroupKey_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandGroupKey_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandGroupMask_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandGroupMask_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetActionCommandExecuteTime_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetActionCommandExecuteTime_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetMultipartFeatures_Implemented_Enable_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetMultipartFeatures_Implemented_Enable_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetStreamMultipartEnable_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetStreamMultipartEnable_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetCcpSwitchoverKey_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetCcpSwitchoverKey_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetDeviceStreamProtocol_Reg(void* pBuffer, size_t* piSize) override;
    GC_ERROR SetDeviceStreamProtocol_Reg(const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetXmlFile(void* pBuffer, size_t* piSize) override;

    // The read and write dispatch of the scheme over this map.
    GC_ERROR ReadRegister(uint64_t iAddress, void* pBuffer, size_t* piSize) const;
    // const covers only this object's direct members; a successful write still changes the
    // selector or the device.
    GC_ERROR WriteRegister(uint64_t iAddress, const void* pBuffer, size_t* piSize) const;

    Device* GetDevice() const { return m_device; }
    const RegisterMap& Map() const { return map_; }
    // An atomic load, so it needs no lock, but the selector may change right after it returns.
    int64_t StreamSelector() const { return m_streamSelector.load(); }

private:
    // The command is a plain int32_t, so it can carry both the standard DEVICE_INFO values and the
    // producer's own from 1001 up. GetInfo is virtual, so a DeviceGev answers with its override.
    GC_ERROR Answer(int32_t command, void* pBuffer, size_t* piSize);
    // SetInfo takes its size by value, whereas port writes pass a pointer; const here keeps the
    // caller's count from being altered.
    GC_ERROR Forward(int32_t command, INFO_DATATYPE type, const void* pBuffer, const size_t* piSize);

    Device* m_device;
    // Starts at 0, the first stream, so the stream ID registers have a selection before any write.
    std::atomic<int64_t> m_streamSelector{0};
    InfoUtility m_info;
    // Declared last, so it is built after the members above and destroyed before them.
    RegisterMap map_;
};

}  // namespace GenTL
