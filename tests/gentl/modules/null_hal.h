/*
 * Supplies a do-nothing implementation of the GenTL::IHALGev control channel, from which a test
 * derives a fake and overrides just the operations it needs. No method here looks at its
 * arguments, writes to an output or calls another method, and the class has no fields, so the
 * answers never depend on call order. Status methods report GC_ERR_NOT_IMPLEMENTED, while the
 * three yes/no queries answer false. A scripted fake therefore has to supply both the return code
 * and the output values, and keep any state that links one call to the next.
 */
#pragma once
// A control channel that refuses everything (-1003, false): the base of the fakes
// the module tests script. Every operation can be overridden one by one.

#include <cstdint>
#include <string>
#include <vector>

#include "gentl/gvcp/ihal_gev.h"

namespace tavric::testing {

using namespace GenTL;

// Every method is marked override, so a signature that changes in IHALGev stops the build here
// instead of leaving a stray method behind. A pure virtual added to the interface needs a body
// here too, or NullHal and fakes that lack one become abstract. Parameter names stay in comments
// because the bodies use none of them, which avoids unused-parameter warnings.
class NullHal : public GenTL::IHALGev {
public:
    // The list is neither filled nor cleared: a vector that held two ids before the call still
    // holds two after it.
    GC_ERROR GetInterfaces(std::vector<std::string>& /*ids*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    // The handle pointer is left unwritten, so a caller that did not set it to null beforehand
    // must not use it after this refusal.
    GC_ERROR OpenInterface(const std::string& /*id*/, AdapterHandle** /*handle*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Overriding OpenInterface does not change this answer. A fake that hands out handles should
    // override the close as well if the code under test checks its result.
    GC_ERROR CloseInterface(AdapterHandle* /*handle*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    // Returns at once whatever timeoutMs says, so a test of the failure path does not wait for
    // discovery.
    GC_ERROR GetDevices(AdapterHandle* /*handle*/, DiscoveredDevices& /*devices*/, uint64_t /*timeoutMs*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR OpenDevice(AdapterHandle* /*handle*/, const std::string& /*id*/, DeviceHandle** /*device*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // The timeout is dropped, not stored; a fake that wants to check it must record it in its own
    // override.
    GC_ERROR SetDeviceTimeout(DeviceHandle* /*device*/, uint32_t /*timeoutMs*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR CloseDevice(DeviceHandle* /*device*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    // The value is not zeroed on refusal. A caller that starts with 7 in its variable and ignores
    // the return code goes on with 7.
    GC_ERROR ReadReg(DeviceHandle* /*device*/, uint32_t /*address*/, uint32_t* /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Nothing is remembered, so a fake that needs a written register to read back must override
    // this together with ReadReg and share a store between them.
    GC_ERROR WriteReg(DeviceHandle* /*device*/, uint32_t /*address*/, uint32_t /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Does not fall back on ReadReg: a fake that scripts only single reads still refuses blocks,
    // even with a count of zero.
    GC_ERROR ReadRegBlock(DeviceHandle* /*device*/, uint32_t /*firstAddress*/, uint32_t* /*values*/,
                          uint64_t /*count*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR WriteRegBlock(DeviceHandle* /*device*/, uint32_t /*firstAddress*/, const uint32_t* /*values*/,
                           uint64_t /*count*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Independent of the register calls as well. A fake that models one address space has to route
    // ReadReg, ReadRegBlock and ReadMem to the same data itself.
    GC_ERROR ReadMem(DeviceHandle* /*device*/, uint32_t /*address*/, void* /*buffer*/, uint64_t /*size*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR WriteMem(DeviceHandle* /*device*/, uint32_t /*address*/, const void* /*data*/,
                      uint64_t /*size*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // This query comes in two overloads, by adapter and id or by open device, and each is
    // overridden separately. Declaring one of them in a derived class hides the other for calls
    // made through the derived type; a using-declaration for NullHal::GetModelName brings it back.
    // Calls through an IHALGev reference still reach both. The same holds for the other overloaded
    // pairs below.
    GC_ERROR GetModelName(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetModelName(DeviceHandle* /*device*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetVendorName(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetVendorName(DeviceHandle* /*device*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetSerialNumber(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*serial*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetSerialNumber(DeviceHandle* /*device*/, std::string& /*serial*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetUserDefinedName(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetUserDefinedName(DeviceHandle* /*device*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDeviceVersion(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*version*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDeviceVersion(DeviceHandle* /*device*/, std::string& /*version*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetInterfaceId(AdapterHandle* /*handle*/, std::string& /*id*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Takes the common HandleBase instead of coming as a pair of overloads, so one override has to
    // answer for whichever kind of handle the caller passes.
    GC_ERROR GetMACAddress(HandleBase* /*handle*/, uint64_t& /*macKey*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetIPAddress(AdapterHandle* /*handle*/, uint64_t& /*address*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetSubnetMask(AdapterHandle* /*handle*/, uint64_t& /*mask*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevMACAddress(DeviceHandle* /*device*/, uint64_t& /*macKey*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevMACAddress(AdapterHandle* /*handle*/, const std::string& /*id*/, uint64_t& /*macKey*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIPAddress(DeviceHandle* /*device*/, uint64_t& /*address*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIPAddress(AdapterHandle* /*handle*/, const std::string& /*id*/, uint64_t& /*address*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevSubnetMask(DeviceHandle* /*device*/, uint64_t& /*mask*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevSubnetMask(AdapterHandle* /*handle*/, const std::string& /*id*/, uint64_t& /*mask*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevDefaultGateway(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                  uint64_t& /*gateway*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevDefaultGateway(DeviceHandle* /*device*/, uint64_t& /*gateway*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // The flag keeps its earlier value, so a caller that preset it to false can tell "off" from
    // "refused" only by the return code.
    GC_ERROR GetDevIpConfigDHCP(AdapterHandle* /*handle*/, const std::string& /*id*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIpConfigDHCP(DeviceHandle* /*device*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIpConfigPersistentIp(AdapterHandle* /*handle*/, const std::string& /*id*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIpConfigPersistentIp(DeviceHandle* /*device*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIpConfigLLA(AdapterHandle* /*handle*/, const std::string& /*id*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevIpConfigLLA(DeviceHandle* /*device*/, bool& /*on*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetPort(HandleBase* /*handle*/, uint16_t& /*port*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    GC_ERROR GetDevPort(HandleBase* /*handle*/, uint16_t& /*port*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    GC_ERROR GetTimestampTickFrequency(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                       uint64_t& /*hz*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // The MAC address arrives in two parts, 16 and 32 bits wide, unlike the getters above, which
    // deliver it in a single uint64_t. A fake that compares the two has to join the parts first.
    GC_ERROR ForceIP(AdapterHandle* /*handle*/, uint16_t /*macHigh*/, uint32_t /*macLow*/, uint32_t /*ip*/,
                     uint32_t /*mask*/, uint32_t /*gateway*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR SendPacketResend(DeviceHandle* /*device*/, uint64_t /*blockId*/, uint32_t /*firstPacketId*/,
                              uint32_t /*lastPacketId*/, bool /*extendedIds*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // The count is not kept, so GetMaxRetries below does not report it back; a fake that needs the
    // round trip overrides both.
    GC_ERROR SetMaxRetries(uint64_t /*count*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    GC_ERROR GetMaxRetries(uint64_t& /*count*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    // Refusal is not the same as "disconnected": the flag is left alone, and a fake for a lost
    // device must return success and set it to false.
    GC_ERROR IsConnected(DeviceHandle* /*device*/, bool& /*connected*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR IsConnected(AdapterHandle* /*handle*/, const std::string& /*id*/, bool& /*connected*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Has no effect on what either IsConnected overload answers.
    GC_ERROR SetConnected(DeviceHandle* /*device*/, bool /*connected*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR CloseSocket(DeviceHandle* /*device*/) override { return GenTL::GC_ERR_NOT_IMPLEMENTED; }
    GC_ERROR SendActionCommand(DeviceHandle* /*device*/, uint32_t /*deviceKey*/, uint32_t /*groupKey*/,
                               uint32_t /*groupMask*/, uint64_t /*scheduledTime*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR AddUnicastDiscoveryDevice(AdapterHandle* /*handle*/, uint32_t /*addressNbo*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR RemoveUnicastDiscoveryDevice(AdapterHandle* /*handle*/, uint32_t /*addressNbo*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // Neither the array nor the count is written, so the count still holds what the caller put in,
    // not zero. Adding a device through the call above does not change that.
    GC_ERROR GetUnicastDiscoveryDevices(AdapterHandle* /*handle*/, uint32_t* /*addresses*/,
                                        uint32_t* /*count*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // This query and the next two return a plain bool with no error code, so the caller sees an
    // ordinary "no" and cannot tell that nothing was asked. Code under test takes its path without
    // the feature unless a fake overrides them.
    bool IsRdmaEnabledOnInterface(AdapterHandle* /*handle*/) override { return false; }
    bool IsGvrspAvailableOnDevice(DeviceHandle* /*device*/) override { return false; }
    bool IsLwfActiveOnInterface(uint64_t /*adapterMacKey*/) override { return false; }
    // The group queries from here on are separate overrides too: scripting GetDevGroupEnable to
    // report true leaves the versions, serial, model name and member count refused.
    GC_ERROR GetDevGroupBootstrapVersionMajor(DeviceHandle* /*device*/, uint64_t& /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupBootstrapVersionMajor(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                              uint64_t& /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupBootstrapVersionMinor(DeviceHandle* /*device*/, uint64_t& /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupBootstrapVersionMinor(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                              uint64_t& /*value*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupEnable(DeviceHandle* /*device*/, bool& /*enabled*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupEnable(AdapterHandle* /*handle*/, const std::string& /*id*/, bool& /*enabled*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupSerial(DeviceHandle* /*device*/, std::string& /*serial*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupSerial(AdapterHandle* /*handle*/, const std::string& /*id*/, std::string& /*serial*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupModelName(DeviceHandle* /*device*/, std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupModelName(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                  std::string& /*name*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    GC_ERROR GetDevGroupMemberCount(DeviceHandle* /*device*/, uint64_t& /*count*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
    // The count stays as the caller set it, so a refusal does not read as a group of zero members.
    GC_ERROR GetDevGroupMemberCount(AdapterHandle* /*handle*/, const std::string& /*id*/,
                                    uint64_t& /*count*/) override {
        return GenTL::GC_ERR_NOT_IMPLEMENTED;
    }
};

}  // namespace tavric::testing
