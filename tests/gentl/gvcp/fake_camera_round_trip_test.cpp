// A READREG round trip through GenTL::CommSocket against real GigE Vision peers
// (Debian's fake camera, the camera emulator) in a namespace pair made by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "camemu/emulator.h"
#include "gentl/api/error_cache.h"
#include "gentl/gvcp/comm_socket.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/request_id.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"

extern char** environ;

namespace GenTL {
namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::testing::NetnsPair;

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";
constexpr uint32_t kHeartbeatTimeoutRegister = 0x0938;

// The fake camera as a child process started inside the camera namespace; killed by
// its process id when the test ends.
class FakeCamera {
public:
    FakeCamera(const NetnsPair& pair) {
        pair.RunInCamera([&] {
            std::string address = pair.CameraAddress();
            char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"),     address.data(),
                            const_cast<char*>("-s"),        const_cast<char*>("RT0001"), nullptr};
            if (posix_spawn(&pid_, kFakeCamera, nullptr, nullptr, argv, environ) != 0) pid_ = -1;
        });
    }
    ~FakeCamera() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// Sends READREG of the heartbeat time-out through a CommSocket until the peer
// answers (it may still be starting); returns whether it did, with the value.
bool ReadHeartbeatTimeout(const NetnsPair& pair, uint32_t* value) {
    uint32_t host = 0;
    EXPECT_TRUE(tavric::platform::ParseIpv4(pair.HostAddress(), &host));
    CommSocket s;
    EXPECT_EQ(s.OpenAndBindSocket(Ipv4Endpoint{host, 0}, pair.CameraAddress(), kGvcpPort, false, 100, 0, 0), 0);
    std::atomic<uint16_t> requestId{1};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const uint16_t id = NextRequestId(requestId);
        const auto cmd = BuildReadRegCommand(id, {kHeartbeatTimeoutRegister});
        EXPECT_EQ(s.Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0), 0);
        uint8_t buf[kGvcpMaxPacketSize];
        ReceivedDatagram got;
        if (s.Receive(buf, sizeof buf, true, &got) != 0) continue;
        GvcpAckHeader h;
        if (CheckAckDatagram(buf, got.length, got.from, s.Remote(), &h) != AckVerdict::kAccepted) continue;
        if (h.ackId != id || h.answer != kGvcpReadRegAck) continue;
        EXPECT_EQ(h.status, kGevStatusSuccess);
        EXPECT_EQ(h.length, 4);
        EXPECT_TRUE(ReadBe32(buf, got.length, kGvcpHeaderSize, value));
        s.Close();
        return true;
    }
    s.Close();
    return false;
}

TEST(FakeCameraRoundTrip, ReadRegOfTheHeartbeatTimeout) {
    if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    FakeCamera camera(*pair);
    ASSERT_TRUE(camera.Started());
    uint32_t value = 0;
    ASSERT_TRUE(ReadHeartbeatTimeout(*pair, &value)) << "no READREG_ACK from the fake camera";
    // GigE Vision's default heartbeat time-out is 3000 ms; the register is never 0.
    EXPECT_GT(value, 0u);
}

TEST(EmulatorRoundTrip, ReadRegOfTheHeartbeatTimeout) {
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::camemu::EmulatorConfig cfg;
    cfg.heartbeat_timeout_ms = 2750;
    auto cam = tavric::testing::StartCameraInPair(*pair, cfg, &why);
    ASSERT_TRUE(cam) << why;
    uint32_t value = 0;
    ASSERT_TRUE(ReadHeartbeatTimeout(*pair, &value));
    EXPECT_EQ(value, 2750u);
    cam->Stop();
}

}  // namespace
}  // namespace GenTL
