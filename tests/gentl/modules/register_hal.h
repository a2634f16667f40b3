#pragma once
// RegisterHal: a control channel over NullHal whose devices are byte-addressed
// memories, for the tests of everything above the control channel (device, remote
// port, stream-channel HALs, stream engines, message channel).
//
//   - Each device (NewDevice) has its own memory: registers are the big-endian 4
//     bytes at their address, as on a camera's wire, so ReadReg, ReadRegBlock and
//     ReadMem of one address agree; bytes never written read as 0.
//   - Register and memory transactions, SetDeviceTimeout, SetConnected and
//     CloseDevice are logged in order, each with its device, address, size or value
//     and the steady-clock time it was made. Refused ones are logged too, with
//     their code.
//   - Failures are scripted per operation and address: the next n calls (or every
//     call) fail with a code, storing a one-line error for the calling thread as
//     the real channel does; nothing is read or written then.
//   - The device texts (model, vendor, serial, user name, version) and the answers
//     of the link queries are set per device, each text with its own failure code.
//   - A handle NewDevice did not make (a stream test's own device handle, or none)
//     reaches one further camera of this fake, "the camera": the tests of the
//     stream-channel HALs and engines use it without making devices.
//   - The camera's reactions: onWrite runs after each successful WriteReg, onResend
//     after each PACKETRESEND command, which is recorded (Resends()).
//
// Threads: every operation locks one mutex; WaitFor blocks until the log satisfies
// a condition or the deadline passes, so a test can wait on a heartbeat thread. The
// hooks are set before the code under test runs and are called without the lock
// (they may call the fake).
// Ownership: the fake owns its device handles; CloseDevice marks a handle closed
// and keeps it, so a test can look at a device after its module closed it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_handles.h"
#include "null_hal.h"

namespace tavric::testing {

enum class HalOp {
    ReadReg,
    WriteReg,
    ReadRegBlock,
    WriteRegBlock,
    ReadMem,
    WriteMem,
    SetDeviceTimeout,
    SetConnected,
    CloseDevice,
    SendActionCommand,
};

inline const char* HalOpName(HalOp op) {
    switch (op) {
        case HalOp::ReadReg:
            return "ReadReg";
        case HalOp::WriteReg:
            return "WriteReg";
        case HalOp::ReadRegBlock:
            return "ReadRegBlock";
        case HalOp::WriteRegBlock:
            return "WriteRegBlock";
        case HalOp::ReadMem:
            return "ReadMem";
        case HalOp::WriteMem:
            return "WriteMem";
        case HalOp::SetDeviceTimeout:
            return "SetDeviceTimeout";
        case HalOp::SetConnected:
            return "SetConnected";
        case HalOp::CloseDevice:
            return "CloseDevice";
        case HalOp::SendActionCommand:
            return "SendActionCommand";
    }
    return "?";
}

// One register access as Writes() and Reads() list it.
struct RegisterOp {
    bool write = false;
    uint32_t address = 0;
    uint32_t value = 0;
    bool operator==(const RegisterOp&) const = default;
};

inline RegisterOp Wrote(uint32_t address, uint32_t value) { return {true, address, value}; }

// One PACKETRESEND command as a stream engine sent it.
struct ResendCall {
    uint64_t blockId = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    bool extendedIds = false;
    bool operator==(const ResendCall&) const = default;
};

struct HalTransaction {
    HalOp op;
    GenTL::DeviceHandle* device = nullptr;
    uint32_t address = 0;
    uint64_t size = 0;   // bytes (memory), registers (blocks), 4 (registers)
    uint64_t value = 0;  // WriteReg value, SetDeviceTimeout ms, SetConnected flag
    GenTL::GC_ERROR rc = 0;
    std::chrono::steady_clock::time_point at;
};

// Answers of one device apart from its memory.
struct FakeDeviceFacts {
    std::string model = "Fake Model";
    std::string vendor = "Fake Vendor";
    std::string serial = "FAKE0001";
    std::string userName = "bench";
    std::string version = "2.1.0";
    GenTL::GC_ERROR modelRc = 0, vendorRc = 0, serialRc = 0, userNameRc = 0, versionRc = 0;
    uint64_t hostMac = 0x0200000000AA;  // the MAC key of the device's host adapter
    GenTL::GC_ERROR hostMacRc = 0;
    bool gvrsp = false;
    // The by-device information queries (addresses host order, first octet high).
    uint64_t ip = 0xA9FE0A02, mask = 0xFFFF0000, mac = 0x025441560001, gateway = 0;
    bool dhcp = false, persistentIp = true, lla = true;
    uint64_t groupMajor = 1, groupMinor = 2, groupMembers = 3;
    bool groupEnable = true;
    std::string groupSerial = "GRP0001", groupModel = "Group Model";
    GenTL::GC_ERROR queryRc = 0;  // every one of them fails with it when set
};

class RegisterHal : public NullHal {
public:
    static constexpr int kAlways = -1;

