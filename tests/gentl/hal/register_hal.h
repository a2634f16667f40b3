#pragma once
// A control channel with one camera's register map, scripted failures, a log of
// every register transaction and a hook for the camera's reaction to a write, for
// the stream-channel HALs (tests/gentl/modules/register_hal.h is the general fake
// of the modules' tests; this one adds the write hook and a failing MAC query). Reads of an address that
// was never written answer 0. A failing operation stores a one-line error like the
// real channel.
//
// Threads: one test thread at a time (the HALs call it from the thread that starts
// the stream), except SendPacketResend, which any thread may call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "tests/gentl/modules/null_hal.h"

namespace tavric::testing {

// One PACKETRESEND command as a stream engine sent it.
struct ResendCall {
    uint64_t blockId = 0;
    uint32_t first = 0;
    uint32_t last = 0;
    bool extendedIds = false;
    bool operator==(const ResendCall&) const = default;
};

struct RegisterOp {
    bool write = false;
    uint32_t address = 0;
    uint32_t value = 0;
    bool operator==(const RegisterOp&) const = default;
};

inline RegisterOp Wrote(uint32_t address, uint32_t value) { return {true, address, value}; }

class CameraRegisterHal : public NullHal {
public:
    std::map<uint32_t, uint32_t> registers;
    // Address -> code of every read or write of it.
    std::map<uint32_t, GenTL::GC_ERROR> readFailures;
    std::map<uint32_t, GenTL::GC_ERROR> writeFailures;
    GenTL::GC_ERROR macRc = 0;
    std::vector<RegisterOp> log;
    // Called after each successful write (the camera's reaction).
    std::function<void(uint32_t address, uint32_t value)> onWrite;

    GenTL::GC_ERROR ReadReg(GenTL::DeviceHandle*, uint32_t address, uint32_t* value) override {
        log.push_back({false, address, 0});
        if (auto f = readFailures.find(address); f != readFailures.end())
            return GENTL_RAISE("GenTL::HALGev::ReadReg", f->second, "scripted failure");
        auto r = registers.find(address);
        *value = r == registers.end() ? 0 : r->second;
        return 0;
    }
    GenTL::GC_ERROR WriteReg(GenTL::DeviceHandle*, uint32_t address, uint32_t value) override {
        log.push_back({true, address, value});
        if (auto f = writeFailures.find(address); f != writeFailures.end())
            return GENTL_RAISE("GenTL::HALGev::WriteReg", f->second, "scripted failure");
        registers[address] = value;
        if (onWrite) onWrite(address, value);
        return 0;
    }
    GenTL::GC_ERROR GetMACAddress(GenTL::HandleBase*, uint64_t& mac) override {
        if (macRc) return GENTL_RAISE("GenTL::HALGev::GetMACAddress", macRc, "scripted failure");
        mac = 0x0000025441560001ULL;
        return 0;
    }

    // PACKETRESEND commands are recorded from any thread (the engines' grab and
    // timer threads); the hook, when set, is the camera's reaction.
    GenTL::GC_ERROR SendPacketResend(GenTL::DeviceHandle*, uint64_t blockId, uint32_t first, uint32_t last,
                                     bool extendedIds) override {
        std::function<void(const ResendCall&)> hook;
        const ResendCall call{blockId, first, last, extendedIds};
        {
            std::lock_guard<std::mutex> g(resendMutex_);
            resends_.push_back(call);
            hook = onResend;
        }
        if (hook) hook(call);
        return 0;
    }
    std::vector<ResendCall> Resends() {
        std::lock_guard<std::mutex> g(resendMutex_);
        return resends_;
    }
    // Set before the engine starts.
    std::function<void(const ResendCall&)> onResend;

    std::vector<RegisterOp> Writes() const {
        std::vector<RegisterOp> w;
        for (const auto& op : log)
            if (op.write) w.push_back(op);
        return w;
    }
    std::vector<uint32_t> Reads() const {
        std::vector<uint32_t> r;
        for (const auto& op : log)
            if (!op.write) r.push_back(op.address);
        return r;
    }

private:
    std::mutex resendMutex_;
    std::vector<ResendCall> resends_;
};

}  // namespace tavric::testing
