// The emulator's TCP stream channel from a plain TCP client in a namespace pair:
// each frame as one block with its 60-byte header while SCP holds 58243, nothing
// while SCP is 0, and the faults for the receivers' tests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "camera_fixture.h"
#include "host_link.h"

namespace tavric::testing {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kPort = 58243;
constexpr uint32_t kW = 64, kH = 64;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }

class TcpChannel : public CameraTest {
protected:
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        CameraTest::TearDown();
    }
    void Connect(uint32_t camera_ip) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(camera_ip);
        ASSERT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!cam_->TcpHostConnected() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(cam_->TcpHostConnected());
    }
    // Reads exactly n bytes; fewer when the camera closes or nothing comes in time.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds timeout = 3000ms) {
        std::vector<uint8_t> out(n);
        size_t at = 0;
        while (at < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(timeout.count())) <= 0) break;
            const ssize_t got = ::recv(fd_, out.data() + at, n - at, 0);
            if (got <= 0) break;
            at += size_t(got);
        }
        out.resize(at);
        return out;
    }
    // Control, a 64 x 64 Mono8 image, SCDA to the host and SCP to scp.
    void SetUpChannel(GvcpClient& c, uint32_t scp) {
        ASSERT_EQ(c.WriteReg(kRegCcp, 2), kOk);
        ASSERT_EQ(WriteInt(c, "Width", kW), kOk);
        ASSERT_EQ(WriteInt(c, "Height", kH), kOk);
        ASSERT_EQ(c.WriteReg(kRegScda, host_ip_), kOk);
        ASSERT_EQ(c.WriteReg(kRegScp, scp), kOk);
    }
    int fd_ = -1;
};

TEST_F(TcpChannel, EachFrameIsOneBlockWithItsHeader) {
    START_CAMERA();
    EXPECT_TRUE(desc_->Register("TCPEnable").has_value());
    EXPECT_TRUE(desc_->EntryValue("TransportStreamProtocol", "UDP").has_value());
    EXPECT_TRUE(desc_->EntryValue("TransportStreamProtocol", "TCP").has_value());
    GvcpClient c(camera_ip_);
    ASSERT_NO_FATAL_FAILURE(SetUpChannel(c, kPort));
    ASSERT_NO_FATAL_FAILURE(Connect(camera_ip_));
    const uint32_t payload = ReadInt(c, "PayloadSize");
    ASSERT_EQ(payload, kW * kH);
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    uint64_t previous = 0;
    for (int i = 0; i < 2; ++i) {
        const auto block = Read(60 + payload);
        ASSERT_EQ(block.size(), 60u + payload);
        EXPECT_EQ(Be32(&block[0]), payload);
        const uint64_t id = Be64(&block[12]);
        EXPECT_NE(id, 0u);
        if (i == 1) {
            EXPECT_EQ(id, previous + 1);
        }
        previous = id;
        EXPECT_EQ(block[6] & 0x0F, 1);             // leader format
        EXPECT_EQ(block[26] << 8 | block[27], 1);  // image payload
        EXPECT_EQ(Be32(&block[36]), 0x01080001u);  // Mono8
        EXPECT_EQ(Be32(&block[40]), kW);
        EXPECT_EQ(Be32(&block[44]), kH);
    }
    // SCP 0 ends it: at most the block in flight still arrives.
    ASSERT_EQ(c.WriteReg(kRegScp, 0), kOk);
    const uint64_t sent = cam_->Stats().frames_sent;
    Read(100000, 300ms);
    EXPECT_LE(cam_->Stats().frames_sent, sent + 1);
    EXPECT_TRUE(Read(1, 300ms).empty());
    ASSERT_EQ(WriteInt(c, "AcquisitionStop", 1), kOk);
}

TEST_F(TcpChannel, FaultsCutTheBlockChangeTheLengthAndCloseTheConnection) {
    START_CAMERA();
    cam_->SetTcpStreamFaults({.piece_bytes = 1500, .pause = 300ms, .length_offset = -3});
    GvcpClient c(camera_ip_);
    ASSERT_NO_FATAL_FAILURE(SetUpChannel(c, kPort));
    ASSERT_NO_FATAL_FAILURE(Connect(camera_ip_));
    ASSERT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
    // The first piece alone, then a pause.
    auto first = Read(1500);
    ASSERT_EQ(first.size(), 1500u);
    EXPECT_TRUE(Read(1, 100ms).empty());
    const auto rest = Read(60 + kW * kH - 1500);
    ASSERT_EQ(rest.size(), 60u + kW * kH - 1500);
    EXPECT_EQ(Be32(&first[0]), kW * kH - 3);
    // Closed after 100 bytes of the next block.
    cam_->SetTcpStreamFaults({.close_after_bytes = 100});
    std::vector<uint8_t> tail;
    for (int i = 0; i < 3; ++i) {
        auto more = Read(60 + kW * kH);
        if (more.size() < 60 + kW * kH) {
            tail = more;
            break;
        }
    }
    EXPECT_EQ(tail.size() % (60 + kW * kH), 100u);
    EXPECT_FALSE(cam_->TcpHostConnected());
    ASSERT_EQ(WriteInt(c, "AcquisitionStop", 1), kOk);
}

}  // namespace
}  // namespace tavric::testing
