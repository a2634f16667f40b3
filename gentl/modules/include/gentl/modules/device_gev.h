#pragma once
// GenTL::DeviceGev: the device module of one opened GigE Vision camera.
//
// Open (access flag, own handle), in this order: make the streams (one slot per
// transport, the classes chosen by whether the packet filter driver serves the
// host adapter) and the message channel through the module factory; for control
// (3) or exclusive (4) access take the control channel privilege (CCP 0x0A00),
// start the heartbeat and mark the channel connected; read the tick frequency;
// enable pending acknowledges when the camera offers them; restore the camera's
// persisted settings; adopt its pending timeout (0 or unreadable: 200 ms); choose
// the default stream protocol (0x0960, kept per device). A failing step undoes
// what came before it (see device_gev.cpp) and returns its code; the caller then
// deletes the object without calling Close.
//
// CCP values written: control without a switchover key 0x2 (exclusive and
// switchover enable cleared, so nobody takes over with key 0); control with key k
// (k << 16) | 0x6; exclusive: the value read | 0x3.
//
// Close: deletes the streams and the message channel, stops the heartbeat,
// releases the privilege (read-write only), frees the remote port, closes the
// control channel and takes the device out of the registry; it never stops early.
//
// Threads: Open, Close and the destructor run on the consumer's thread and take no
// lock; the heartbeat thread borrows the control channel and the device handle and
// is interrupted and joined before either is released (also by the destructor).
// Ownership: the control channel and the parent interface handle are borrowed; the
// device handle is released by Close through the control channel; streams, message
// channel, remote port and its handle are owned.

#include <cstdint>
#include <string>

#include <boost/thread/thread.hpp>

#include "gentl/modules/device.h"

namespace GenTL {

class IHALGev;
class DeviceHandle;
class RemoteDeviceGev;
struct GenTLHandle;

// The bootstrap registers the device module uses.
namespace DeviceRegisters {
inline constexpr uint32_t kDeviceMode = 0x0004;
inline constexpr uint32_t kFirstUrl = 0x0200;
inline constexpr uint32_t kSecondUrl = 0x0400;
// Each URL register holds 512 bytes (0x0200-0x03FF, 0x0400-0x05FF).
inline constexpr uint32_t kUrlBytes = 512;
inline constexpr uint32_t kGvcpCapability = 0x0934;
inline constexpr uint32_t kHeartbeatTimeout = 0x0938;
inline constexpr uint32_t kTickFrequencyHigh = 0x093C;
inline constexpr uint32_t kTickFrequencyLow = 0x0940;
inline constexpr uint32_t kGvcpConfiguration = 0x0954;
inline constexpr uint32_t kPendingTimeout = 0x0958;
inline constexpr uint32_t kSwitchoverKey = 0x095C;
inline constexpr uint32_t kGvspCapability = 0x092C;
inline constexpr uint32_t kGvspConfiguration = 0x0960;
inline constexpr uint32_t kManifestTable = 0x9000;
inline constexpr uint32_t kCcp = 0x0A00;
inline constexpr uint32_t kScps0 = 0x0D04;
}  // namespace DeviceRegisters

inline constexpr uint32_t kGvcpCapabilityPendingAck = 0x20;
inline constexpr uint32_t kGvcpConfigPendingAckEnable = 0x2;
inline constexpr uint32_t kGvspConfigGvrsp = 0x04000000;
inline constexpr uint32_t kGvspConfigGvsp = 0x08000000;
inline constexpr uint32_t kDefaultPendingTimeoutMs = 200;
inline constexpr uint32_t kDefaultHeartbeatTimeoutMs = 3000;  // GigE Vision's default
inline constexpr uint32_t kRemoteEventBuffers = 100;
inline constexpr size_t kRemoteEventBufferSize = 576;

enum DeviceStreamProtocol : int32_t {
    kProtocolAutomatic = 0,
    kProtocolGvsp = 1,
    kProtocolGvrsp = 2,
    kProtocolLegacy = 3
};

// The device module's own DEVICE_INFO commands.
enum DeviceInfoCustom : int32_t {
    DEVICE_INFO_ENDIANNESS_MECHANISM = 1001,   // INT64
    DEVICE_INFO_IP_ADDRESS = 1002,             // INT64
    DEVICE_INFO_SUBNET_MASK = 1003,            // UINT32
    DEVICE_INFO_MAC_ADDRESS = 1004,            // UINT64
    DEVICE_INFO_DEFAULT_GATEWAY = 1005,        // UINT32
    DEVICE_INFO_IP_CONFIG_DHCP = 1006,         // BOOL8
    DEVICE_INFO_IP_CONFIG_PERSISTENT = 1007,   // BOOL8
    DEVICE_INFO_IP_CONFIG_LLA = 1008,          // BOOL8
    DEVICE_INFO_CONNECTED = 1009,              // BOOL8
    DEVICE_INFO_MULTIPART_ENABLE = 1010,       // BOOL8
    DEVICE_INFO_GROUP_BOOTSTRAP_MAJOR = 1011,  // UINT64
    DEVICE_INFO_GROUP_BOOTSTRAP_MINOR = 1012,  // UINT64
    DEVICE_INFO_GROUP_ENABLE = 1013,           // BOOL8
    DEVICE_INFO_GROUP_SERIAL = 1014,           // STRING
    DEVICE_INFO_GROUP_MODEL = 1015,            // STRING
    DEVICE_INFO_GROUP_MEMBER_COUNT = 1016,     // UINT64
    DEVICE_INFO_GVRSP_STREAMABLE = 1017,       // BOOL8
    DEVICE_INFO_MULTIPART_IMPLEMENTED = 1018,  // BOOL8
};

class DeviceGev : public Device {
public:
    // Never fails: texts the control channel cannot give are replaced by defaults.
    DeviceGev(IHALGev* hal, const std::string& interfaceId, IF_HANDLE hParentIF, DeviceHandle* hDevice);
    ~DeviceGev() override;

