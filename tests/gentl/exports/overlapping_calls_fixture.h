#pragma once
// A consumer of the built producer (linked as the shared library, through its C
// functions only) with the camera emulator in a namespace pair made by the test: the
// system, the pair's interface and the camera opened with control, its streams by
// index, buffers, the camera's own start, and a watchdog that ends the program when a
// call does not return (a hang fails the test instead of stopping the run).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "netns/netns_pair.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/interface_mac_id.h"

namespace tavric::testing {

using namespace GenTL;
using namespace std::chrono_literals;

// Ends the program (abort) when it is not disarmed within the time given.
class Watchdog {
public:
    Watchdog(std::chrono::seconds bound, std::string what) : what_(std::move(what)) {
        thread_ = std::thread([this, bound] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!done_.wait_for(lock, bound, [this] { return disarmed_; })) {
                std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", what_.c_str(),
                             static_cast<long long>(bound.count()));
                std::abort();
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        done_.notify_all();
        thread_.join();
    }

private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool disarmed_ = false;
    std::thread thread_;
};

// Runs each call on a thread of its own, released together; their answers in order.
inline std::vector<GC_ERROR> AtOnce(const std::vector<std::function<GC_ERROR()>>& calls) {
    std::vector<GC_ERROR> results(calls.size(), GC_ERR_SUCCESS);
    std::atomic<size_t> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
        threads.emplace_back([&, i] {
            ++ready;
            while (!go.load()) std::this_thread::yield();
            results[i] = calls[i]();
        });
    while (ready.load() < calls.size()) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    return results;
}

inline bool IsGenTLCode(GC_ERROR rc) {
    return rc == GC_ERR_SUCCESS || (rc <= GC_ERR_ERROR && rc >= GC_ERR_BUSY) || rc == GC_ERR_CUSTOM_ID;
}

class ProducerOnEmulator : public ::testing::Test {
protected:
    static constexpr uint32_t kSide = 64;
    static constexpr size_t kPayload = size_t(kSide) * kSide;
    static constexpr uint32_t kUdpStream = 0, kTcpStream = 1;

    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<ScopedWorkDir>();
        camemu::EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = kSide;
        cfg.sensor_height = kSide;
        cam_ = StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(cam_) << why;
        acquisitionStart_ = DescribedRegister(cam_->Xml(), "AcquisitionStart");
        acquisitionStop_ = DescribedRegister(cam_->Xml(), "AcquisitionStop");
        ifaceId_ = InterfaceMacId(pair_->HostInterface());
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    void TearDown() override {
        (void)GCCloseLib();
        if (cam_) cam_->Stop();
        cam_.reset();
        cwd_.reset();
        pair_.reset();
    }
    // The library, the system, the pair's interface with the camera discovered, and
    // the camera with control and its remote port.
    void Open() {
        ASSERT_EQ(GCInitLib(), 0);
        ASSERT_EQ(TLOpen(&tl_), 0);
        ASSERT_EQ(TLOpenInterface(tl_, ifaceId_.c_str(), &iface_), 0);
        bool8_t changed = 0;
        ASSERT_EQ(IFUpdateDeviceList(iface_, &changed, 500), 0);
        ASSERT_NO_FATAL_FAILURE(OpenDevice());
    }
    void OpenDevice() {
        char id[64] = {};
        size_t size = sizeof id;
        ASSERT_EQ(IFGetDeviceID(iface_, 0, id, &size), 0);
        ASSERT_EQ(IFOpenDevice(iface_, id, DEVICE_ACCESS_CONTROL, &dev_), 0);
        ASSERT_EQ(DevGetPort(dev_, &port_), 0);
    }
    // After a close of the device, or of the system (then the library too), the same
    // opened again.
    void Reopen(bool system) {
        if (!system) return OpenDevice();
        ASSERT_EQ(GCCloseLib(), 0);
        ASSERT_NO_FATAL_FAILURE(Open());
    }
    // Stream `index` of the device, with `buffers` buffers of the camera's payload
    // announced and queued.
    DS_HANDLE OpenStream(uint32_t index, int buffers, std::vector<BUFFER_HANDLE>* announced = nullptr) {
        char id[64] = {};
        size_t size = sizeof id;
        DS_HANDLE ds = nullptr;
        EXPECT_EQ(DevGetDataStreamID(dev_, index, id, &size), 0);
        EXPECT_EQ(DevOpenDataStream(dev_, id, &ds), 0);
        for (int i = 0; i < buffers && ds; ++i) {
            BUFFER_HANDLE b = nullptr;
            EXPECT_EQ(DSAllocAndAnnounceBuffer(ds, kPayload, nullptr, &b), 0);
            EXPECT_EQ(DSQueueBuffer(ds, b), 0);
            if (announced) announced->push_back(b);
        }
        return ds;
    }
    GC_ERROR WriteCameraRegister(uint32_t address, uint32_t value) {
        // The remote port is big-endian, as the camera's registers are.
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        size_t size = sizeof bytes;
        return GCWritePort(port_, address, bytes, &size);
    }
    // The stream and then the camera.
    void StartStreaming(DS_HANDLE ds) {
        ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        ASSERT_NE(acquisitionStart_, 0u);
        ASSERT_EQ(WriteCameraRegister(acquisitionStart_, 1), 0);
    }
    // Waits up to `ms` for the next delivered buffer (null when none came).
    static BUFFER_HANDLE NextBuffer(EVENT_HANDLE event, uint64_t ms) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (EventGetData(event, &data, &size, ms) != GC_ERR_SUCCESS) return nullptr;
        return data.BufferHandle;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<ScopedWorkDir> cwd_;
    std::unique_ptr<camemu::Emulator> cam_;
    uint32_t acquisitionStart_ = 0, acquisitionStop_ = 0;
    std::string ifaceId_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE iface_ = nullptr;
    DEV_HANDLE dev_ = nullptr;
    PORT_HANDLE port_ = nullptr;
};

}  // namespace tavric::testing
