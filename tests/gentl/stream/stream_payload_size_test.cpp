// STREAM_INFO_PAYLOAD_SIZE over the real GVCP layer, in a namespace pair: a stream on
// a device opened on the camera emulator answers the emulator's payload size; on
// Debian's fake camera, which has no payload-size register, it answers 0 with success.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/stream/data_stream_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "stream_fixture.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"

// Asks a stream for its payload size over a real control connection, from one end of a namespace
// pair to a camera at the other. Each test starts its camera on the camera side, has the fixture
// discover and open it, then puts the question to a short-lived stream. The interface and device
// handles live in the fixture, so teardown releases them even when a test stops halfway. The
// variable declared here hands the test's own environment to the spawned camera.
extern char** environ;

using namespace GenTL;
using namespace tavric::testing;

namespace {

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// Opened, as a transport's Open would leave it.
class OpenedStream : public DataStreamGev {
public:
    // Sets up by hand what GetInfo needs, so no Open call is involved. The device handle is just a
    // non-null value.
    OpenedStream(IHALGev* hal, DeviceHandle* device, IDevice* parent)
        : DataStreamGev(hal, device, parent, reinterpret_cast<DEV_HANDLE>(0x1), 0, 3) {
        SetBufferStateMachine(std::make_unique<BufferStateMachineGev>());
        m_isOpen = true;
    }
};

class PayloadSizeFromCamera : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // The skip returns from SetUp but TearDown still runs, so the members below may still be
        // null there.
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ErrorCache::Destroy();
        cwd_ = std::make_unique<ScopedWorkDir>();
        hal_ = std::make_unique<HALGev>();
    }
    // Releases in the reverse order of opening: device, interface, HAL, and the namespaces last,
    // since the sockets belong to them.
    void TearDown() override {
        if (device_) hal_->CloseDevice(device_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        cwd_.reset();
        pair_.reset();
    }
    // Opens the host interface and the one camera on it (discovery retried while the
    // camera starts). unicast: also asks the camera's own address, for a camera whose
    // broadcast answer names no subnet (the fake camera's mask reads 0).
    void OpenCamera(bool unicast = false) {
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        // Picks the interface by the pair's host address. With no match adapter_ stays null and
        // the assertion below stops the opening.
        for (const auto& e : hal_->Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        if (unicast) {
            uint32_t camera = 0;
            tavric::platform::ParseIpv4(pair_->CameraAddress(), &camera);
            ASSERT_EQ(hal_->AddUnicastDiscoveryDevice(adapter_, camera), 0);
        }
        const size_t answers = unicast ? 2 : 1;  // broadcast, then unicast
        DiscoveredDevices found;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each round starts from an empty list, so one round alone must bring every expected
        // answer.
        while (found.size() < answers && std::chrono::steady_clock::now() < deadline) {
            found.clear();
            hal_->GetDevices(adapter_, found, 300);
        }
        ASSERT_EQ(found.size(), answers);
        // With unicast the same camera is listed twice, and the last entry is the unicast answer.
        ASSERT_EQ(hal_->OpenDevice(adapter_, found.back().second, &device_), 0);
        hal_->SetConnected(device_, true);
    }
    // The 99 tells an answered 0 from a value that was never written. The parent is declared first
    // so that it outlives the stream.
    uint64_t PayloadSize(GC_ERROR* rc) {
        Device parent;
        OpenedStream stream(hal_.get(), device_, &parent);
        uint64_t v = 99;
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        *rc = stream.GetInfo(STREAM_INFO_PAYLOAD_SIZE, &type, &v, &size);
        EXPECT_EQ(type, INFO_DATATYPE_UINT64);
        EXPECT_EQ(size, 8u);
        return v;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<ScopedWorkDir> cwd_;
    std::unique_ptr<HALGev> hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
};

TEST_F(PayloadSizeFromCamera, TheEmulatorAnswersItsPayloadSize) {
    std::string error;
    auto camera = tavric::testing::StartCameraInPair(*pair_, {}, &error);
    ASSERT_TRUE(camera) << error;
    // An assertion inside OpenCamera only leaves that function; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(OpenCamera());
    GC_ERROR rc = 1;
    const uint64_t payload = PayloadSize(&rc);
    EXPECT_EQ(rc, 0);
    int64_t expected = 0;
    ASSERT_TRUE(camera->FeatureInt("PayloadSize", &expected));
    EXPECT_EQ(payload, uint64_t(expected));
    EXPECT_EQ(payload, 1280u * 1024u);  // the default Mono8 frame
    // Closed while the camera still runs, and cleared so that TearDown does not close it again.
    hal_->CloseDevice(device_);
    device_ = nullptr;
    camera->Stop();
}

TEST_F(PayloadSizeFromCamera, DebiansFakeCameraHasNoSuchRegister) {
    if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    pid_t pid = -1;
    // Spawning inside the callback starts the process in the camera's namespace. The address
    // string only has to live until posix_spawn returns.
    pair_->RunInCamera([&] {
        std::string address = pair_->CameraAddress();
        char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"),     address.data(),
                        const_cast<char*>("-s"),        const_cast<char*>("PS0001"), nullptr};
        if (posix_spawn(&pid, kFakeCamera, nullptr, nullptr, argv, environ) != 0) pid = -1;
    });
    ASSERT_GT(pid, 0);
    // A failure here must not leave the test early, because the spawned process still has to be
    // stopped and reaped below.
    OpenCamera(true);
    if (!HasFatalFailure()) {
        GC_ERROR rc = 1;
        EXPECT_EQ(PayloadSize(&rc), 0u);
        EXPECT_EQ(rc, 0);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace
