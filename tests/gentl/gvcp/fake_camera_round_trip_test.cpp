// A READREG round trip through GenTL::CommSocket against a real GigE Vision peer
// (Debian's fake camera) in a namespace pair made by the test.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/comm_socket.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/request_id.h"
#include "support/netns_pair.h"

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
            char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"), address.data(),
                            const_cast<char*>("-s"), const_cast<char*>("RT0001"), nullptr};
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

TEST(FakeCameraRoundTrip, ReadRegOfTheHeartbeatTimeout) {
    if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    FakeCamera camera(*pair);
    ASSERT_TRUE(camera.Started());

    uint32_t host = 0;
    ASSERT_TRUE(tavric::platform::ParseIpv4(pair->HostAddress(), &host));
    CommSocket s;
    ASSERT_EQ(s.OpenAndBindSocket(Ipv4Endpoint{host, 0}, pair->CameraAddress(), kGvcpPort, false, 100, 0, 0), 0);

    std::atomic<uint16_t> requestId{1};
    // The camera needs a moment to come up: repeat the command until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool answered = false;
    uint32_t value = 0;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        const uint16_t id = NextRequestId(requestId);
        const auto cmd = BuildReadRegCommand(id, {kHeartbeatTimeoutRegister});
        ASSERT_EQ(s.Send(cmd.data(), static_cast<uint32_t>(cmd.size()), 0), 0);
        uint8_t buf[kGvcpMaxPacketSize];
        ReceivedDatagram got;
        if (s.Receive(buf, sizeof buf, true, &got) != 0) continue;
        GvcpAckHeader h;
        if (CheckAckDatagram(buf, got.length, got.from, s.Remote(), &h) != AckVerdict::kAccepted) continue;
        if (h.ackId != id || h.answer != kGvcpReadRegAck) continue;
        EXPECT_EQ(h.status, kGevStatusSuccess);
        EXPECT_EQ(h.length, 4);
        ASSERT_TRUE(ReadBe32(buf, got.length, kGvcpHeaderSize, &value));
        answered = true;
    }
    ASSERT_TRUE(answered) << "no READREG_ACK from the fake camera";
    // GigE Vision's default heartbeat time-out is 3000 ms; the register is never 0.
    EXPECT_GT(value, 0u);
    RecordProperty("heartbeat_timeout_ms", std::to_string(value));
    s.Close();
}

}  // namespace
}  // namespace GenTL