    // A new open device with empty memory and default facts.
    GenTL::DeviceHandle* NewDevice(const std::string& id = "FAKE0001") {
        std::lock_guard<std::mutex> g(mutex_);
        auto handle = std::make_unique<GenTL::DeviceHandle>();
        handle->id = id;
        GenTL::DeviceHandle* d = handle.get();
        devices_[d].handle = std::move(handle);
        devices_[d].facts.serial = id;
        return d;
    }

    // Test-side access, bypassing scripted failures and the log.
    void SetReg(uint32_t address, uint32_t value) { SetReg(nullptr, address, value); }  // the camera's
    uint32_t Reg(uint32_t address) { return Reg(nullptr, address); }
    void SetReg(GenTL::DeviceHandle* d, uint32_t address, uint32_t value) {
        std::lock_guard<std::mutex> g(mutex_);
        PutRegLocked(State(d), address, value);
    }
    uint32_t Reg(GenTL::DeviceHandle* d, uint32_t address) {
        std::lock_guard<std::mutex> g(mutex_);
        return GetRegLocked(State(d), address);
    }
    void SetMem(GenTL::DeviceHandle* d, uint32_t address, const void* bytes, size_t size) {
        std::lock_guard<std::mutex> g(mutex_);
        auto& mem = State(d).memory;
        for (size_t i = 0; i < size; ++i)
            mem[address + static_cast<uint32_t>(i)] = static_cast<const uint8_t*>(bytes)[i];
    }
    void SetMem(GenTL::DeviceHandle* d, uint32_t address, const std::string& text) {
        SetMem(d, address, text.data(), text.size());
    }
    std::vector<uint8_t> Mem(GenTL::DeviceHandle* d, uint32_t address, size_t size) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<uint8_t> out(size);
        auto& mem = State(d).memory;
        for (size_t i = 0; i < size; ++i) {
            auto it = mem.find(address + static_cast<uint32_t>(i));
            out[i] = it == mem.end() ? 0 : it->second;
        }
        return out;
    }
    void SetFacts(GenTL::DeviceHandle* d, const FakeDeviceFacts& facts) {
        std::lock_guard<std::mutex> g(mutex_);
        State(d).facts = facts;
    }
    FakeDeviceFacts Facts(GenTL::DeviceHandle* d) {
        std::lock_guard<std::mutex> g(mutex_);
        return State(d).facts;
    }
    bool IsClosed(GenTL::DeviceHandle* d) {
        std::lock_guard<std::mutex> g(mutex_);
        return State(d).closed;
    }
    bool Connected(GenTL::DeviceHandle* d) {
        std::lock_guard<std::mutex> g(mutex_);
        return State(d).connected;
    }

