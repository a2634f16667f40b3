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
// flag), the module descriptions and URLs of the system, interface, device and
// data-stream modules (served at F0F00000 in their register spaces, beside a byte
// memory each), failures of any function, hooks run at the start of a call, and a
// log of every call. A device's remote-device port reaches a GenTL::IHALGev device
// when one is attached (a real camera or the emulator), else its own byte memory.
//
// Data streams (opened from a device, or made alone with OpenDataStream) answer
// buffer information and queue requests for scripted buffers, and the leader
// waits from one pending-leader flag.
//
// Functions the fake does not script log their call and answer -1003.
// Ownership and threads: construct one per test; it installs its table as the
// active one and restores the previous on destruction. Calls may come from any
// thread; one mutex guards the script.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"
#include "sdk/foundation/ProducerApi.h"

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
    };
    struct InterfaceScript {
        std::string id;
        uint64_t mac = 0;
        uint32_t ip = 0, mask = 0;
        std::vector<DeviceScript> devices;  // listed after IFUpdateDeviceList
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
