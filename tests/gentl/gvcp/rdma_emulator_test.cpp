// The emulated camera's RDMA stream channel in a namespace pair: the host end is the
// Network Direct layer's TCP stand-in, the camera's registers are written through
// the control channel (HALGev). Frames against credits in GVSP and GenDC mode,
// refused requests, faults, and the death of either side.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/error_cache.h"
#include "gentl/gvcp/hal_gev.h"
#include "netns/netns_pair.h"
#include "platform/tcp_rdma_provider.h"
#include "support/scoped_work_dir.h"
#include "tests/gentl/gvcp/control_to_camera.h"
#include "tests/platform/rdma_host.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/camera_program.h"
#include "tests/support/emulated_sensor.h"

namespace GenTL {
namespace {

using namespace std::chrono_literals;
namespace plat = tavric::platform;
using tavric::camemu::RdmaMode;
using tavric::testing::Eventually;
using tavric::testing::NetnsPair;

// StartProgram passes the same size as the text 64x64, so the two must change together. One frame
// is 64 * 64 = 4096 bytes.
constexpr uint32_t kSide = 64;
constexpr size_t kPayload = kSide * kSide;  // Mono8
constexpr uint32_t kScp = 0x0D00, kScc = 0x0D20, kScda = 0x0D18, kGvspCapability = 0x092C, kGvspConfiguration = 0x0960,
                   kSceba = 0x0D3C;
constexpr uint32_t kMono8 = 0x01080001;

// Each byte is widened before its shift, which keeps a top byte of 0x80 or more out of the sign
// bit of int.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
// Runs from the last byte down, so the bytes 01 02 with n = 2 give 0x0201. n must not exceed 8.
// The GenDC descriptor is read with this, GVSP headers with Be32 and Be64.
uint64_t Le(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// "GEV_RDMA", 1, seven zeros, the key big-endian.
std::vector<uint8_t> PrivateData(uint32_t key, const char* magic = "GEV_RDMA") {
    // Takes exactly eight characters, so magic must have at least that many. The result is 8 + 1 +
    // 7 + 4 = 20 bytes, and key 0x5EC0DE01 ends it as 5E C0 DE 01.
    std::vector<uint8_t> d(magic, magic + 8);
    d.push_back(1);
    d.insert(d.end(), 7, 0);
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(key >> s));
    return d;
}

// The receive regions of one frame buffer and the credits that go with them.
struct FrameBuffer {
    // Leader and trailer have room to spare, but the payload region is exactly one frame. The
    // fault test relies on that: a single extra byte must overflow it.
    std::vector<uint8_t> leader = std::vector<uint8_t>(1024), payload = std::vector<uint8_t>(kPayload),
                         trailer = std::vector<uint8_t>(1024);
    // Holds the bytes of credits already handed to PostSend. Growing the outer vector moves the
    // inner ones without moving their bytes, so earlier sends keep valid addresses.
    std::vector<std::vector<uint8_t>> credits;
};

// Fixture that owns both ends of the stream. A GVSP test calls Start, PointAtHost, Connect, Credit
// and AwaitCredits, and only then starts acquisition; a GenDC test writes the key and the
// configuration register in place of PointAtHost. The helpers use ASSERT macros, which return from
// the helper alone, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class RdmaCamera : public ::testing::Test {
protected:
    void TearDown() override {
        // Takes Start apart from the host end backwards: RDMA objects go before the provider that
        // serves them, the control channel before the camera, and the namespace pair after
        // everything that runs in it. provider_ and cam_ are tested because Start may have
        // returned early or used the program.
        host_.Release();
        if (provider_) {
            EXPECT_EQ(plat::NdCleanup(), plat::kNdSuccess);
            plat::SetNetworkDirectProvider(nullptr);
        }
        control_.Close();
        if (cam_) cam_->Stop();
        cam_.reset();
        program_.Kill();
        cwd_.reset();
        pair_.reset();
        ErrorCache::Destroy();
    }