    // The next `times` calls of op at address (any device) fail with rc; kAlways:
    // every call until cleared. rc 0 clears the script.
    void Fail(HalOp op, uint32_t address, GenTL::GC_ERROR rc, int times = 1) {
        std::lock_guard<std::mutex> g(mutex_);
        if (rc == 0)
            failures_.erase({op, address});
        else
            failures_[{op, address}] = {rc, times};
    }
    // The same for operations without an address (SetDeviceTimeout, SetConnected,
    // CloseDevice, SendActionCommand).
    void Fail(HalOp op, GenTL::GC_ERROR rc, int times = 1) { Fail(op, 0, rc, times); }
    // Every call of op at address fails with rc, until cleared.
    void FailAlways(HalOp op, uint32_t address, GenTL::GC_ERROR rc) { Fail(op, address, rc, kAlways); }
    // The camera's host-adapter MAC query fails with rc (0: it answers again).
    void FailHostMac(GenTL::GC_ERROR rc) {
        std::lock_guard<std::mutex> g(mutex_);
        camera_.facts.hostMacRc = rc;
    }
    // Drops every scripted failure of op.
    void ClearFailures(HalOp op) {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto it = failures_.begin(); it != failures_.end();)
            it = it->first.first == op ? failures_.erase(it) : std::next(it);
    }

    // Driver state of every host adapter.
    void SetLwfActive(bool active) {
        std::lock_guard<std::mutex> g(mutex_);
        lwfActive_ = active;
    }
    uint64_t LastLwfQuery() {
        std::lock_guard<std::mutex> g(mutex_);
        return lastLwfQuery_;
    }

    std::vector<HalTransaction> Log() {
        std::lock_guard<std::mutex> g(mutex_);
        return log_;
    }
    std::vector<HalTransaction> Log(GenTL::DeviceHandle* d) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<HalTransaction> out;
        for (const auto& t : log_)
            if (t.device == d) out.push_back(t);
        return out;
    }
    // The transactions of one kind (and, unless any, one address).
    std::vector<HalTransaction> Log(HalOp op, uint32_t address, bool anyAddress = false) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<HalTransaction> out;
        for (const auto& t : log_)
            if (t.op == op && (anyAddress || t.address == address)) out.push_back(t);
        return out;
    }
    // True when any transaction touched one of the addresses [first, last].
    bool Touched(uint32_t first, uint32_t last) {
        std::lock_guard<std::mutex> g(mutex_);
        for (const auto& t : log_)
            if (t.op <= HalOp::WriteMem && t.address >= first && t.address <= last) return true;
        return false;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> g(mutex_);
        log_.clear();
    }
    // The register writes (value) and reads of the log, refused ones too, in order.
    std::vector<RegisterOp> Writes() {
        std::vector<RegisterOp> out;
        for (const auto& t : Log(HalOp::WriteReg, 0, true))
            out.push_back(Wrote(t.address, static_cast<uint32_t>(t.value)));
        return out;
    }
    std::vector<uint32_t> Reads() {
        std::vector<uint32_t> out;
        for (const auto& t : Log(HalOp::ReadReg, 0, true)) out.push_back(t.address);
        return out;
    }

    // The camera's reaction to a register write that succeeded.
    std::function<void(uint32_t address, uint32_t value)> onWrite;
    // The camera's reaction to a PACKETRESEND command.
    std::function<void(const ResendCall&)> onResend;
    std::vector<ResendCall> Resends() {
        std::lock_guard<std::mutex> g(mutex_);
        return resends_;
    }
    // Waits until condition(log) holds; false at the deadline.
    bool WaitFor(const std::function<bool(const std::vector<HalTransaction>&)>& condition,
                 std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(mutex_);
        return changed_.wait_for(g, timeout, [&] { return condition(log_); });
    }

    // ---- the control channel ----
    GenTL::GC_ERROR ReadReg(GenTL::DeviceHandle* d, uint32_t address, uint32_t* value) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::ReadReg, d, address, 4, 0)) return rc;
        *value = GetRegLocked(State(d), address);
        return 0;
    }
    GenTL::GC_ERROR WriteReg(GenTL::DeviceHandle* d, uint32_t address, uint32_t value) override {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (auto rc = Begin(HalOp::WriteReg, d, address, 4, value)) return rc;
            PutRegLocked(State(d), address, value);
        }
        if (onWrite) onWrite(address, value);
        return 0;
    }
    // Any thread may send one (the engines' grab and timer threads).
    GenTL::GC_ERROR SendPacketResend(GenTL::DeviceHandle*, uint64_t blockId, uint32_t first, uint32_t last,
                                     bool extendedIds) override {
        const ResendCall call{blockId, first, last, extendedIds};
        {
            std::lock_guard<std::mutex> g(mutex_);
            resends_.push_back(call);
        }
        if (onResend) onResend(call);
        return 0;
    }
    GenTL::GC_ERROR ReadRegBlock(GenTL::DeviceHandle* d, uint32_t first, uint32_t* values, uint64_t count) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::ReadRegBlock, d, first, count, 0)) return rc;
        for (uint64_t i = 0; i < count; ++i) values[i] = GetRegLocked(State(d), first + static_cast<uint32_t>(4 * i));
        return 0;
    }
    // The values go out as they lie in memory.
    GenTL::GC_ERROR WriteRegBlock(GenTL::DeviceHandle* d, uint32_t first, const uint32_t* values,
                                  uint64_t count) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::WriteRegBlock, d, first, count, 0)) return rc;
        PutBytesLocked(State(d), first, values, 4 * count);
        return 0;
    }
    GenTL::GC_ERROR ReadMem(GenTL::DeviceHandle* d, uint32_t address, void* buffer, uint64_t size) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::ReadMem, d, address, size, 0)) return rc;
        auto& mem = State(d).memory;
        for (uint64_t i = 0; i < size; ++i) {
            auto it = mem.find(address + static_cast<uint32_t>(i));
            static_cast<uint8_t*>(buffer)[i] = it == mem.end() ? 0 : it->second;
        }
        return 0;
    }
    GenTL::GC_ERROR WriteMem(GenTL::DeviceHandle* d, uint32_t address, const void* data, uint64_t size) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::WriteMem, d, address, size, 0)) return rc;
        PutBytesLocked(State(d), address, data, size);
        return 0;
    }
    GenTL::GC_ERROR SetDeviceTimeout(GenTL::DeviceHandle* d, uint32_t timeoutMs) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::SetDeviceTimeout, d, 0, 0, timeoutMs)) return rc;
        State(d).timeoutMs = timeoutMs;
        return 0;
    }
    GenTL::GC_ERROR SetConnected(GenTL::DeviceHandle* d, bool connected) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::SetConnected, d, 0, 0, connected)) return rc;
        State(d).connected = connected;
        return 0;
    }
    GenTL::GC_ERROR CloseDevice(GenTL::DeviceHandle* d) override {
        std::lock_guard<std::mutex> g(mutex_);
        State(d).closed = true;  // the real channel frees the handle even when it reports a failure
        return Begin(HalOp::CloseDevice, d, 0, 0, 0);
    }
    GenTL::GC_ERROR SendActionCommand(GenTL::DeviceHandle* d, uint32_t deviceKey, uint32_t groupKey, uint32_t groupMask,
                                      uint64_t scheduledTime) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (auto rc = Begin(HalOp::SendActionCommand, d, 0, 0, scheduledTime)) return rc;
        actions_.push_back({deviceKey, groupKey, groupMask, scheduledTime});
        return 0;
    }
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>> Actions() {
        std::lock_guard<std::mutex> g(mutex_);
        return actions_;
    }
    uint32_t DeviceTimeout(GenTL::DeviceHandle* d) {
        std::lock_guard<std::mutex> g(mutex_);
        return State(d).timeoutMs;
    }

    GenTL::GC_ERROR GetModelName(GenTL::DeviceHandle* d, std::string& name) override {
        return Text(d, &FakeDeviceFacts::model, &FakeDeviceFacts::modelRc, "GetModelName", name);
    }
    GenTL::GC_ERROR GetVendorName(GenTL::DeviceHandle* d, std::string& name) override {
        return Text(d, &FakeDeviceFacts::vendor, &FakeDeviceFacts::vendorRc, "GetVendorName", name);
    }
    GenTL::GC_ERROR GetSerialNumber(GenTL::DeviceHandle* d, std::string& serial) override {
        return Text(d, &FakeDeviceFacts::serial, &FakeDeviceFacts::serialRc, "GetSerialNumber", serial);
    }
    GenTL::GC_ERROR GetUserDefinedName(GenTL::DeviceHandle* d, std::string& name) override {
        return Text(d, &FakeDeviceFacts::userName, &FakeDeviceFacts::userNameRc, "GetUserDefinedName", name);
    }
    GenTL::GC_ERROR GetDeviceVersion(GenTL::DeviceHandle* d, std::string& version) override {
        return Text(d, &FakeDeviceFacts::version, &FakeDeviceFacts::versionRc, "GetDeviceVersion", version);
    }
    GenTL::GC_ERROR GetMACAddress(GenTL::HandleBase* handle, uint64_t& macKey) override {
        std::lock_guard<std::mutex> g(mutex_);
        const FakeDeviceFacts& f = State(static_cast<GenTL::DeviceHandle*>(handle)).facts;
        if (f.hostMacRc) return Raise(f.hostMacRc, "GetMACAddress");
        macKey = f.hostMac;
        return 0;
    }
    bool IsLwfActiveOnInterface(uint64_t adapterMacKey) override {
        std::lock_guard<std::mutex> g(mutex_);
        lastLwfQuery_ = adapterMacKey;
        return adapterMacKey != 0 && lwfActive_;
    }
    bool IsGvrspAvailableOnDevice(GenTL::DeviceHandle* d) override {
        std::lock_guard<std::mutex> g(mutex_);
        ++gvrspQueries_;
        return State(d).facts.gvrsp;
    }
    bool IsRdmaEnabledOnInterface(GenTL::AdapterHandle*) override {
        std::lock_guard<std::mutex> g(mutex_);
        ++rdmaQueries_;
        return rdma_;
    }
    // RDMA provider on every host adapter.
    void SetRdma(bool enabled) {
        std::lock_guard<std::mutex> g(mutex_);
        rdma_ = enabled;
    }
    // How often each link question was asked.
    std::pair<int, int> LinkQueries() {
        std::lock_guard<std::mutex> g(mutex_);
        return {rdmaQueries_, gvrspQueries_};
    }

    GenTL::GC_ERROR GetDevIPAddress(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::ip, v);
    }
    GenTL::GC_ERROR GetDevSubnetMask(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::mask, v);
    }
    GenTL::GC_ERROR GetDevMACAddress(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::mac, v);
    }
    GenTL::GC_ERROR GetDevDefaultGateway(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::gateway, v);
    }
    GenTL::GC_ERROR GetDevIpConfigDHCP(GenTL::DeviceHandle* d, bool& v) override {
        return Fact(d, &FakeDeviceFacts::dhcp, v);
    }
    GenTL::GC_ERROR GetDevIpConfigPersistentIp(GenTL::DeviceHandle* d, bool& v) override {
        return Fact(d, &FakeDeviceFacts::persistentIp, v);
    }
    GenTL::GC_ERROR GetDevIpConfigLLA(GenTL::DeviceHandle* d, bool& v) override {
        return Fact(d, &FakeDeviceFacts::lla, v);
    }
    GenTL::GC_ERROR GetDevGroupBootstrapVersionMajor(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::groupMajor, v);
    }
    GenTL::GC_ERROR GetDevGroupBootstrapVersionMinor(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::groupMinor, v);
    }
    GenTL::GC_ERROR GetDevGroupEnable(GenTL::DeviceHandle* d, bool& v) override {
        return Fact(d, &FakeDeviceFacts::groupEnable, v);
    }
    GenTL::GC_ERROR GetDevGroupSerial(GenTL::DeviceHandle* d, std::string& v) override {
        return Fact(d, &FakeDeviceFacts::groupSerial, v);
    }
    GenTL::GC_ERROR GetDevGroupModelName(GenTL::DeviceHandle* d, std::string& v) override {
        return Fact(d, &FakeDeviceFacts::groupModel, v);
    }
    GenTL::GC_ERROR GetDevGroupMemberCount(GenTL::DeviceHandle* d, uint64_t& v) override {
        return Fact(d, &FakeDeviceFacts::groupMembers, v);
    }
    GenTL::GC_ERROR IsConnected(GenTL::DeviceHandle* d, bool& connected) override {
        std::lock_guard<std::mutex> g(mutex_);
        if (State(d).facts.queryRc) return Raise(State(d).facts.queryRc, "IsConnected");
        connected = State(d).connected;
        return 0;
    }