    // The device module's own port: the TL-device register map and its document.
    // A write of the stream selector (0x1800) that the map accepts is persisted under
    // the camera's serial number (the bytes given, zero-extended); a refused one is not.
    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    GC_ERROR Open(DEVICE_ACCESS_FLAGS iOpenFlags, DEV_HANDLE hDevice) override;
    GC_ERROR Close() override;
    GC_ERROR GetPort(PORT_HANDLE* phRemoteDevice) override;
    GC_ERROR GetParentIF(IF_HANDLE* pHParentIF) override;
    // The producer's own commands 1001 .. 1018 (DeviceInfoCustom), then the base's.
    GC_ERROR GetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    // 5 access status (1 take control, 2 give it up, other values: status 0, no
    // write), 1001 endianness mechanism, 1010 and 1018 the multipart flags; the
    // remote port follows the mechanism and the status. A refused CCP write keeps
    // the new status and the registry entry (the device stays open) and returns
    // the write's code.
    GC_ERROR SetInfo(DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE iType, const void* pBuffer, size_t iSize) override;

    // Streams: IDs are the decimal index texts; an ID is accepted when it begins
    // with a digit and its leading digits name a stream ("1x" is stream 1).
    GC_ERROR GetNumDataStreams(uint32_t* piNumDataStreams) override;
    GC_ERROR GetDataStreamID(uint32_t iIndex, char* sDataStreamID, size_t* piSize) override;
    GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream) override;
    GC_ERROR OpenDataStream(const char* sDataStreamID, DS_HANDLE* phDataStream, IHALGvsp* receiver) override;
    // EVENT_REMOTE_DEVICE only: opens message channel 0 with 100 buffers of 576
    // bytes and starts it listening; UnregisterEvent stops it, revokes every buffer
    // and closes it.
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR SendActionCommand(uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask, uint64_t actionTime) override;