    // The pair, the camera in the given mode (in-process, or the program), the
    // device opened through the control channel and the host's RDMA end.
    void Start(RdmaMode mode, bool asProgram = false) {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        ErrorCache::Destroy();
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        if (asProgram) {
            ASSERT_NO_FATAL_FAILURE(StartProgram(mode));
        } else {
            tavric::camemu::EmulatorConfig cfg;
            cfg.sensor_width = kSide;
            cfg.sensor_height = kSide;
            cfg.rdma = mode;
            std::string error;
            cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
            ASSERT_TRUE(cam_) << error;
        }
        ASSERT_NO_FATAL_FAILURE(control_.Open(*pair_));
        hal_ = control_.gev.get();
        device_ = control_.device;
        hostNbo_ = control_.hostNbo;
        cameraNbo_ = control_.cameraNbo;

        plat::TcpRdmaAdapter a;
        a.addressNbo = hostNbo_;
        // The provider has to be installed before NdStartup, and host_ opens on the adapter
        // address given here. Port 0 leaves the choice of local port to the provider.
        provider_ = std::make_shared<plat::TcpRdmaProvider>(std::vector<plat::TcpRdmaAdapter>{a});
        plat::SetNetworkDirectProvider(provider_);
        ASSERT_EQ(plat::NdStartup(), plat::kNdSuccess);
        ASSERT_NO_FATAL_FAILURE(host_.Open(plat::Ipv4Endpoint{hostNbo_, 0}));
    }

    // tavric-camera-emulator in the camera namespace, until it says it serves.
    void StartProgram(RdmaMode mode) {
        // cam_ stays null on this path, so a test that uses the program cannot call AwaitCredits
        // or read the camera's statistics.
        std::string error;
        ASSERT_TRUE(program_.Start(*pair_, CAMEMU_PROGRAM,
                                   {"--address", pair_->CameraAddress(), "--sensor", "64x64", "--rdma",
                                    mode == RdmaMode::kGvsp ? "gvsp" : "gendc"},
                                   &error))
            << error;
    }

    uint32_t Read(uint32_t address) {
        uint32_t v = 0;
        // A failed access is recorded as a test failure but does not stop the caller, which goes
        // on with the value in v.
        EXPECT_EQ(hal_->ReadReg(device_, address, &v), 0) << std::hex << address;
        return v;
    }
    void Write(uint32_t address, uint32_t value) {
        EXPECT_EQ(hal_->WriteReg(device_, address, value), 0) << std::hex << address;
    }
    void Feature(const std::string& name, uint32_t value) {
        // The register address is looked up by feature name in the camera's XML. With the program
        // there is no cam_ to ask, so a default emulator supplies the XML; this needs the
        // feature's address to be the same for both configurations. Address 0 means the name was
        // not found.
        const std::string xml = cam_ ? cam_->Xml() : tavric::camemu::Emulator({}).Xml();
        const uint32_t address = tavric::testing::DescribedRegister(xml, name);
        ASSERT_NE(address, 0u) << name;
        Write(address, value);
    }
    // GVSP mode: the stream channel pointed at the host's RDMA port.
    void PointAtHost() {
        // Registers take values in host order while hostNbo_ is in network order, hence the
        // conversion.
        Write(kScda, ntohl(hostNbo_));
        // The value must not be 0: the refusal test leaves this register at 0 and its request is
        // turned down.
        Write(kScp, 3956);
    }
    plat::Ipv4Endpoint CameraPort() const { return plat::Ipv4Endpoint{cameraNbo_, htons(3956)}; }

