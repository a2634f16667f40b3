#pragma once
// Shared memory regions: anonymous memory files mapped into this process, which a
// caller can share with a device so that its driver writes into the same pages
// (ControlDevice::ShareMemory). Every live region is kept in a process registry, so
// an address can be traced back to the region that holds it.
//
// Threads: every function may be called from any thread.
// Ownership: the creator holds the region; it is unmapped and closed with its last
// reference (a driver that mapped it keeps its own mapping).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavric::platform {

class SharedMemory {
public:
    // A zeroed region of size bytes (size > 0); null with *error set on failure.
    static std::shared_ptr<SharedMemory> Create(size_t size, uint32_t* error);
    // The live region that holds all of [address, address + length), or null.
    static std::shared_ptr<SharedMemory> Find(const void* address, size_t length);

    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    int Fd() const { return fd_; }

private:
    SharedMemory(int fd, uint8_t* data, size_t size) : fd_(fd), data_(data), size_(size) {}
    const int fd_;
    uint8_t* const data_;
    const size_t size_;
};

}  // namespace tavric::platform
