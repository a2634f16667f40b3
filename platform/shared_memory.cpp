/*
 * Creates memory regions backed by a memfd and finds the region that contains a given address
 * range. Create enters each region in a process-wide registry by its start address, and Find turns
 * a raw pointer back into a shared owner through it. The registry holds weak pointers, so it keeps
 * no region alive; the destructor takes the entry out.
 */
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "platform/no_destructor.h"
#include "platform/system_error.h"

namespace tavric::platform {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<uintptr_t, std::weak_ptr<SharedMemory>> regions;  // by start address
};

Registry& TheRegistry() {
    static NoDestructor<Registry> r;
    return *r;
}

}  // namespace

std::shared_ptr<SharedMemory> SharedMemory::Create(size_t size, uint32_t* error) {
    uint32_t dummy = 0;
    uint32_t& err = error ? *error : dummy;
    if (size == 0) {
        err = kSysInvalidParameter;
        return nullptr;
    }
    // Without MFD_ALLOW_SEALING the F_ADD_SEALS below would fail.
    const int fd = memfd_create("tavric-shared", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        err = kSysNotEnoughMemory;
        return nullptr;
    }
    // Sealed against shrinking: the driver writes into the region while we run, and
    // a shorter file would fault its writes. It refuses a region without the seal.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        close(fd);
        err = kSysNotEnoughMemory;
        return nullptr;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        err = kSysNotEnoughMemory;
        return nullptr;
    }
    // From here the region owns the descriptor and the mapping, and its destructor releases both.
    std::shared_ptr<SharedMemory> region(new SharedMemory(fd, static_cast<uint8_t*>(data), size));
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    r.regions[reinterpret_cast<uintptr_t>(data)] = region;
    err = kSysOk;
    return region;
}

std::shared_ptr<SharedMemory> SharedMemory::Find(const void* address, size_t length) {
    const auto a = reinterpret_cast<uintptr_t>(address);
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> g(r.mutex);
    // This is the first region that starts after the address; since mappings do not overlap, only
    // the one before it can contain the address.
    auto it = r.regions.upper_bound(a);
    if (it == r.regions.begin()) return nullptr;
    --it;
    auto region = it->second.lock();
    // The count may have reached zero while the destructor has yet to erase the entry.
    if (!region) return nullptr;
    const uintptr_t offset = a - it->first;
    // Subtracting avoids the overflow that offset + length could have: in a region of 4096 bytes,
    // offset 4000 allows 96 bytes but not 97.
    if (offset > region->size_ || length > region->size_ - offset) return nullptr;
    return region;
}

SharedMemory::~SharedMemory() {
    {
        // Erased before munmap: once unmapped, the same address may be given to a new region,
        // whose entry would then be the one erased.
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> g(r.mutex);
        r.regions.erase(reinterpret_cast<uintptr_t>(data_));
    }
    munmap(data_, size_);
    close(fd_);
}

}  // namespace tavric::platform
