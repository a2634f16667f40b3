// The GigE Vision device on Debian's fake GigE Vision camera (aravis), a peer written
// apart from this code, in a namespace pair made by the test: control is taken and
// kept, its pending timeout of 0 is not taken as a 1 ms acknowledge wait, and its
// description comes whole through the remote port.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/remote_device_gev.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "support/scoped_work_dir.h"

// Runs the aravis fake camera as a child process in the camera's network namespace and opens it
// with the same HAL and device classes that serve real cameras. SetUp spawns the process,
// registers its address for unicast discovery and polls until it answers; only then are the device
// module and its handle created. The test checks control, the acknowledge timeout and the
// description, and TearDown closes the device before it ends the process. The environ variable
// declared here is handed on to the child.
extern char** environ;

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using tavric::testing::NetnsPair;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

class DeviceOnFakeCamera : public ::testing::Test {
protected:
    // A skip or a fatal failure here keeps the test body from running, but TearDown still follows,
    // so it has to cope with any step at which this stopped.
    void SetUp() override {
        if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        // The spawn happens inside the callback because a child inherits the network namespace of
        // the thread that creates it.
        pair_->RunInCamera([&] {
            std::string address = pair_->CameraAddress();
            char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"),     address.data(),
                            const_cast<char*>("-s"),        const_cast<char*>("FK0001"), nullptr};
            // posix_spawn reports failure through its return value. The pid is then forced to -1,
            // which the assertion below and TearDown both recognise as no child.
            if (posix_spawn(&pid_, kFakeCamera, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        });
        ASSERT_GT(pid_, 0);
        hal_ = std::make_unique<HALGev>();
        std::vector<std::string> ids;
        ASSERT_EQ(hal_->GetInterfaces(ids), 0);
        // Holds the host's address in the form used by the interface entries, so the two can be
        // compared directly.
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        for (const auto& e : hal_->Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_->OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        // The fake camera announces subnet mask 0, so only a unicast answer opens it.
        uint32_t camera = 0;
        tavric::platform::ParseIpv4(pair_->CameraAddress(), &camera);
        ASSERT_EQ(hal_->AddUnicastDiscoveryDevice(adapter_, camera), 0);
        // It may still be starting: discover until it answers.
        DiscoveredDevices found;
        // Limits the polling to ten seconds, so a camera that does not answer ends in a failure
        // and not in a hang.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal_->GetDevices(adapter_, found, 200);
        ASSERT_FALSE(found.empty()) << "the fake camera did not answer discovery";
        // Its answer to the broadcast, when it came through, stands beside the unicast one.
        for (const auto& entry : found) ASSERT_EQ(entry, found[0]) << "another device answered";
        // Taking the first entry is enough, as all entries were just found to be equal.
        ASSERT_EQ(hal_->OpenDevice(adapter_, found[0].second, &handle_), 0);
        device_ = std::make_unique<DeviceGev>(hal_.get(), "fake", nullptr, handle_);
        ASSERT_EQ(CreateHandle(&own_, static_cast<IDevice*>(device_.get())), 0);
    }
    // The device goes first, since closing it still needs the adapter and a running camera.
    void TearDown() override {
        if (device_) device_->Close();
        device_.reset();
        if (own_) DeleteHandle(own_);
        if (adapter_) hal_->CloseInterface(adapter_);
        hal_.reset();
        // The check matters: kill with a pid of -1 would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Collects the child's exit, so no zombie remains and the process is gone before its
            // namespace pair is released.
            waitpid(pid_, nullptr, 0);
        }
        cwd_.reset();
        pair_.reset();
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    pid_t pid_ = -1;
    std::unique_ptr<HALGev> hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* handle_ = nullptr;
    std::unique_ptr<DeviceGev> device_;
    GenTLHandle* own_ = nullptr;
};

TEST_F(DeviceOnFakeCamera, OpensWithControlAndServesTheDescription) {
    // Starts with all bits set, so the 0 expected below must have come from the camera.
    uint32_t pending = 0xFFFFFFFF;
    ASSERT_EQ(hal_->ReadReg(handle_, DeviceRegisters::kPendingTimeout, &pending), 0);
    ASSERT_EQ(device_->Open(DEVICE_ACCESS_CONTROL, own_), 0);
    INFO_DATATYPE type;
    int32_t status = 0;
    size_t size = sizeof status;
    ASSERT_EQ(device_->GetInfo(DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), 0);
    EXPECT_EQ(status, DEVICE_ACCESS_STATUS_READWRITE);
    uint32_t ccp = 0;
    ASSERT_EQ(hal_->ReadReg(handle_, DeviceRegisters::kCcp, &ccp), 0);
    // Looks at one bit only; other bits of the register are left open.
    EXPECT_EQ(ccp & 0x2, 0x2u);
    int32_t timeout = -1;
    ASSERT_EQ(handle_->socket->GetTimeout(&timeout), 0);
    EXPECT_EQ(pending, 0u) << "the fake camera announces no pending timeout";
    // The wait must remain at 200 when the camera announces 0, as a wait taken from that 0 would
    // be too short for its answers.
    EXPECT_EQ(timeout, 200) << "a pending timeout of 0 became the acknowledge wait";

    PORT_HANDLE h = nullptr;
    ASSERT_EQ(device_->GetPort(&h), 0);
    auto* port = static_cast<RemoteDeviceGev*>(HandleModule(h));
    size = 0;
    ASSERT_EQ(port->GetPortURL(nullptr, &size), 0);
    std::string url(size, '\0');
    ASSERT_EQ(port->GetPortURL(url.data(), &size), 0);
    url.resize(strlen(url.c_str()));
    const size_t a = url.find(';'), b = url.find(';', a + 1);
    // Also catches a missing first semicolon, because the search for the second then starts at 0
    // and finds none.
    ASSERT_NE(b, std::string::npos) << url;
    const auto address = std::stoull(url.substr(a + 1, b - a - 1), nullptr, 16);
    const auto length = static_cast<size_t>(std::stoull(url.substr(b + 1), nullptr, 16));
    std::string xml(length, '\0');
    size = length;
    // Its length is no whole number of words: the tail read is rounded up.
    ASSERT_EQ(port->ReadPort(address, xml.data(), &size), 0) << url;
    // With position 0, rfind matches at the very start only, so leading stray bytes would fail the
    // test.
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u) << xml.substr(0, 64);
    EXPECT_NE(xml.find("RegisterDescription"), std::string::npos);
    // The string was created full of zeros, so a gap that the transfer did not fill would show
    // here.
    EXPECT_EQ(xml.find('\0'), std::string::npos) << "zero bytes inside the description";

    ASSERT_EQ(device_->Close(), 0);
    // With the pointer empty, TearDown does not call Close a second time.
    device_.reset();
}

}  // namespace