    // Keeps the 16-bit key at key (little-endian) and, while this host holds
    // control, writes it to 0x095C.
    virtual GC_ERROR SetCcpSwitchoverKey(const void* key);
    // Whether GVRSP can be used: the interface's host adapter has an RDMA provider
    // and the camera offers GVRSP (both always asked).
    virtual GC_ERROR IsGvrspStreamable(bool& streamable);
    // 0 automatic, 1 GVSP, 2 GVRSP (1 when the connection cannot carry it; *value is
    // rewritten), 3 legacy (no register touched); other values write the kept
    // configuration unchanged. -1004 "stream channel is in use" while a stream
    // grabs. The camera's 0x092C and 0x0960 are read once per device and kept.
    virtual GC_ERROR SetStreamProtocol(int32_t* value);
    uint32_t StreamProtocol() const { return m_streamProtocol; }
    uint16_t CcpSwitchoverKey() const { return m_ccpSwitchoverKey; }

    // Sets the GVRSP or the GVSP selection bit of 0x0960 (the other cleared, the
    // remaining bits kept) and writes it; the register is read once per device and
    // kept in *config. Failures are logged only.
    static void ConfigureDefaultStream(IHALGev* hal, DeviceHandle* device, bool gvrspStreamable, uint32_t* config);

    // For tests and the device's other operations.
    bool HeartbeatRunning() const { return m_heartbeatRunning; }
    uint32_t GvcpCapability() const { return m_gvcpCapability; }
    uint32_t DefaultStreamConfig() const { return m_defaultStreamConfig; }
    const std::string& InterfaceId() const { return m_interfaceId; }
    size_t NumStreams() const { return m_streams.size(); }
    size_t NumMessageChannels() const { return m_messageChannels.size(); }
    IDataStream* Stream(size_t index) const { return index < m_streams.size() ? m_streams[index] : nullptr; }
    IMessageChannel* MessageChannel() const { return m_messageChannels.empty() ? nullptr : m_messageChannels[0]; }

protected:
    // Undo of a failed Open after the streams and the message channel exist.
    void UndoOpen();
    void StopHeartbeat();

    IHALGev* m_hal;
    IF_HANDLE m_hParentIF;
    DeviceHandle* m_hDevice;
    // The GenTL handle Open was given: the one the interface registered the device
    // under, whatever ID the camera's own serial number reads.
    DEV_HANDLE m_hOwnHandle = nullptr;
    RemoteDeviceGev* m_remoteDevice = nullptr;
    GenTLHandle* m_hRemoteDevice = nullptr;
    bool m_heartbeatRunning = false;
    boost::thread m_heartbeatThread;
    std::string m_interfaceId;
    uint32_t m_gvcpCapability = 0;
    int64_t m_endiannessMechanism = 0;
    bool8_t m_multipartEnable = 0;
    bool8_t m_multipartFeaturesImplemented = 0;
    uint16_t m_ccpSwitchoverKey = 0;
    bool m_gvrspStreamable = false;
    uint32_t m_streamProtocol = 0;
    // This camera's 0x0960 as last read or written by Open; 0 until read.
    uint32_t m_defaultStreamConfig = 0;
    // The camera's 0x092C and 0x0960 as SetStreamProtocol keeps them; 0 until read.
    uint32_t m_keptGvspCapability = 0;
    uint32_t m_keptStreamConfig = 0;
};

// Module lists of a device: deletes the modules last to first; 0.
template <typename Module>
GC_ERROR DestroyModules(std::vector<Module*>& modules) {
    while (!modules.empty()) {
        Module* last = modules.back();
        modules.pop_back();
        delete last;
    }
    return GC_ERR_SUCCESS;
}

// True at the first stream that answers STREAM_INFO_IS_GRABBING with true; streams
// whose query fails are passed over.
bool AnyStreamGrabbing(const std::vector<IDataStream*>& streams);

// MC_INFO_NUM_ANNOUNCED of the channel; 0 (and a log line) when the query fails.
uint64_t GetMessageChannelNumAnnounced(IMessageChannel* channel);

}  // namespace GenTL
