// Large-buffer memory: zeroed, writable to its last byte, and freed by the one call
// whatever its size (heap memory below a large page, a mapping above it).
#include "platform/large_memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tavric::platform {
namespace {

TEST(LargeMemoryTest, EverySizeIsZeroedWritableAndFreed) {
    // Below, at and above a large page (2 MiB), and a frame of 2448 x 2048 Mono12.
    for (const size_t bytes : {size_t(1), size_t(4096), size_t(2) << 20, (size_t(2) << 20) + 1, size_t(10027008)}) {
        SCOPED_TRACE(bytes);
        auto* memory = static_cast<uint8_t*>(AllocateLargeMemory(bytes));
        ASSERT_NE(memory, nullptr);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; i += 4093) nonZero += memory[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        EXPECT_EQ(memory[bytes - 1], 0);
        std::memset(memory, 0xA5, bytes);
        EXPECT_EQ(memory[bytes - 1], 0xA5);
        if (bytes >= (size_t(2) << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % (uintptr_t(2) << 20), 0u);
        }
        FreeLargeMemory(memory);
    }
    FreeLargeMemory(nullptr);
}

// Sizes within two large pages of SIZE_MAX round up past it: they once wrapped to a
// tiny mapping that the clear then overran. They, and a size no machine has, are
// refused with nothing given.
TEST(LargeMemoryTest, SizesThatCannotBeHadGiveNull) {
    constexpr size_t kMiB = size_t(1) << 20;
    for (const size_t bytes :
         {SIZE_MAX, SIZE_MAX - kMiB, SIZE_MAX - 2 * kMiB + 1, SIZE_MAX - 4 * kMiB, size_t(1) << 46}) {
        SCOPED_TRACE(bytes);
        void* memory = AllocateLargeMemory(bytes);
        EXPECT_EQ(memory, nullptr);
        FreeLargeMemory(memory);
    }
}

// Once a block above the threshold was freed, the heap would serve the next
// frame-sized blocks from its arenas and keep them there; with the threshold
// fixed they still come from the system (and go back to it when freed).
TEST(LargeMemoryTest, FrameSizedHeapBlocksStayWithTheSystemAfterAFree) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the heap";
#endif
    ReturnLargeHeapBlocksOnFree();
    std::free(std::malloc(size_t(16) << 20));  // raised the threshold to 16 MiB without it
    const size_t before = mallinfo2().hblkhd;
    void* frame = std::malloc(10027008);  // 2448 x 2048 Mono12
    ASSERT_NE(frame, nullptr);
    EXPECT_GE(mallinfo2().hblkhd - before, size_t(10027008));
    std::free(frame);
    EXPECT_EQ(mallinfo2().hblkhd, before);
}

}  // namespace
}  // namespace tavric::platform