private:
    template <typename T>
    GenTL::GC_ERROR Fact(GenTL::DeviceHandle* d, T FakeDeviceFacts::*field, T& out) {
        std::lock_guard<std::mutex> g(mutex_);
        const FakeDeviceFacts& f = State(d).facts;
        if (f.queryRc) return Raise(f.queryRc, "GetDevInfo");
        out = f.*field;
        return 0;
    }

    struct DeviceState {
        std::unique_ptr<GenTL::DeviceHandle> handle;
        std::unordered_map<uint32_t, uint8_t> memory;
        FakeDeviceFacts facts;
        uint32_t timeoutMs = 0;
        bool connected = false;
        bool closed = false;
    };
    struct Script {
        GenTL::GC_ERROR rc = 0;
        int times = 0;
    };

    DeviceState& State(GenTL::DeviceHandle* d) {
        auto it = devices_.find(d);
        return it == devices_.end() ? camera_ : it->second;
    }
    static uint32_t GetRegLocked(DeviceState& s, uint32_t address) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            auto it = s.memory.find(address + i);
            v = v << 8 | (it == s.memory.end() ? 0u : it->second);
        }
        return v;
    }
    static void PutRegLocked(DeviceState& s, uint32_t address, uint32_t value) {
        for (uint32_t i = 0; i < 4; ++i) s.memory[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    static void PutBytesLocked(DeviceState& s, uint32_t address, const void* data, uint64_t size) {
        for (uint64_t i = 0; i < size; ++i)
            s.memory[address + static_cast<uint32_t>(i)] = static_cast<const uint8_t*>(data)[i];
    }
    static GenTL::GC_ERROR Raise(GenTL::GC_ERROR rc, const char* op) {
        return GenTL::RaiseError(rc, (std::string("GenTL::HALGev::") + op).c_str(), 1, "fake failure");
    }
    // Logs the transaction; returns the scripted failure (stored) or 0.
    GenTL::GC_ERROR Begin(HalOp op, GenTL::DeviceHandle* d, uint32_t address, uint64_t size, uint64_t value) {
        GenTL::GC_ERROR rc = 0;
        auto it = failures_.find({op, address});
        if (it != failures_.end()) {
            rc = it->second.rc;
            if (it->second.times != kAlways && --it->second.times <= 0) failures_.erase(it);
        }
        log_.push_back({op, d, address, size, value, rc, std::chrono::steady_clock::now()});
        changed_.notify_all();
        return rc ? Raise(rc, HalOpName(op)) : 0;
    }
    GenTL::GC_ERROR Text(GenTL::DeviceHandle* d, std::string FakeDeviceFacts::*text,
                         GenTL::GC_ERROR FakeDeviceFacts::*code, const char* op, std::string& out) {
        std::lock_guard<std::mutex> g(mutex_);
        const FakeDeviceFacts& f = State(d).facts;
        if (f.*code) return Raise(f.*code, op);
        out = f.*text;
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<GenTL::DeviceHandle*, DeviceState> devices_;  // guarded by mutex_
    DeviceState camera_;                                   // of every handle NewDevice did not make; guarded by mutex_
    std::vector<ResendCall> resends_;
    std::map<std::pair<HalOp, uint32_t>, Script> failures_;
    std::vector<HalTransaction> log_;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint64_t>> actions_;
    bool lwfActive_ = false;
    bool rdma_ = false;
    int rdmaQueries_ = 0, gvrspQueries_ = 0;
    uint64_t lastLwfQuery_ = 0;
};

}  // namespace tavric::testing
