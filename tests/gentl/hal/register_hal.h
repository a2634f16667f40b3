#pragma once
// A control channel with one camera's register map, scripted failures and a log of
// every register transaction, for the stream-channel HALs. Reads of an address that
// was never written answer 0. A failing operation stores a one-line error like the
// real channel.
//
// Threads: one test thread at a time (the HALs call it from the thread that starts
// the stream).

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gentl/api/raise.h"
#include "tests/gentl/modules/null_hal.h"

namespace tavric::testing {

struct RegisterOp {
    bool write = false;
    uint32_t address = 0;
    uint32_t value = 0;
    bool operator==(const RegisterOp&) const = default;
};

inline RegisterOp Wrote(uint32_t address, uint32_t value) { return {true, address, value}; }

class RegisterHal : public NullHal {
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
};

}  // namespace tavric::testing
