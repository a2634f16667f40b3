// Closing from several threads at once, in-process: eight DevClose of one device and
// eight DSClose of one stream, and GCCloseLib while other threads are inside stream
// functions; after it the library initialises and opens again. Run under ASan, a
// use of a freed module shows as a failure here.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/exports/library_state.h"
#include "gentl/modules/device.h"
#include "gentl/modules/device_registry.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/data_stream.h"
#include "support/scoped_work_dir.h"

using namespace GenTL;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Counts {
    std::atomic<int> deviceCloses{0};
    std::atomic<int> deviceDeletes{0};
    std::atomic<int> streamCalls{0};
};

// A stream whose information calls give other threads a moment inside them.
class BusyStream final : public DataStream {
public:
    BusyStream(IDevice* device, DEV_HANDLE hDevice, Counts& counts) : DataStream(device, hDevice), counts_(counts) {
        SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
    }
    GC_ERROR GetInfo(STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) override {
        ++counts_.streamCalls;
        std::this_thread::yield();
        return DataStream::GetInfo(cmd, type, buffer, size);
    }

private:
    Counts& counts_;
};

// A device that owns one stream, as the GigE Vision device does, and whose Close
// lingers until a second close comes in or 50 ms have passed: concurrent closes
// then overlap inside it.
class OwningDevice final : public Device {
public:
    explicit OwningDevice(Counts& counts) : counts_(counts) {
        GenTLHandle* h = nullptr;
        CreateHandle(&h, static_cast<IBaseModule*>(static_cast<IDevice*>(this)));
        handle = h;
        stream = new BusyStream(this, handle, counts);
        GenTLHandle* s = nullptr;
        CreateHandle(&s, static_cast<IBaseModule*>(static_cast<IDataStream*>(stream)));
        streamHandle = s;
    }
    ~OwningDevice() override {
        if (ValidateHandle(streamHandle) == GC_ERR_SUCCESS) DeleteHandle(streamHandle);
        delete stream;
        ++counts_.deviceDeletes;
    }
    GC_ERROR Close() override {
        std::unique_lock<std::mutex> lock(mutex_);
        ++counts_.deviceCloses;
        closed_.notify_all();
        closed_.wait_for(lock, 50ms, [this] { return counts_.deviceCloses.load() > 1; });
        return GC_ERR_SUCCESS;
    }

    DEV_HANDLE handle = nullptr;
    BusyStream* stream = nullptr;
    DS_HANDLE streamHandle = nullptr;

private:
    Counts& counts_;
    std::mutex mutex_;
    std::condition_variable closed_;
};

class ConcurrentClose : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.Ok());
        ASSERT_EQ(GCInitLib(), 0);
    }
    void TearDown() override {
        if (IsLibInitialized()) GCCloseLib();
    }
    // Runs call on eight threads released together; the results in thread order.
    static std::vector<GC_ERROR> OnEightThreads(const std::function<GC_ERROR()>& call) {
        std::vector<GC_ERROR> results(8, GC_ERR_SUCCESS);
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                ++ready;
                while (!go.load()) std::this_thread::yield();
                results[i] = call();
            });
        const auto deadline = Clock::now() + 10s;
        while (ready.load() < int(results.size()) && Clock::now() < deadline) std::this_thread::yield();
        go = true;
        for (auto& t : threads) t.join();
        return results;
    }
    static int Count(const std::vector<GC_ERROR>& results, GC_ERROR code) {
        return int(std::count(results.begin(), results.end(), code));
    }

    tavric::testing::ScopedWorkDir dir_;
};

TEST_F(ConcurrentClose, OfEightDevCloseOneClosesAndTheOthersFindItClosed) {
    Counts counts;
    auto* device = new OwningDevice(counts);
    const DEV_HANDLE h = device->handle;
    const auto results = OnEightThreads([h] { return DevClose(h); });
    EXPECT_EQ(Count(results, GC_ERR_SUCCESS), 1);
    EXPECT_EQ(Count(results, GC_ERR_INVALID_HANDLE), 7);
    EXPECT_EQ(counts.deviceCloses.load(), 1);
    EXPECT_EQ(counts.deviceDeletes.load(), 1);
    EXPECT_EQ(ValidateHandle(h), GC_ERR_INVALID_HANDLE);
}

TEST_F(ConcurrentClose, OfEightDSCloseOneFreesTheHandle) {
    Counts counts;
    auto* device = new OwningDevice(counts);
    const DS_HANDLE s = device->streamHandle;
    const auto results = OnEightThreads([s] { return DSClose(s); });
    EXPECT_EQ(Count(results, GC_ERR_SUCCESS), 1);
    EXPECT_EQ(Count(results, GC_ERR_INVALID_HANDLE), 7);
    EXPECT_EQ(ValidateHandle(s), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(DevClose(device->handle), GC_ERR_SUCCESS);
}

// Two threads keep calling a stream of an open device while GCCloseLib closes it:
// every call answers 0 until the close begins and -1002 after, none finds the stream
// freed, and a new session then opens and works.
TEST_F(ConcurrentClose, CloseLibWaitsForCallsInsideAndRefusesTheRest) {
    Counts counts;
    auto* device = new OwningDevice(counts);
    ASSERT_EQ(ProtectedDeviceRegistry::Instance().AddInterfaceEntry("if", nullptr), 0);
    ASSERT_EQ(ProtectedDeviceRegistry::Instance().AddDeviceEntry("if", "DEV1", device->handle), 0);
    const DS_HANDLE s = device->streamHandle;
    std::vector<std::vector<GC_ERROR>> seen(2);
    std::atomic<int> answered[2] = {0, 0};  // calls each thread saw answered 0
    std::vector<std::thread> callers;
    for (size_t i = 0; i < seen.size(); ++i)
        callers.emplace_back([&, s, i] {
            std::vector<GC_ERROR>& codes = seen[i];
            GC_ERROR rc = GC_ERR_SUCCESS;
            const auto deadline = Clock::now() + 10s;
            while (Clock::now() < deadline) {
                uint64_t value = 0;
                size_t size = sizeof value;
                INFO_DATATYPE type = 0;
                rc = DSGetInfo(s, STREAM_INFO_NUM_ANNOUNCED, &type, &value, &size);
                if (codes.empty() || codes.back() != rc) codes.push_back(rc);
                if (rc == GC_ERR_SUCCESS) ++answered[i];
                if (rc == GC_ERR_NOT_INITIALIZED) break;
            }
        });
    const auto deadline = Clock::now() + 10s;
    while ((answered[0].load() < 100 || answered[1].load() < 100) && Clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    EXPECT_EQ(counts.deviceDeletes.load(), 1);
    for (auto& t : callers) t.join();  // each ends at its first -1002
    for (const auto& codes : seen) EXPECT_EQ(codes, (std::vector<GC_ERROR>{GC_ERR_SUCCESS, GC_ERR_NOT_INITIALIZED}));

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    Counts second;
    auto* fresh = new OwningDevice(second);
    uint64_t value = 1;
    size_t size = sizeof value;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(DSGetInfo(fresh->streamHandle, STREAM_INFO_NUM_ANNOUNCED, &type, &value, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(DevClose(fresh->handle), GC_ERR_SUCCESS);
}

}  // namespace