    // Connects, completes the connection and posts the buffers' receives in order.
    void Connect(std::vector<FrameBuffer>& buffers, bool gvsp, uint32_t key = 0x5EC0DE01) {
        // Three requests per buffer cover the leader, payload and trailer receives as well as the
        // three credit sends; four buffers give a depth of 12. GenDC needs fewer.
        ASSERT_NO_FATAL_FAILURE(host_.MakeQueuePair(uint32_t(buffers.size() * 3)));
        ASSERT_NO_FATAL_FAILURE(host_.MakeConnector());
        // Receives are posted before the connection exists, so the first message already has a
        // region. Their order is the order in which messages land.
        for (FrameBuffer& b : buffers) ASSERT_NO_FATAL_FAILURE(PostFrame(b, gvsp));
        ASSERT_EQ(host_.Connect(CameraPort(), PrivateData(key)), plat::kNdSuccess);
        ASSERT_EQ(host_.connector->CompleteConnect(&host_.connect), plat::kNdSuccess);
        // Pending is the good answer here: the request completes when the connection ends, and the
        // tests wait on host_.watch.event for that.
        ASSERT_EQ(host_.connector->NotifyDisconnect(&host_.watch), plat::kNdPending);
    }
    // The receives of one buffer, then its credits: three in GVSP mode, one in GenDC.
    void PostFrame(FrameBuffer& b, bool gvsp) {
        if (gvsp) {
            // The region's address doubles as the request context, which lets ExpectGvspFrame
            // check that each message landed in the region meant for it.
            ASSERT_EQ(host_.PostReceive(b.leader, b.leader.data()), plat::kNdSuccess);
            ASSERT_EQ(host_.PostReceive(b.payload, b.payload.data()), plat::kNdSuccess);
            ASSERT_EQ(host_.PostReceive(b.trailer, b.trailer.data()), plat::kNdSuccess);
        } else {
            // Resized before posting, because a later resize could leave the posted address or
            // length stale.
            b.leader.resize(176);  // the descriptor's size
            ASSERT_EQ(host_.PostReceive(b.leader, b.leader.data()), plat::kNdSuccess);
            ASSERT_EQ(host_.PostReceive(b.payload, b.payload.data()), plat::kNdSuccess);
        }
    }
    void Credit(FrameBuffer& b, int n) {
        for (int i = 0; i < n; ++i) {
            // A credit is four bytes. The refusal test sends one that starts with 0x02 instead,
            // and the camera counts it as bad.
            b.credits.push_back({0x01, 0x00, 0x00, 0x01});
            ASSERT_EQ(host_.PostSend(b.credits.back(), nullptr), plat::kNdSuccess);
        }
    }
    // The camera has taken n credits in all, so that the next frame finds them.
    void AwaitCredits(uint64_t n) {
        // The count runs over the camera's whole life, not per connection: four buffers with three
        // credits each are awaited as 12. Starting acquisition earlier could skip frames and shift
        // the block ids the tests expect.
        ASSERT_TRUE(Eventually([&] { return cam_->RdmaStats().credits >= n; })) << n << " credits";
    }
    // The next completed receive (credit sends are passed over).
    std::optional<plat::NdResult> NextReceive(std::chrono::milliseconds timeout = 2000ms) {
        for (;;) {
            // Each pass waits with the full timeout again, so credit sends ahead of the receive
            // can lengthen the total wait. An empty result means that one wait ran out.
            auto r = host_.NextResult(timeout);
            if (!r || r->requestType == plat::NdRequestType::kReceive) return r;
            EXPECT_EQ(r->status, plat::kNdSuccess) << "a credit send";
        }
    }
    // The three receives of one GVSP frame into b; its block id.
    uint64_t ExpectGvspFrame(FrameBuffer& b) {
        // Completions must come in posting order. If one is missing the function returns 0, which
        // also fails the callers' comparisons, since they expect ids from 1 up.
        for (std::vector<uint8_t>* region : {&b.leader, &b.payload, &b.trailer}) {
            auto r = NextReceive();
            if (!r) {
                ADD_FAILURE() << "no receive";
                return 0;
            }
            EXPECT_EQ(r->status, plat::kNdSuccess);
            EXPECT_EQ(r->requestContext, region->data());
        }
        const uint64_t id = Be64(b.leader.data() + 8);
        EXPECT_EQ(b.leader[4], 0x81) << "extended-id leader";
        // Only the low 16 bits of this word are compared; the upper half is left open.
        EXPECT_EQ(Be32(b.leader.data() + 20) & 0xFFFF, 1u) << "payload type image";
        EXPECT_EQ(Be32(b.leader.data() + 32), kMono8);
        EXPECT_EQ(Be32(b.leader.data() + 36), kSide);
        EXPECT_EQ(Be32(b.leader.data() + 40), kSide);
        EXPECT_TRUE(b.payload == tavric::testing::Mono8BeamFrame(kSide, kSide)) << "block " << id;
        EXPECT_EQ(b.trailer[4], 0x82) << "extended-id trailer";
        // The trailer must repeat the leader's block id, which shows that both belong to one
        // frame.
        EXPECT_EQ(Be64(b.trailer.data() + 8), id);
        EXPECT_EQ(Be32(b.trailer.data() + 24), kSide) << "size_y";
        return id;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> cam_;
    tavric::testing::CameraProgram program_;
    tavric::testing::ControlToCamera control_;
    HALGev* hal_ = nullptr;  // control_'s
    DeviceHandle* device_ = nullptr;
    uint32_t hostNbo_ = 0, cameraNbo_ = 0;
    std::shared_ptr<plat::TcpRdmaProvider> provider_;
    tavric::testing::RdmaHostEnd host_;
};

// Four buffers with three credits each allow exactly frames 1 to 4. After that the camera must
// skip whole frames until one more buffer is posted and credited.
TEST_F(RdmaCamera, GvspFramesGoAsFarAsTheCredits) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    EXPECT_FALSE(hal_->IsGvrspAvailableOnDevice(device_));
    ASSERT_NO_FATAL_FAILURE(PointAtHost());
    std::vector<FrameBuffer> buffers(4);
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, true));
    for (FrameBuffer& b : buffers) ASSERT_NO_FATAL_FAILURE(Credit(b, 3));
    ASSERT_NO_FATAL_FAILURE(AwaitCredits(12));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    for (uint64_t frame = 1; frame <= 4; ++frame) EXPECT_EQ(ExpectGvspFrame(buffers[frame - 1]), frame);

    // Out of credits: whole frames are skipped, and counted.
    ASSERT_TRUE(Eventually([&] { return cam_->RdmaStats().frames_skipped >= 2; }));
    // Blocks 1 to 4 were sent, so after s skipped frames the next one sent is block 5 + s; three
    // skips give block 8. This count is read before the new credits go out and is a lower bound
    // for s. The count read after the frame has arrived is an upper bound, as more frames may have
    // been skipped by then.
    const uint64_t skippedBefore = cam_->RdmaStats().frames_skipped;
    // A fresh buffer is all zeros, so the bytes of the first frame cannot satisfy the checks on
    // the new one.
    buffers[0] = FrameBuffer{};
    // The receive goes first, because the credits that follow allow the camera to send into it.
    ASSERT_NO_FATAL_FAILURE(PostFrame(buffers[0], true));
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    const uint64_t next = ExpectGvspFrame(buffers[0]);
    EXPECT_GE(next - 5, skippedBefore) << "every frame between took its block id";
    EXPECT_LE(next - 5, cam_->RdmaStats().frames_skipped);
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStop", 1));

    const auto stats = cam_->RdmaStats();
    EXPECT_EQ(stats.connections, 1u);
    // 12 credits at the start and 3 for the reposted buffer; likewise 4 + 1 frames sent below.
    EXPECT_EQ(stats.credits, 15u);
    EXPECT_EQ(stats.bad_credits, 0u);
    EXPECT_EQ(stats.frames_sent, 5u);
    EXPECT_EQ(cam_->Stats().packets_sent, 0u) << "no GVSP datagram in RDMA mode";
}

