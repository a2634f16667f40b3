#pragma once
// tavric::testing::FakeProducer: a scripted producer behind a Pellix::ProducerApi
// table, for the SDK's tests. It follows the producer's C interface rules: every
// handle is checked (library initialised, not null, one of its records, of the
// kind the function needs) with the producer's texts; text answers follow the size
// rule; errors are stored per thread in GenTL::ErrorCache and read back through
// GCGetLastError as the producer's "Error Stack:" text; a second GCInitLib or
// TLOpen gives -1004.
//
// Scripted: interfaces with their devices (ID, discovery information, connection
// flag, control refused), each interface's ForceIP answer and unicast targets, the
// module descriptions and URLs (per interface too) of the system, interface, device and
// data-stream modules and of the camera (served at F0F00000 in their register
// spaces, beside a byte memory each; URL counts and URL information scripted),
// a stream count per device with refusable opens, action commands, failures of any function, hooks run at the start of a call, and a
// log of every call. A device's remote-device port reaches a GenTL::IHALGev device
// when one is attached (a real camera or the emulator), else its own byte memory.
//
// Data streams keep buffers as the producer does: announced, queued, delivered by
// the test through the new-buffer event's 16-byte record, flushed, revoked, with
// the acquisition's start checks, DSGetInfo 3, 7 and 9, the resend parameters, and
// the live "StreamAnnouncedBufferCount" and "StreamIsGrabbing" of the stream's
// description. A device's remote-device event hands out messages the test pushes.
// A data stream's trigger event (EVENT_NEW_EVS_TRIGGER) follows the producer's
// registration rules and texts and hands out the records the test pushes.
// Scripted buffers (from a device's stream, or a stream made alone with
// OpenDataStream) answer buffer information and queue requests, and the leader
// waits come from one pending-leader flag.
//
// Functions the fake does not script log their call and answer -1003.
// Ownership and threads: construct one per test; it installs its table as the
// active one and restores the previous on destruction. Calls may come from any
// thread; one mutex guards the script.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gentl/api/gentl.h"
#include "sdk/foundation/ProducerApi.h"
#include "tests/sdk/support/fake_stream_engine.h"

namespace GenTL {
class IHALGev;
class DeviceHandle;
}  // namespace GenTL

namespace tavric::testing {

class FakeProducer {
public:
    enum class Kind { System, Interface, Device, RemoteDevice, DataStream, Event, Buffer };

    // What a module serves: its description at F0F00000, its URL (empty: the
    // producer's local URL for the description) and a byte memory elsewhere.
    struct ModuleScript {
        std::string xml;
        std::string url;
        std::map<uint64_t, uint8_t> memory;
        std::set<uint64_t> readOnly;  // addresses whose writes give -1005
        // The port's URL descriptions: GCGetNumPortURLs answers urlCount (or fails
        // with urlCountResult); GCGetPortURLInfo answers index i with urls[i] (the
        // module's URL when missing) and versions[i] (schema major, minor, file
        // major, minor, subminor; zeros when missing), and refuses refusedUrlInfo
        // (-1: none) with -1003.
        uint32_t urlCount = 1;
        GenTL::GC_ERROR urlCountResult = GenTL::GC_ERR_SUCCESS;
        std::vector<std::string> urls;
        std::vector<std::vector<int32_t>> versions;
        int32_t refusedUrlInfo = -1;
        GenTL::GC_ERROR readResult = GenTL::GC_ERR_SUCCESS;  // every GCReadPort of the module fails with it
    };
    struct DeviceScript {
        std::string id;
        std::string model, vendor, serial, userName, version;
        uint32_t ip = 0, mask = 0, gateway = 0;
        uint64_t mac = 0;
        bool dhcp = false, persistentIp = false, lla = false;
        bool connected = true;
        uint64_t groupMajor = 0, groupMinor = 0, groupMembers = 0;
        bool groupEnable = false;
        std::string groupSerial, groupName;
        std::set<int32_t> answerAsInteger;  // text commands answered with INFO_DATATYPE_INT64
        bool controlRefused = false;        // another host controls it: IFOpenDevice with control gives -1005
        bool gvrspStreamable = false;       // DevGetInfo 1017
        bool messageChannel = true;         // without one the remote-device event gives -1014
        // DSGetInfo 9 answers true and 7 this size when it is not 0.
        uint64_t streamPayloadSize = 0;
        uint32_t streams = 4;  // data streams "0" to "streams - 1"
        // DevOpenDataStream of these IDs fails with the code and text.
        std::map<std::string, std::pair<GenTL::GC_ERROR, std::string>> streamOpenFailures;
    };
    struct InterfaceScript {
        std::string id;
        uint64_t mac = 0;
        uint32_t ip = 0, mask = 0;
        std::vector<DeviceScript> devices;  // listed after IFUpdateDeviceList
        // The interface's own description and URL (InterfaceModule); null: the
        // shared one of Kind::Interface.
        std::shared_ptr<ModuleScript> description;
        // What GenTL::IFForceIp answers once its arguments passed the zero checks.
        GenTL::GC_ERROR forceIpResult = GenTL::GC_ERR_SUCCESS;
        std::string forceIpText;
    };
    struct ActionCall {
        uint32_t deviceKey = 0, groupKey = 0, groupMask = 0;
        uint64_t actionTime = 0;
    };
    struct PortRead {
        Kind kind;
        uint64_t address = 0;
        size_t size = 0;
    };
    // A GCWritePort, with its place in Calls().
    struct PortWrite {
        Kind kind;
        uint64_t address = 0;
        size_t size = 0;
        size_t call = 0;
    };
    struct ForceIpCall {
        std::string interfaceId;
        uint64_t mac = 0;
        uint32_t ip = 0, mask = 0, gateway = 0;
        std::thread::id thread;
    };

