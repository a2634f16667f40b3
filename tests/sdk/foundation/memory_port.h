/*
 * Serves GenApi reads and writes from a zero-filled vector in which an address is simply an
 * offset, so a test can preset or inspect the contents directly and see from two counters how
 * often they were accessed.
 */
#pragma once
// A GenApi port over a plain byte array, counting its accesses.

#include <GenApi/IPort.h>

#include <cstring>
#include <vector>

namespace tavric::testing {

class MemoryPort : public GenApi::IPort {
public:
    // Addresses run from 0 to size - 1, so up to 4095 by default.
    explicit MemoryPort(size_t size = 4096) : bytes(size, 0) {}
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        // Counts calls, not bytes: one read of eight bytes adds 1.
        ++reads;
        std::memcpy(buffer, bytes.data() + address, static_cast<size_t>(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        ++writes;
        std::memcpy(bytes.data() + address, buffer, static_cast<size_t>(length));
    }

    std::vector<uint8_t> bytes;
    int reads = 0;
    int writes = 0;
};

}  // namespace tavric::testing
