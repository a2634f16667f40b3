#pragma once
// GenTL::IDevice: the device module interface behind every DEV_HANDLE; the Dev
// functions of the C interface reach a device only through it.
// GenTL::Device: its base implementation. It keeps what every device answers about
// itself and answers DEVICE_INFO_ID .. DEVICE_INFO_TIMESTAMP_FREQUENCY; GetPortInfo
// is the base module's. Every other operation records -1003 "only GEV devices are
// supported" under "GenTL::Device::<Op>" as a new error; GenTL::DeviceGev overrides
// them for GigE Vision cameras.
//
// ID, vendor, model, TL type and version live in the port-information record, so
// the port-info and the device-info answers agree.
//
// Ownership: the device owns the modules in m_streams and m_messageChannels (Close
// deletes them; the destructor frees only the lists) and its register map.
// Threads: the action-command values are atomic; the rest is set while the device
// is built or opened.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "gentl/modules/base_module.h"
#include "gentl/modules/device_reg.h"

namespace GenTL {

class IDataStream;
class IMessageChannel;
class IHALGvsp;

class IDevice : public IBaseModule {
public:
    virtual GC_ERROR Open(DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE hDevice) = 0;
    virtual GC_ERROR Close() = 0;
    virtual GC_ERROR GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
    virtual GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) = 0;
    virtual GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) = 0;
    virtual GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) = 0;
    virtual GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) = 0;
    virtual GC_ERROR GetParentIF(IF_HANDLE* pHParentIF) = 0;
    virtual GC_ERROR SetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) = 0;
    virtual GC_ERROR SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                       uint64_t actionTime) = 0;
};

class Device : public IDevice, public BaseModule {
public:
    Device();
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR Open(DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE hDevice) override;
    GC_ERROR Close() override;
    GC_ERROR GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) override;
    GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) override;
    GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) override;
    GC_ERROR GetParentIF(IF_HANDLE* pHParentIF) override;
    GC_ERROR SetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) override;
    GC_ERROR SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;
    // Opens the stream over a receiver that already exists (null: the stream makes
    // its own).
    virtual GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream, IHALGvsp* receiver);

    DeviceRegImpl& GetRegisterMap() { return m_registerMap; }

protected:
    std::vector<IDataStream*> m_streams;
    std::vector<IMessageChannel*> m_messageChannels;
    std::string m_displayName;
    int32_t m_accessStatus = DEVICE_ACCESS_STATUS_UNKNOWN;
    std::string m_userDefinedName;
    std::string m_serialNumber;
    uint64_t m_timestampFrequency = 0;  // ticks per second
    // Action-command values, written and read through the register map.
    std::atomic<uint32_t> m_actionDeviceKey{0};
    std::atomic<uint32_t> m_actionGroupKey{0};
    std::atomic<uint32_t> m_actionGroupMask{0};
    std::atomic<uint32_t> m_actionExtraValue{0};  // kept with the others, not sent
    std::atomic<uint64_t> m_actionExecuteTime{0};
    DeviceRegImpl m_registerMap;

    friend class DeviceRegImpl;  // keeps the action-command values
};

}  // namespace GenTL