// Each case spoils one thing, either in the private data or in the registers, and must be refused.
// A correct request then has to succeed on the same camera.
TEST_F(RdmaCamera, GvspRefusesRequestsThatDoNotFit) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    std::vector<uint8_t> shortData = PrivateData(7);
    // Leaves 19 of the 20 bytes, with the last byte of the key gone.
    shortData.pop_back();
    const struct {
        const char* what;
        uint32_t scda;  // host order, 0: the host
        uint32_t scp;
        std::vector<uint8_t> privateData;
    } cases[] = {
        {"bad private data", 0, 3956, PrivateData(7, "GEV_RDMX")},
        {"a short request", 0, 3956, shortData},
        {"another host", 0xA9FE0A09, 3956, PrivateData(7)},
        {"SCP not set", 0, 0, PrivateData(7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both registers are written in every round, so no case inherits the setting of the one
        // before.
        Write(kScda, c.scda ? c.scda : ntohl(hostNbo_));
        Write(kScp, c.scp);
        ASSERT_NO_FATAL_FAILURE(host_.MakeQueuePair(3));
        ASSERT_NO_FATAL_FAILURE(host_.MakeConnector());
        EXPECT_EQ(host_.Connect(CameraPort(), c.privateData), plat::kNdConnectionRefused);
    }
    EXPECT_EQ(cam_->RdmaStats().rejects, 4u);
    EXPECT_EQ(cam_->RdmaStats().connections, 0u);
    // A host that fits, and a bad credit, which is counted and changes nothing.
    ASSERT_NO_FATAL_FAILURE(PointAtHost());
    std::vector<FrameBuffer> buffers(1);
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, true));
    std::vector<uint8_t> bad{0x02, 0x00, 0x00, 0x01};
    ASSERT_EQ(host_.PostSend(bad, nullptr), plat::kNdSuccess);
    // The pair was made for one buffer, which allows three sends. The bad credit and three good
    // ones make four, so the first must complete before Credit posts the rest.
    auto sent = host_.NextResult();  // the pair's sends are three deep
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->requestType, plat::NdRequestType::kSend);
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    ASSERT_NO_FATAL_FAILURE(AwaitCredits(3));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    EXPECT_EQ(ExpectGvspFrame(buffers[0]), 1u);
    EXPECT_EQ(cam_->RdmaStats().bad_credits, 1u);
    // The bad credit is counted apart and not among these, and block 1 still went out on the three
    // good ones.
    EXPECT_EQ(cam_->RdmaStats().credits, 3u);
}