    // A buffer that every data stream of the fake answers for. DSGetBufferInfo
    // answers a command in info with its value (commands 7, 17, 29, 30 as one byte,
    // 26 as four, the rest as eight; BUFFER_INFO_BASE is the data address); another
    // command from 0 to 30 gives -1014, any other -1017. DSQueueBuffer queues a
    // buffer that is not queued and refuses one that is with -1013.
    struct BufferScript {
        std::map<GenTL::BUFFER_INFO_CMD, uint64_t> info;
        bool queued = false;
    };

    FakeProducer();
    ~FakeProducer();
    FakeProducer(const FakeProducer&) = delete;
    FakeProducer& operator=(const FakeProducer&) = delete;

    const Pellix::ProducerApi& Api() const;

    // Script (call before the SDK looks; references stay valid while the fake lives).
    InterfaceScript& AddInterface(const std::string& id, uint64_t mac, uint32_t ip, uint32_t mask);
    DeviceScript& AddDevice(const std::string& interfaceId, const std::string& deviceId);
    // The device leaves the interface's list (as when it stops answering).
    void RemoveDevice(const std::string& interfaceId, const std::string& deviceId);
    ModuleScript& Module(Kind kind);  // shared by every module of that kind
    // The interface's own description from now on, starting as a copy of the shared
    // one (its addresses still come from the interface's script).
    ModuleScript& InterfaceModule(const std::string& interfaceId);
    // The data stream with this ID (on every device) serves its own description
    // from now on, starting as a copy of the shared one.
    ModuleScript& StreamModule(const std::string& streamId);
    // The producer's interface list from now on, in this order: known IDs keep
    // their scripts, new ones get empty ones. TLUpdateInterfaceList reports a
    // change when the list differs from the one it reported before.
    void SetInterfaces(const std::vector<std::string>& ids);
    // The next `times` calls of function fail with code and text (stored as the
    // producer stores errors), after the handle checks.
    void Fail(const std::string& function, GenTL::GC_ERROR code, const std::string& text, int times = 1);
    // Runs at the start of every call of function (without the fake's lock).
    void SetHook(const std::string& function, std::function<void()> hook);
    void SetConnected(const std::string& deviceId, bool connected);
    // IFUpdateDeviceList on the interface with this ID fails with code and text,
    // every time (an empty text: succeeds again).
    void FailDiscovery(const std::string& interfaceId, GenTL::GC_ERROR code, const std::string& text);
    // Runs on the discovering thread inside IFUpdateDeviceList, after the handle
    // checks, with the interface's ID (without the fake's lock).
    void SetDiscoveryHook(std::function<void(const std::string& interfaceId)> hook);
    // The timeout of the last TLUpdateInterfaceList.
    uint64_t LastInterfaceListTimeout() const;
    // Remote-device ports of opened devices reach this device.
    void AttachRemoteDevice(GenTL::IHALGev* hal, GenTL::DeviceHandle* device);

