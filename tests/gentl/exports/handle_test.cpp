// Handle records: only live records of this producer pass, and anything else is
// refused without the memory behind the pointer being read (ASan would report a
// read of the freed record or of the random address).

#include "gentl/modules/handle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "tests/gentl/modules/stored_error.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"

using namespace GenTL;
using tavric::testing::StoredEntries;

namespace {

void ExpectBare(GC_ERROR code, const std::string& text) {
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].code, code);
    EXPECT_EQ(stored[0].message, text);
}

TEST(Handle, LiveRecordPassesAndNamesItsModule) {
    Device device;
    GenTLHandle* h = nullptr;
    ASSERT_EQ(CreateHandle(&h, static_cast<IDevice*>(&device)), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->tag, 0x544156524943u);
    tavric::testing::StoreMarker();
    EXPECT_EQ(ValidateHandle(h), 0);
    ExpectBare(-10000, "marker");
    EXPECT_EQ(dynamic_cast<IDevice*>(HandleModule(h)), &device);
    EXPECT_EQ(HandleToBuffer(h), nullptr) << "a device is no buffer";
    EXPECT_EQ(DeleteHandle(h), 0);
    // The module is not touched by freeing its handle.
    uint64_t frequency = 1;
    size_t size = 8;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(device.GetInfo(DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &frequency, &size), 0);
}

// By either of the buffer's two module parts.
TEST(Handle, BufferHandleReachesItsBuffer) {
    Buffer buffer;
    for (IBaseModule* part : {static_cast<IBaseModule*>(static_cast<IBuffer*>(&buffer)),
                              static_cast<IBaseModule*>(static_cast<BaseModule*>(&buffer))}) {
        GenTLHandle* h = nullptr;
        ASSERT_EQ(CreateHandle(&h, part), 0);
        EXPECT_EQ(HandleToBuffer(h), &buffer);
        EXPECT_EQ(DeleteHandle(h), 0);
    }
}

TEST(Handle, AnythingButALiveRecordIsRefusedUnread) {
    // Memory that holds the tag but was never made by CreateHandle.
    auto lookalike = std::make_unique<GenTLHandle>();
    // A record that was freed.
    Device device;
    GenTLHandle* freed = nullptr;
    ASSERT_EQ(CreateHandle(&freed, static_cast<IDevice*>(&device)), 0);
    ASSERT_EQ(DeleteHandle(freed), 0);
    // An address nothing is mapped at.
    void* random = reinterpret_cast<void*>(uintptr_t{0x10});
    for (void* h : {static_cast<void*>(lookalike.get()), static_cast<void*>(freed), random}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(ValidateHandle(h), GC_ERR_INVALID_HANDLE);
        ExpectBare(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
        EXPECT_EQ(HandleToBuffer(h), nullptr);
        EXPECT_EQ(DeleteHandle(h), GC_ERR_INVALID_HANDLE);
        ExpectBare(GC_ERR_INVALID_HANDLE, "received a non-GenTLHandle*; hHandle was not freed");
    }
    EXPECT_EQ(lookalike->tag, kGenTLHandleTag) << "a foreign record is not freed or cleared";
}

// A module deleted while its handles are still out (a stream with its device, a
// device with its system): each of them, by either of the module's bases, is
// refused without the freed module being read, and can still be freed.
TEST(Handle, HandlesOfADeletedModuleAreRefusedAndStillFreed) {
    auto device = std::make_unique<Device>();
    GenTLHandle* byInterface = nullptr;
    GenTLHandle* byBase = nullptr;
    ASSERT_EQ(CreateHandle(&byInterface, static_cast<IDevice*>(device.get())), 0);
    ASSERT_EQ(CreateHandle(&byBase, static_cast<IBaseModule*>(static_cast<BaseModule*>(device.get()))), 0);
    Device other;
    GenTLHandle* unrelated = nullptr;
    ASSERT_EQ(CreateHandle(&unrelated, static_cast<IDevice*>(&other)), 0);
    device.reset();
    for (GenTLHandle* h : {byInterface, byBase}) {
        EXPECT_EQ(ValidateHandle(h), GC_ERR_INVALID_HANDLE);
        ExpectBare(GC_ERR_INVALID_HANDLE, "received a non-GenTL handle");
        EXPECT_EQ(ClaimHandleForClose(h), GC_ERR_INVALID_HANDLE);
        EXPECT_EQ(HandleToBuffer(h), nullptr);
    }
    EXPECT_EQ(ValidateHandle(unrelated), 0) << "another module's handle stays";
    EXPECT_EQ(DeleteHandle(byInterface), 0);
    EXPECT_EQ(DeleteHandle(byBase), 0);
    EXPECT_EQ(DeleteHandle(unrelated), 0);
}

// Several records of one module, two neighbours freed before it goes (at the front,
// the middle and the end of what was made), and so many others freed afterwards that
// their memory really goes back: those left go with the module, which touches
// nothing of the freed ones (ASan would report it).
TEST(Handle, RecordsFreedBeforeTheirModuleGoLeaveTheRestToGoWithIt) {
    for (size_t freed : {1, 2, 4}) {
        SCOPED_TRACE(freed);
        auto device = std::make_unique<Device>();
        GenTLHandle* h[5] = {};
        for (GenTLHandle*& r : h) ASSERT_EQ(CreateHandle(&r, static_cast<IDevice*>(device.get())), 0);
        ASSERT_EQ(DeleteHandle(h[freed]), 0);
        ASSERT_EQ(DeleteHandle(h[freed - 1]), 0);
        Device other;
        for (int i = 0; i < 4100; ++i) {  // more than the freed records kept
            GenTLHandle* r = nullptr;
            ASSERT_EQ(CreateHandle(&r, static_cast<IDevice*>(&other)), 0);
            ASSERT_EQ(DeleteHandle(r), 0);
        }
        device.reset();
        for (size_t i = 0; i < 5; ++i) {
            if (i == freed || i + 1 == freed) continue;
            EXPECT_EQ(ValidateHandle(h[i]), GC_ERR_INVALID_HANDLE) << i;
            EXPECT_EQ(DeleteHandle(h[i]), 0) << i;
        }
    }
}

TEST(Handle, NullIsRefused) {
    tavric::testing::StoreMarker();
    EXPECT_EQ(ValidateHandle(nullptr), GC_ERR_INVALID_HANDLE);
    ExpectBare(GC_ERR_INVALID_HANDLE, "failed to cast handle to a GenTLHandle*");
    // DeleteHandle chains its line above what is stored.
    EXPECT_EQ(DeleteHandle(nullptr), GC_ERR_INVALID_HANDLE);
    auto stored = StoredEntries();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_TRUE(tavric::testing::IsErrorLine(stored[0].message, "GenTL::DeleteHandle",
                                             "failed to cast hHandle to a GenTLHandle*; hHandle was not freed"));
    EXPECT_EQ(CreateHandle(nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
}

}  // namespace