// In this mode the camera publishes its descriptor through registers, checks the key written there
// against the request, and sends two messages per frame, descriptor and payload, for a single
// credit.
TEST_F(RdmaCamera, GenDcRegistersDescriptorAndOneCreditAFrame) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGenDc));
    EXPECT_TRUE(Read(kGvspCapability) & 0x04000000);
    EXPECT_TRUE(Read(kScc) & 0x00000080);
    EXPECT_TRUE(hal_->IsGvrspAvailableOnDevice(device_));
    uint32_t scp = 0;
    EXPECT_NE(hal_->ReadReg(device_, kScp, &scp), 0) << "SCP is not readable";

    // This register holds the address of a block, not a value: the block's first word is the
    // descriptor's address, the next its size, and the key lies at offset 0x4C.
    const uint32_t base = Read(kSceba);
    const uint32_t descriptorAt = Read(base), descriptorSize = Read(base + 4);
    // The fields checked below end at byte 168, so this size keeps the reads inside the vector.
    // PostFrame's region of 176 bytes must also be large enough for the descriptor.
    EXPECT_GE(descriptorSize, 172u);
    std::vector<uint8_t> d(descriptorSize);
    ASSERT_EQ(hal_->ReadMem(device_, descriptorAt, d.data(), d.size()), 0);
    EXPECT_EQ(Le(&d[52], 4), 1u) << "one component";
    EXPECT_EQ(Le(&d[128], 4), kMono8);
    EXPECT_EQ(Le(&d[144], 8), kPayload) << "image data size = PayloadSize";
    EXPECT_EQ(Le(&d[160], 4), kSide);
    EXPECT_EQ(Le(&d[164], 4), kSide);

    const uint32_t key = 0xC0FFEE11;
    Write(base + 0x4C, key);
    EXPECT_EQ(Read(base + 0x4C), key);
    // Not selected for GVRSP yet, then the wrong key: both refused.
    ASSERT_NO_FATAL_FAILURE(host_.MakeQueuePair(2));
    // The key is already right, so what is lacking is the configuration bit set below.
    EXPECT_EQ(host_.Connect(CameraPort(), PrivateData(key)), plat::kNdConnectionRefused);
    // Swaps one mode bit for the other and keeps the rest: 0x08000001 would become 0x04000001.
    Write(kGvspConfiguration, (Read(kGvspConfiguration) & ~0x08000000u) | 0x04000000u);
    EXPECT_EQ(Read(kGvspConfiguration) & 0x0C000000u, 0x04000000u);
    ASSERT_NO_FATAL_FAILURE(host_.MakeConnector());
    ASSERT_NO_FATAL_FAILURE(host_.MakeQueuePair(2));
    // The mode is selected by now, which leaves the key, one too high, as the reason for the
    // refusal.
    EXPECT_EQ(host_.Connect(CameraPort(), PrivateData(key + 1)), plat::kNdConnectionRefused);
    ASSERT_NO_FATAL_FAILURE(host_.MakeConnector());

    std::vector<FrameBuffer> buffers(2);
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, false, key));
    for (FrameBuffer& b : buffers) ASSERT_NO_FATAL_FAILURE(Credit(b, 1));
    ASSERT_NO_FATAL_FAILURE(AwaitCredits(2));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    for (uint64_t frame = 1; frame <= 2; ++frame) {
        FrameBuffer& b = buffers[frame - 1];
        auto descriptor = NextReceive();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->status, plat::kNdSuccess);
        // The streamed descriptor must be as long as the register block announced.
        EXPECT_EQ(descriptor->bytesTransferred, descriptorSize);
        EXPECT_EQ(Le(&b.leader[16], 8), frame) << "the id is the block id";
        EXPECT_EQ(Le(&b.leader[52], 4), 1u);
        EXPECT_EQ(Le(&b.leader[144], 8), kPayload);
        auto payload = NextReceive();
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->bytesTransferred, kPayload);
        EXPECT_TRUE(b.payload == tavric::testing::Mono8BeamFrame(kSide, kSide));
    }
    ASSERT_TRUE(Eventually([&] { return cam_->RdmaStats().frames_skipped >= 1; }));
    // Two frames used two credits, so the skipped frame above shows that one credit does not carry
    // over to another frame.
    EXPECT_EQ(cam_->RdmaStats().credits, 2u);
    EXPECT_EQ(cam_->RdmaStats().rejects, 2u);
    EXPECT_EQ(cam_->Stats().packets_sent, 0u);
}

