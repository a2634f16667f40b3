#pragma once
// A test fixture over the conversion scratch buffers: fresh, empty buffers for
// every test, the allocator behind their growth replaced by one that records each
// allocation's size (and fails on request), and a check that another thread could
// take the scratch mutex now.

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <vector>

#include "sdk/image/SdkInitialized.h"

namespace Pellix::scratch_testing {

inline std::vector<uint64_t> g_allocations;  // every scratch allocation's bytes
inline bool g_failAllocations = false;

inline uint8_t* CountingAllocate(uint64_t bytes) {
    if (g_failAllocations) throw std::bad_alloc();
    g_allocations.push_back(bytes);
    return new uint8_t[size_t(bytes)];
}

// Whether another thread could take the scratch mutex now.
inline bool ScratchMutexFree() {
    return std::async(std::launch::async,
                      [] {
                          const bool got = ScratchMutex().try_lock();
                          if (got) ScratchMutex().unlock();
                          return got;
                      })
        .get();
}

class CountingScratch : public ::testing::Test {
protected:
    void SetUp() override {
        ClearSdkInitialized();
        SetSdkInitialized();
        g_allocations.clear();
        g_failAllocations = false;
        previous_ = SetScratchAllocatorForTesting(CountingAllocate);
    }
    void TearDown() override {
        SetScratchAllocatorForTesting(previous_);
        g_failAllocations = false;
        ClearSdkInitialized();
    }
    ScratchAllocator previous_ = nullptr;
};

}  // namespace Pellix::scratch_testing