    // Every GenTL::IFForceIp call, in the order the calls entered.
    std::vector<ForceIpCall> ForceIpCalls() const;
    // The access flags of every IFOpenDevice, in order.
    std::vector<GenTL::DEVICE_ACCESS_FLAGS> OpenFlags() const;
    // Every address GenTL::IFAddUnicastDiscoveryDevice received, as received
    // (network byte order), with the interface's ID. The targets themselves are
    // kept per open interface, in host order, each once, in the order added;
    // removing 0xFFFFFFFF empties the interface's set.
    std::vector<std::pair<std::string, uint32_t>> UnicastAdds() const;
    // Every GenTL::DevSendActionCommand call, and every GCReadPort with its module
    // kind, address and size.
    std::vector<ActionCall> ActionCalls() const;
    std::vector<PortRead> PortReads() const;
    std::vector<PortWrite> PortWrites() const;
    // The ID of every DevOpenDataStream, in order.
    std::vector<std::string> StreamOpens() const;
    // (These seven are cleared with the calls.)
    // Buffers: handles live until the fake goes.
    GenTL::BUFFER_HANDLE AddBuffer(const BufferScript& script);
    void SetBufferInfo(GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD command, uint64_t value);
    bool IsQueued(GenTL::BUFFER_HANDLE buffer) const;
    // The buffer is the consumer's again, as after a delivery.
    void Deliver(GenTL::BUFFER_HANDLE buffer);
    // A data-stream handle of no device (the library must be initialised to use it).
    GenTL::DS_HANDLE OpenDataStream();
    // A leader arrives: one pending wait returns at once (or the waiting one wakes).
    void SignalLeader();
    uint64_t LastLeaderTimeout() const;
    // The function and the stream ID of every DSQueueBuffer, DSWaitForNextLeader and
    // DSResetWaitForNextLeader whose stream handle passed the checks, in order
    // (cleared with the calls).
    std::vector<std::pair<std::string, std::string>> StreamCalls() const;

    // Data streams of opened devices keep buffers as the producer does (see
    // FakeStreamEngine): what one holds now, by stream ID.
    struct StreamView {
        bool open = false;
        int64_t announced = 0;
        bool grabbing = false, newBufferRegistered = false, triggerRegistered = false;
        uint64_t starts = 0, lastStartImages = 0;  // acquisition starts; images asked by the last
        std::vector<size_t> sizes;
        std::vector<FakeStreamEngine::BufferState> states;
        std::vector<GenTL::BUFFER_HANDLE> announcedLog, revokedLog;
        ResendParams resend;
    };
    StreamView Stream(const std::string& streamId) const;
    // The oldest queued buffer of the grabbing stream is filled and delivered (its
    // new-buffer event fires); false when there is none. Its DSGetBufferInfo then
    // answers info's values, else BASE, SIZE, SIZE_FILLED and DATA_SIZE from its
    // memory and the bytes, PAYLOADTYPE 1 (see FakeStreamEngine::Info).
    bool DeliverBuffer(const std::string& streamId, const std::vector<uint8_t>& bytes,
                       const std::map<GenTL::BUFFER_INFO_CMD, uint64_t>& info = {});
    std::vector<uint8_t> BufferBytes(const std::string& streamId, GenTL::BUFFER_HANDLE buffer) const;
    // The trigger event (EVENT_NEW_EVS_TRIGGER) of a device's stream: a 24-byte
    // record for its EventGetData, kept until fetched (also across registrations);
    // a kill ends one wait, or the next read, with -1012. False without the stream.
    bool PushTrigger(const std::string& streamId, const std::array<uint8_t, 24>& record);
    bool KillTrigger(const std::string& streamId);
    // A camera message for the device's remote-device event, kept until fetched or
    // until the event is unregistered.
    // length (when below the packet's size) is the byte count EventGetData reports;
    // the bytes past it are still copied, as stale bytes of an earlier message.
    void PushEvent(const std::string& deviceId, const std::vector<uint8_t>& packet, size_t length = SIZE_MAX);

    std::vector<std::string> Calls() const;
    // The command numbers of every DSGetBufferInfo call, in order (cleared with
    // the calls).
    std::vector<int32_t> BufferInfoCommands() const;
    // The command numbers of every IFGetInfo and IFGetDeviceInfo call, in order
    // (cleared with the calls).
    std::vector<int32_t> InfoCommands() const;
    void ClearCalls();
    // Handles still live (opened modules and ports), for leak checks.
    size_t LiveHandles() const;
    bool IsInitialized() const;

    // The producer's local URL for a description of length bytes.
    static std::string LocalUrl(const char* kindWord, size_t length);

    struct State;

private:
    std::unique_ptr<State> state_;
    const Pellix::ProducerApi* previous_ = nullptr;
};

}  // namespace tavric::testing