// Uses two injected faults in turn. Each must end the connection on the host's side, and the
// second connection shows that the camera still accepts hosts after the first.
TEST_F(RdmaCamera, FaultsCutTheConnectionAndListeningGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(PointAtHost());
    // A payload one byte longer than its receive.
    cam_->SetRdmaStreamFaults({.payload_extra_bytes = 1});
    std::vector<FrameBuffer> buffers(1);
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, true));
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    ASSERT_NO_FATAL_FAILURE(AwaitCredits(3));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    // The leader fits, the payload of 4097 bytes overflows its 4096-byte region, and the
    // connection breaks, so the trailer's receive is canceled.
    const plat::NdStatus expected[] = {plat::kNdSuccess, plat::kNdBufferOverflow, plat::kNdCanceled};
    for (plat::NdStatus s : expected) {
        auto r = NextReceive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, s);
    }
    EXPECT_EQ(host_.watch.event->Wait(1000ms), plat::WaitResult::kSignalled);

    // Cut after two messages: leader and payload arrive, the trailer never does.
    cam_->SetRdmaStreamFaults({.close_after_messages = 2});
    buffers[0] = FrameBuffer{};
    ASSERT_NO_FATAL_FAILURE(host_.MakeConnector());
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, true));
    // Acquisition is still running from the first half, so frames can flow as soon as the credits
    // arrive; there is no second start and no wait for credits.
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    for (plat::NdStatus s : {plat::kNdSuccess, plat::kNdSuccess, plat::kNdCanceled}) {
        auto r = NextReceive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, s);
    }
    EXPECT_EQ(host_.watch.event->Wait(1000ms), plat::WaitResult::kSignalled);
    EXPECT_EQ(cam_->RdmaStats().connections, 2u);
}

