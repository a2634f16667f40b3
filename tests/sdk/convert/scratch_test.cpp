// The conversion scratch buffers: the grow rule (counted through the allocator
// hook), zeroing, the 64-bit need, an allocation that fails, and the lock a
// converter holds.

#include <gtest/gtest.h>

#include <future>
#include <new>
#include <vector>

#include "sdk/convert/ConversionMutex.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/convert/scratch_fixture.h"

namespace Pellix {
namespace {

using scratch_testing::g_allocations;
using Scratch = scratch_testing::CountingScratch;
// The probe has to run on another thread: calling try_lock on a plain mutex from the thread that
// already owns it is undefined behaviour.
bool MutexFree() { return scratch_testing::ScratchMutexFree(); }

TEST_F(Scratch, GrowsToExactlyTheNeedAndReusesWhatIsThere) {
    {
        // The lock lives in its own block because it keeps the mutex until destroyed; a second
        // ScratchLock on this thread while it lives would wait on itself.
        ScratchLock lock;
        uint8_t* first = lock.Grow(0, 1000, ScratchFill::Zeroed);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(lock.Grow(0, 1000, ScratchFill::Zeroed), first);
        EXPECT_EQ(lock.Grow(0, 10, ScratchFill::Zeroed), first) << "never shrunk";
        EXPECT_EQ(ScratchBuffers()[0].capacity, 1000u);
        lock.Grow(1, 64, ScratchFill::CallerWritesAll);
    }
    // Three requests on buffer 0 made one allocation, and buffer 1 grew on its own.
    EXPECT_EQ(g_allocations, (std::vector<uint64_t>{1000, 64}));
    // A stream of equal conversions allocates nothing more.
    for (int frame = 0; frame < 5; ++frame) {
        ScratchLock lock;
        lock.Grow(0, 1000, ScratchFill::Zeroed);
        lock.Grow(1, 64, ScratchFill::Zeroed);
    }
    EXPECT_EQ(g_allocations.size(), 2u);
    {
        ScratchLock lock;
        // One byte over the capacity is enough to reallocate, and the new size is 1001 exactly,
        // with no rounding or doubling.
        lock.Grow(0, 1001, ScratchFill::Zeroed);
    }
    EXPECT_EQ(g_allocations, (std::vector<uint64_t>{1000, 64, 1001}));
    EXPECT_EQ(ScratchBuffers()[0].capacity, 1001u);
    EXPECT_EQ(ScratchBuffers()[2].data, nullptr) << "untouched buffers stay empty";
}

TEST_F(Scratch, ZeroesTheNeededBytesOnlyWhenAsked) {
    ScratchLock lock;
    uint8_t* b = lock.Grow(0, 100, ScratchFill::CallerWritesAll);
    std::fill(b, b + 100, uint8_t(0xCD));
    // 60 bytes fit in the capacity of 100, so the storage does not move and b can still be read
    // below.
    lock.Grow(0, 60, ScratchFill::Zeroed);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(b[i], 0) << i;
    for (int i = 60; i < 100; ++i) ASSERT_EQ(b[i], 0xCD) << "beyond the need is left alone, " << i;
    std::fill(b, b + 100, uint8_t(0xCD));
    lock.Grow(0, 100, ScratchFill::CallerWritesAll);
    EXPECT_EQ(b[0], 0xCD);
}

TEST_F(Scratch, AFailedGrowthLeavesTheBufferEmptyAndTheMutexFree) {
    {
        ScratchLock lock;
        lock.Grow(0, 100, ScratchFill::Zeroed);
    }
    // Set only after the first growth, so the failure hits a buffer that already owns 100 bytes;
    // 200 exceeds them and forces an allocation.
    scratch_testing::g_failAllocations = true;
    try {
        ScratchLock lock;
        // The exception leaves through the ScratchLock's scope, and its destructor releases the
        // mutex during unwinding, which the check after the catch relies on.
        lock.Grow(0, 200, ScratchFill::Zeroed);
        FAIL() << "the growth should have failed";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(ScratchBuffers()[0].data, nullptr);
    // Were the old 100 kept here, a later request for 100 bytes or fewer would count as already
    // served, with no storage behind it.
    EXPECT_EQ(ScratchBuffers()[0].capacity, 0u) << "no capacity over freed storage";
    EXPECT_TRUE(MutexFree());
    // With allocation working again, the emptied buffer must grow as a new one does.
    scratch_testing::g_failAllocations = false;
    ScratchLock lock;
    EXPECT_NE(lock.Grow(0, 200, ScratchFill::Zeroed), nullptr);
    EXPECT_EQ(ScratchBuffers()[0].capacity, 200u);
}

TEST_F(Scratch, TheLockHoldsTheMutexForItsScope) {
    {
        ScratchLock lock;
        EXPECT_FALSE(MutexFree());
    }
    EXPECT_TRUE(MutexFree());
}

TEST_F(Scratch, SystemLifecycleEmptiesAndFreesTheBuffers) {
    {
        ScratchLock lock;
        for (int i = 0; i < kScratchBufferCount; ++i) lock.Grow(i, 32, ScratchFill::Zeroed);
    }
    // The fixture's TearDown calls this again, so clearing buffers that are already empty has to
    // work too.
    ClearSdkInitialized();  // frees (ASan reports a leak or a double free otherwise)
    for (int i = 0; i < kScratchBufferCount; ++i) {
        EXPECT_EQ(ScratchBuffers()[i].data, nullptr);
        EXPECT_EQ(ScratchBuffers()[i].capacity, 0u);
    }
    EXPECT_TRUE(MutexFree());
}

// The need of a large image does not wrap in 32 bits.
TEST(ScratchNeed, SixtyFourBitsAndWholeBytes) {
    // 2^32 pixels of 48 bits are 6 * 2^32 bytes; a 32-bit product of the sides alone would already
    // be 0.
    EXPECT_EQ(ScratchNeed(65536, 65536, 48), uint64_t(6) << 32);
    EXPECT_EQ(ScratchNeed(46341, 46341, 8), uint64_t(46341) * 46341);  // above 2^31 pixels
    // Bits are rounded up to whole bytes over the total: 3 * 10 = 30 bits take 4 bytes, and 5 * 12
    // = 60 bits take 8.
    EXPECT_EQ(ScratchNeed(3, 1, 10), 4u);
    EXPECT_EQ(ScratchNeed(5, 1, 12), 8u);
    EXPECT_EQ(ScratchNeed(0, 7, 24), 0u);
}

// The conversion mutex and the scratch mutex are two plain mutexes, taken in that
// order.
TEST(ConversionMutex, IsItsOwnMutexAndNestsTheScratchLock) {
    // Were both the same mutex, the nested lock below would block on the one this thread already
    // holds.
    EXPECT_NE(&Conversion::ConversionMutex(), &ScratchMutex());
    std::lock_guard<std::mutex> conversion(Conversion::ConversionMutex());
    ScratchLock scratch;
    EXPECT_EQ(&Conversion::ConversionMutex(), &Conversion::ConversionMutex());
}

}  // namespace
}  // namespace Pellix