// A host in a process of its own, killed while connected: the camera takes the next.
TEST_F(RdmaCamera, AKilledHostIsReplacedByTheNext) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp));
    ASSERT_NO_FATAL_FAILURE(PointAtHost());
    // The connect request as raw bytes: type 1 and length 20 as big-endian words, then the 20
    // bytes of private data. It is built before the fork because allocating memory in the child of
    // a multithreaded process can deadlock.
    const std::vector<uint8_t> request = [] {
        std::vector<uint8_t> m{0, 0, 0, 1, 0, 0, 0, 20};
        const std::vector<uint8_t> d = PrivateData(9);
        m.insert(m.end(), d.begin(), d.end());
        return m;
    }();
    const plat::Ipv4Endpoint to = CameraPort();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls: connect, request, take the accept, send ready, wait to die.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = to.addressNbo;
        a.sin_port = to.portNbo;
        // _exit leaves without running the test process's exit handlers or flushing its copied
        // buffers. The parent then notices the failure because the camera never reports a ready
        // host.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(1);
        ::send(fd, request.data(), request.size(), 0);
        uint8_t answer[8];
        // MSG_WAITALL asks for the full 8-byte header, and its fourth byte is the low byte of the
        // message type, 2 for accept.
        if (::recv(fd, answer, 8, MSG_WAITALL) != 8 || answer[3] != 2) ::_exit(2);
        // Type 4 with length 0; the camera should report the host ready after it.
        const uint8_t ready[8] = {0, 0, 0, 4, 0, 0, 0, 0};
        ::send(fd, ready, 8, 0);
        for (;;) ::pause();
    }
    // Killing the child only after this point makes sure that a connected host dies, not one still
    // shaking hands.
    ASSERT_TRUE(Eventually([&] { return cam_->RdmaHostReady(); }));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(Eventually([&] { return !cam_->RdmaHostReady(); }, 1000ms)) << "the camera saw the host die";

    std::vector<FrameBuffer> buffers(1);
    ASSERT_NO_FATAL_FAILURE(Connect(buffers, true));
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    ASSERT_NO_FATAL_FAILURE(AwaitCredits(3));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    // Acquisition had not been started for the killed host, so the first frame is still block 1.
    EXPECT_EQ(ExpectGvspFrame(buffers[0]), 1u);

    // A newer host replaces this one, which is told.
    tavric::testing::RdmaHostEnd newer;
    ASSERT_NO_FATAL_FAILURE(newer.Open(plat::Ipv4Endpoint{hostNbo_, 0}));
    ASSERT_NO_FATAL_FAILURE(newer.MakeQueuePair(3));
    ASSERT_EQ(newer.Connect(CameraPort(), PrivateData(10)), plat::kNdSuccess);
    EXPECT_EQ(host_.watch.event->Wait(1000ms), plat::WaitResult::kSignalled);
    // The killed child, host_ and newer each count as one connection.
    EXPECT_EQ(cam_->RdmaStats().connections, 3u);
    newer.Release();
}

// The standalone program, killed while a frame is on its way: the host knows at once.
TEST_F(RdmaCamera, TheProgramKilledMidFrameEndsTheConnection) {
    ASSERT_NO_FATAL_FAILURE(Start(RdmaMode::kGvsp, true));
    ASSERT_NO_FATAL_FAILURE(PointAtHost());
    std::vector<FrameBuffer> buffers(1);
    // The connection is set up by hand because Connect would also post the trailer's receive, and
    // the frame could then finish before the kill.
    ASSERT_NO_FATAL_FAILURE(host_.MakeQueuePair(3));
    // Leader and payload may land; the trailer finds no receive.
    ASSERT_EQ(host_.PostReceive(buffers[0].leader, nullptr), plat::kNdSuccess);
    ASSERT_EQ(host_.PostReceive(buffers[0].payload, nullptr), plat::kNdSuccess);
    ASSERT_EQ(host_.Connect(CameraPort(), PrivateData(1)), plat::kNdSuccess);
    ASSERT_EQ(host_.connector->CompleteConnect(&host_.connect), plat::kNdSuccess);
    ASSERT_EQ(host_.connector->NotifyDisconnect(&host_.watch), plat::kNdPending);
    // All three messages have credit, so only the missing receive holds the trailer back.
    // AwaitCredits needs cam_, so frames may be skipped before the credits arrive, and the block
    // id is not checked.
    ASSERT_NO_FATAL_FAILURE(Credit(buffers[0], 3));
    ASSERT_NO_FATAL_FAILURE(Feature("AcquisitionStart", 1));
    for (int i = 0; i < 2; ++i) {
        auto r = NextReceive();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, plat::kNdSuccess);
    }
    EXPECT_EQ(buffers[0].leader[4], 0x81) << "a leader";
    EXPECT_TRUE(buffers[0].payload == tavric::testing::Mono8BeamFrame(kSide, kSide));
    ::kill(program_.Pid(), SIGKILL);
    // The clock starts after the signal is sent, and the interval includes the time
    // program_.Kill() takes.
    const auto killed = std::chrono::steady_clock::now();
    program_.Kill();
    EXPECT_EQ(host_.watch.event->Wait(1000ms), plat::WaitResult::kSignalled);
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 1000ms);
    // The frame stays unfinished: its trailer's receive ends canceled.
    ASSERT_EQ(host_.PostReceive(buffers[0].trailer, nullptr), plat::kNdSuccess);
    // A receive posted after the disconnect is still accepted, but it completes as canceled
    // instead of waiting for data.
    auto trailer = NextReceive(1000ms);
    ASSERT_TRUE(trailer);
    EXPECT_EQ(trailer->status, plat::kNdCanceled);
}

}  // namespace
}  // namespace GenTL
