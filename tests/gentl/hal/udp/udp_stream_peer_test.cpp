// The UDP stream engine end to end against the camera emulator in a namespace pair:
// frames of the beam formula through lossy links, completed by packet resend, and
// incomplete without it.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "netns/netns_pair.h"
#include "platform/ipv4.h"
#include "tests/gentl/modules/stored_error.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"

extern char** environ;

namespace GenTL {
namespace {

using namespace std::chrono_literals;
using tavric::camemu::BeamParams;
using tavric::testing::NetnsPair;
using tavric::testing::StoredEntries;

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kFrames = 100;
// A resend window of 12 frames (the camera keeps 16) lets a block take that long to
// complete; without one the receiver gives it up after some tens of milliseconds,
// which a machine running every suite at once sometimes holds its threads off for.
constexpr uint64_t kResendWindowFrames = 12;

// The register behind a feature of the emulator's description.
uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// The emulator's noise-free sensor model; Mono8 is the 12-bit sample shifted down by four.
uint8_t Mono8Sample(const BeamParams& b, int sx, int sy) {
    return tavric::testing::Mono8BeamSample(b, sx, sy, int(kWidth), int(kHeight));
}

std::vector<uint8_t> BeamImage(const BeamParams& b) {
    std::vector<uint8_t> image(size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) image[size_t(y) * kWidth + x] = Mono8Sample(b, int(x), int(y));
    return image;
}

class UdpStreamFromEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        OverlappedSocket::ResetPortRangeForTesting();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.heartbeat_timeout_ms = 60000;
        cfg.beam.noise = 0;
        beam_ = cfg.beam;
        config_ = cfg;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        OpenHost();
    }
    // Gives back the stream's buffers and closes it (after its acquisition stopped).
    void CloseStream() {
        if (!stream_) return;
        stream_->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
        for (auto h : buffers_) stream_->RevokeBuffer(h, nullptr, nullptr);
        buffers_.clear();
        stream_->Close();
        stream_.reset();
    }
    void TearDown() override {
        OverlappedSocket::AllowReceiveRingForTesting(true);
        if (stream_ && stream_->IsGrabbing()) stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        CloseStream();
        if (device_) hal_.CloseDevice(device_);
        if (adapter_) hal_.CloseInterface(adapter_);
        if (camera_) camera_->Stop();
        OverlappedSocket::ResetPortRangeForTesting();
    }
    void OpenHost() {
        std::vector<std::string> ids;
        ASSERT_EQ(hal_.GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        for (const auto& e : hal_.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_.OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        OpenCamera();
    }
    // Finds the camera on the open interface and opens it with control at 50 frames a
    // second; a camera still held by an earlier controller is asked again until
    // `heldFor` has passed.
    void OpenCamera(std::chrono::milliseconds heldFor = 0ms) {
        DiscoveredDevices found;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal_.GetDevices(adapter_, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal_.OpenDevice(adapter_, found[0].second, &device_), 0) << StoredEntries()[0].message;
        hal_.SetConnected(device_, true);
        const auto until = std::chrono::steady_clock::now() + heldFor;
        GC_ERROR ccp = hal_.WriteReg(device_, 0x0A00, 2);  // CCP: control
        while (ccp == GC_ERR_ACCESS_DENIED && std::chrono::steady_clock::now() < until)
            ccp = hal_.WriteReg(device_, 0x0A00, 2);
        ASSERT_EQ(ccp, 0);
        SetFrameRate(50.0);
    }
    // Frames per second (a big-endian double).
    void SetFrameRate(double fps) {
        const uint32_t rate = FeatureRegister(camera_->Xml(), "AcquisitionFrameRate");
        ASSERT_NE(rate, 0u);
        uint64_t bits = 0;
        std::memcpy(&bits, &fps, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = uint8_t(bits >> (56 - 8 * i));
        ASSERT_EQ(hal_.WriteMem(device_, rate, be, sizeof be), 0);
        fps_ = fps;
    }
    // A stream with eight buffers of one frame, started and the camera streaming; with
    // the resend window, sixteen buffers, so that a block waiting for its resends
    // leaves others to fill.
    void StartStream(bool resend, bool window = false) {
        stream_ = std::make_unique<DataStreamGevUDP>(&hal_, device_, &device_module_, reinterpret_cast<DEV_HANDLE>(0x1),
                                                     0, DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream_->Open(nullptr), 0);
        const int64_t mode = kOldestFirst;
        ASSERT_EQ(stream_->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        if (window) {
            ASSERT_EQ(stream_->SetupResendRetryParams(kResendWindowFrames, fps_, "EMU0001", "1.0", 0, 0), 0);
        }
        for (int i = 0; i < (window ? 16 : 8); ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream_->AllocAndAnnounceBuffer(size_t(kWidth) * kHeight, nullptr, &h), 0);
            buffers_.push_back(h);
            ASSERT_EQ(stream_->QueueBuffer(h), 0);
        }
        StreamInfo& si = stream_->GetStreamInfo();
        si.m_packetResendEnable = resend;
        si.m_packetSize = 1500;
        si.m_maxResendRequestsPerImage = 212;  // every packet of a 640 x 480 frame at 1500 bytes
        ASSERT_EQ(stream_->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0) << StoredEntries()[0].message;
        ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(camera_->Xml(), "AcquisitionStart"), 1), 0);
    }
    void SetLoss(double ratio) {
        tavric::camemu::StreamFaults faults;
        faults.loss_ratio = ratio;
        camera_->SetStreamFaults(faults);
    }
    // What the consumer got of `count` frames: how many were complete, how many of
    // those differed from the beam formula, and how often the frame ids went back.
    struct Received {
        int complete = 0;
        int wrong = 0;
        int restarts = 0;
    };
    Received Receive(int count) {
        const std::vector<uint8_t> expected = BeamImage(beam_);
        Received r;
        uint64_t lastFrameId = 0;
        for (int frames = 0; frames < count; ++frames) {
            BUFFER_HANDLE h = nullptr;
            if (stream_->WaitOnNewBuffer(&h, 5000) != 0) {
                ADD_FAILURE() << "no frame after " << frames;
                break;
            }
            Buffer* b = HandleToBuffer(h);
            {
                std::lock_guard<std::mutex> g(b->infoLock);
                const auto* base = static_cast<const uint8_t*>(b->base);
                if (!b->incomplete) {
                    ++r.complete;
                    if (b->width != kWidth || b->height != kHeight ||
                        !std::equal(expected.begin(), expected.end(), base))
                        ++r.wrong;
                }
                if (b->frameId < lastFrameId) ++r.restarts;
                lastFrameId = b->frameId;
            }
            EXPECT_EQ(stream_->QueueBuffer(h), 0);
        }
        return r;
    }
    uint64_t Info64(STREAM_INFO_CMD cmd) {
        uint64_t v = 0;
        size_t size = sizeof v;
        INFO_DATATYPE type = 0;
        EXPECT_EQ(stream_->GetInfo(cmd, &type, &v, &size), 0);
        return v;
    }

    std::unique_ptr<NetnsPair> pair_;
    tavric::camemu::EmulatorConfig config_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    BeamParams beam_;
    HALGev hal_;
    AdapterHandle* adapter_ = nullptr;
    DeviceHandle* device_ = nullptr;
    Device device_module_;
    tavric::testing::ScopedWorkDir dir_;
    std::unique_ptr<DataStreamGevUDP> stream_;
    std::vector<BUFFER_HANDLE> buffers_;
    double fps_ = 0;  // the camera's frame rate
};

TEST_F(UdpStreamFromEmulator, FiveCentLossIsRepairedByResend) {
    SetLoss(0.05);
    ASSERT_NO_FATAL_FAILURE(StartStream(true, true));
    ASSERT_TRUE(stream_->GetStreamInfo().m_packetResendEnable);
    const std::vector<uint8_t> expected = BeamImage(beam_);
    int complete = 0, frames = 0;
    uint64_t lastFrameId = 0;
    bool ordered = true;
    for (; frames < kFrames; ++frames) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream_->WaitOnNewBuffer(&h, 5000), 0) << "after " << frames << " frames";
        Buffer* b = HandleToBuffer(h);
        {
            std::lock_guard<std::mutex> g(b->infoLock);
            const auto* base = static_cast<const uint8_t*>(b->base);
            if (!b->incomplete && b->width == kWidth && b->height == kHeight &&
                std::equal(expected.begin(), expected.end(), base))
                ++complete;
            if (b->frameId <= lastFrameId) ordered = false;
            lastFrameId = b->frameId;
        }
        ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
    EXPECT_EQ(complete, kFrames);
    EXPECT_TRUE(ordered);
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    EXPECT_GT(camera_->Stats().packets_dropped, 0u);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_PACKET_COUNT), 0u);
}

TEST_F(UdpStreamFromEmulator, WithoutResendLostPacketsLeaveFramesIncomplete) {
    SetLoss(0.01);
    ASSERT_NO_FATAL_FAILURE(StartStream(false));
    ASSERT_FALSE(stream_->GetStreamInfo().m_packetResendEnable);
    int incomplete = 0;
    for (int frames = 0; frames < 40; ++frames) {
        BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream_->WaitOnNewBuffer(&h, 5000), 0) << "after " << frames << " frames";
        Buffer* b = HandleToBuffer(h);
        {
            std::lock_guard<std::mutex> g(b->infoLock);
            if (b->incomplete) ++incomplete;
        }
        ASSERT_EQ(stream_->QueueBuffer(h), 0);
    }
    EXPECT_GT(incomplete, 0);  // 212 packets a frame at 1 %: nine frames in ten lose one
    EXPECT_GT(Info64(STREAM_INFO_MISSED_PACKET_COUNT), 0u);
    EXPECT_EQ(camera_->Stats().resend_requests, 0u);
}

// Reordered or duplicated packets on a lossy link, with resend and without: whatever is
// delivered complete is exactly the beam. With GRO on the host's end (the engine's
// receives then come coalesced, with resend and without) the same.
struct LinkFaults {
    const char* name;
    double reorder, duplicate, loss;
    bool gro = false;
};
class UdpStreamThroughFaults : public UdpStreamFromEmulator,
                               public ::testing::WithParamInterface<std::tuple<LinkFaults, bool>> {};

TEST_P(UdpStreamThroughFaults, NoFrameDeliveredCompleteDiffersFromTheBeam) {
    const auto [link, resend] = GetParam();
    std::string why;
    if (link.gro && !pair_->SwitchOnHostGro(&why)) {
        if (tavric::testing::OrdinaryUser()) GTEST_SKIP() << why << " (an ordinary user may not set it)";
        FAIL() << why;
    }
    // Coalesced receives are the socket's own queue's; the other links go through its
    // packet ring.
    OverlappedSocket::AllowReceiveRingForTesting(!link.gro);
    tavric::camemu::StreamFaults faults;
    faults.reorder_ratio = link.reorder;
    faults.duplicate_ratio = link.duplicate;
    faults.loss_ratio = link.loss;
    camera_->SetStreamFaults(faults);
    ASSERT_NO_FATAL_FAILURE(SetFrameRate(100.0));
    ASSERT_NO_FATAL_FAILURE(StartStream(resend));
    ASSERT_EQ(stream_->GetStreamInfo().m_packetResendEnable, resend);
    const Received r = Receive(300);
    EXPECT_EQ(r.wrong, 0) << r.complete << " complete";
    // With resend nearly every frame is repaired; without it a frame of 210 packets
    // gets through whole about one time in three at this loss.
    EXPECT_GT(r.complete, resend ? 280 : 30);
    if (link.gro) {
        auto* hal = dynamic_cast<HALGvspUDP*>(stream_->StreamChannel());
        ASSERT_NE(hal, nullptr);
        EXPECT_GT(hal->Socket().CoalescedDatagrams(), 300u * 100) << "the receives did not come coalesced";
    }
    auto* hal = dynamic_cast<HALGvspUDP*>(stream_->StreamChannel());
    ASSERT_NE(hal, nullptr);
    EXPECT_EQ(hal->Socket().ReceivesThroughRing(), !link.gro);
}

INSTANTIATE_TEST_SUITE_P(GroLinks, UdpStreamThroughFaults,
                         ::testing::Combine(::testing::Values(LinkFaults{"ReorderGro", 0.05, 0, 0.005, true},
                                                              LinkFaults{"DuplicateGro", 0, 0.05, 0.005, true},
                                                              LinkFaults{"FiveCentLossGro", 0, 0, 0.05, true}),
                                            ::testing::Values(true)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name) + "Resend"; });

// Without resend the grab thread takes the same batched, coalesced receives.
INSTANTIATE_TEST_SUITE_P(GroLinksWithoutResend, UdpStreamThroughFaults,
                         ::testing::Combine(::testing::Values(LinkFaults{"ReorderGro", 0.05, 0, 0.005, true},
                                                              LinkFaults{"DuplicateGro", 0, 0.05, 0.005, true}),
                                            ::testing::Values(false)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name) + "NoResend"; });

INSTANTIATE_TEST_SUITE_P(EmulatorLinks, UdpStreamThroughFaults,
                         ::testing::Combine(::testing::Values(LinkFaults{"Reorder", 0.05, 0, 0.005},
                                                              LinkFaults{"Duplicate", 0, 0.05, 0.005}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Resend" : "NoResend");
                         });

// A camera that starts its block ids again every 40 blocks costs the consumer only
// the frames of a block time-out each time, not 40.
class UdpStreamFromRestartingCamera : public UdpStreamFromEmulator, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpStreamFromRestartingCamera, FramesResumeAfterEachRestart) {
    tavric::camemu::StreamFaults faults;
    faults.restart_ids_after = 40;
    camera_->SetStreamFaults(faults);
    ASSERT_NO_FATAL_FAILURE(StartStream(GetParam()));
    const uint64_t sentBefore = camera_->Stats().frames_sent;
    const Received r = Receive(110);
    const uint64_t sent = camera_->Stats().frames_sent - sentBefore;
    EXPECT_EQ(r.wrong, 0);
    EXPECT_GE(r.restarts, 2);
    // Eight buffers may still be in flight; each restart costs a few frames at 50 per second.
    EXPECT_LE(sent, 110u + 8u + 2 * 10u) << r.restarts << " restarts";
}

INSTANTIATE_TEST_SUITE_P(BothGrabThreads, UdpStreamFromRestartingCamera, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Resend") : std::string("NoResend"); });

// One forged leader from the camera's address and stream port, 100 blocks ahead of
// the camera's: every frame of the camera's still comes complete and exact, none is
// lost to it (the stream took the forged id for its position and dropped the
// camera's next blocks as stragglers until it fell silent for a block time-out).
class UdpStreamFromForgingSender : public UdpStreamFromEmulator, public ::testing::WithParamInterface<bool> {};

TEST_P(UdpStreamFromForgingSender, OneForgedLeaderFarAheadCostsNoFrame) {
    tavric::camemu::StreamFaults faults;
    faults.forged_leader_after = 10;
    faults.forged_leader_ahead = 100;
    camera_->SetStreamFaults(faults);
    ASSERT_NO_FATAL_FAILURE(StartStream(GetParam()));
    const Received r = Receive(40);
    EXPECT_EQ(r.complete, 40);
    EXPECT_EQ(r.wrong, 0);
    EXPECT_EQ(Info64(STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
}

INSTANTIATE_TEST_SUITE_P(BothGrabThreads, UdpStreamFromForgingSender, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("Resend") : std::string("NoResend"); });

// A camera lost mid-stream, killed or behind a link that went down: register reads
// and writes fail with a GenTL error within their retries and leave the value alone,
// the stream delivers nothing more and stops cleanly, and once the camera is back a
// new open of it streams exact frames again.
enum class Loss { kKilled, kLinkDown };
class UdpStreamFromLostCamera : public UdpStreamFromEmulator, public ::testing::WithParamInterface<Loss> {};

TEST_P(UdpStreamFromLostCamera, FailsWithinItsTimeOutsAndStreamsAgainAfterItReturns) {
    const Loss loss = GetParam();
    const uint32_t widthRegister = FeatureRegister(camera_->Xml(), "Width");
    ASSERT_NE(widthRegister, 0u);
    ASSERT_NO_FATAL_FAILURE(StartStream(true));
    EXPECT_EQ(Receive(10).wrong, 0);
    const std::string link = "ip link set " + pair_->CameraInterface();
    if (loss == Loss::kKilled) {
        camera_->Stop();
        camera_.reset();
    } else {
        // The camera gives up the lost controller after its heartbeat time-out.
        ASSERT_EQ(hal_.WriteReg(device_, 0x0938, 1000), 0);
        ASSERT_EQ(pair_->RunCommandInCamera(link + " down"), 0);
    }
    // The frames already on their way may still come; then nothing.
    BUFFER_HANDLE h = nullptr;
    for (int i = 0; i < 20 && stream_->WaitOnNewBuffer(&h, 300) == 0; ++i) ASSERT_EQ(stream_->QueueBuffer(h), 0);
    EXPECT_NE(stream_->WaitOnNewBuffer(&h, 300), 0);

    const auto start = std::chrono::steady_clock::now();
    uint32_t value = 0xDEADBEEF;
    const GC_ERROR read = hal_.ReadReg(device_, 0x0000, &value);
    EXPECT_TRUE(read == GC_ERR_TIMEOUT || read == GC_ERR_IO) << read;
    EXPECT_EQ(value, 0xDEADBEEFu) << "a failed read wrote into the caller's value";
    // The width it has: a write the link held back and delivers later changes nothing.
    const GC_ERROR wrote = hal_.WriteReg(device_, widthRegister, kWidth);
    EXPECT_TRUE(wrote == GC_ERR_TIMEOUT || wrote == GC_ERR_IO) << wrote;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(stream_->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT), 0);
    CloseStream();
    hal_.CloseDevice(device_);
    device_ = nullptr;

    if (loss == Loss::kKilled) {
        std::string why;
        camera_ = tavric::testing::StartCameraInPair(*pair_, config_, &why);
        ASSERT_TRUE(camera_) << why;
    } else {
        ASSERT_EQ(pair_->RunCommandInCamera(link + " up"), 0);
    }
    ASSERT_NO_FATAL_FAILURE(OpenCamera(5s));
    ASSERT_NO_FATAL_FAILURE(StartStream(true));
    const Received r = Receive(20);
    EXPECT_EQ(r.wrong, 0);
    EXPECT_GE(r.complete, 18);
}

INSTANTIATE_TEST_SUITE_P(KilledOrLinkDown, UdpStreamFromLostCamera, ::testing::Values(Loss::kKilled, Loss::kLinkDown),
                         [](const auto& info) { return info.param == Loss::kKilled ? "Killed" : "LinkDown"; });

// ---- Debian's fake camera ----

constexpr const char* kFakeCamera = "/usr/bin/arv-fake-gv-camera-0.8";

// The register behind a feature of a description (through up to four pValue hops)
// and, for a command, the value that runs it.
std::optional<uint32_t> DescribedRegister(const std::string& xml, const std::string& feature, uint32_t* commandValue) {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str())) return std::nullopt;
    std::string name = feature;
    for (int hop = 0; hop < 5; ++hop) {
        pugi::xml_node n = doc.find_node([&](pugi::xml_node x) { return name == x.attribute("Name").value(); });
        if (!n) return std::nullopt;
        const std::string kind = n.name();
        if (kind == "Command" && commandValue && *n.child_value("CommandValue"))
            *commandValue = uint32_t(std::stoul(n.child_value("CommandValue"), nullptr, 0));
        if (kind == "IntReg" || kind == "MaskedIntReg" || kind == "Register")
            return uint32_t(std::stoul(n.child_value("Address"), nullptr, 0));
        name = n.child_value("pValue");
    }
    return std::nullopt;
}

// The description a device names in its first URL ("Local:<name>;<hex address>;<hex size>").
std::string DeviceDescription(HALGev& hal, DeviceHandle* device) {
    char url[512] = {};
    if (hal.ReadMem(device, 0x0200, url, sizeof url - 1) != 0) return "";
    const std::string u(url);
    const size_t a = u.find(';'), b = u.find(';', a + 1);
    if (u.rfind("Local:", 0) != 0 || a == std::string::npos || b == std::string::npos) return "";
    const uint32_t address = uint32_t(std::stoul(u.substr(a + 1, b - a - 1), nullptr, 16));
    const uint32_t size = uint32_t(std::stoul(u.substr(b + 1), nullptr, 16));
    std::string xml(size, '\0');
    for (uint32_t at = 0; at < size; at += 512) {
        const uint32_t n = std::min<uint32_t>(512, size - at);
        if (hal.ReadMem(device, address + at, xml.data() + at, n) != 0) return "";
    }
    return xml;
}

// The fake camera's block ids start near 65400, far from the 1 the engine expects at
// start: once the stream was silent for a block time-out the engine follows the
// camera's numbering, without waiting for the wrap. The camera has no packet resend, and ignores the test packet, so the start negotiates the size
// automatically (keeping the size from before when no test packet arrives).
TEST(UdpStreamFromFakeCamera, FramesArriveInTheCamerasNumbering) {
    if (access(kFakeCamera, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    OverlappedSocket::ResetPortRangeForTesting();
    pid_t pid = -1;
    pair->RunInCamera([&] {
        std::string address = pair->CameraAddress();
        char* argv[] = {const_cast<char*>(kFakeCamera), const_cast<char*>("-i"),       address.data(),
                        const_cast<char*>("-s"),        const_cast<char*>("FAKE0026"), nullptr};
        if (posix_spawn(&pid, kFakeCamera, nullptr, nullptr, argv, environ) != 0) pid = -1;
    });
    ASSERT_GT(pid, 0);
    HALGev hal;
    AdapterHandle* adapter = nullptr;
    DeviceHandle* device = nullptr;
    Device deviceModule;
    std::unique_ptr<DataStreamGevUDP> stream;
    std::vector<BUFFER_HANDLE> buffers;
    [&] {
        std::vector<std::string> ids;
        ASSERT_EQ(hal.GetInterfaces(ids), 0);
        uint32_t host = 0, camera = 0;
        tavric::platform::ParseIpv4(pair->HostAddress(), &host);
        tavric::platform::ParseIpv4(pair->CameraAddress(), &camera);
        for (const auto& e : hal.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal.OpenInterface(e.id, &adapter), 0);
            }
        ASSERT_NE(adapter, nullptr);
        ASSERT_EQ(hal.AddUnicastDiscoveryDevice(adapter, camera), 0);  // its mask reads 0
        DiscoveredDevices found;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (found.empty() && std::chrono::steady_clock::now() < deadline) hal.GetDevices(adapter, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal.OpenDevice(adapter, found[0].second, &device), 0) << StoredEntries()[0].message;
        hal.SetConnected(device, true);
        ASSERT_EQ(hal.WriteReg(device, 0x0A00, 2), 0);
        const std::string xml = DeviceDescription(hal, device);
        ASSERT_FALSE(xml.empty());
        uint32_t startValue = 1;
        const auto start = DescribedRegister(xml, "AcquisitionStart", &startValue);
        const auto width = DescribedRegister(xml, "Width", nullptr);
        const auto height = DescribedRegister(xml, "Height", nullptr);
        ASSERT_TRUE(start && width && height);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(hal.ReadReg(device, *width, &w), 0);
        ASSERT_EQ(hal.ReadReg(device, *height, &h), 0);
        ASSERT_GT(uint64_t(w) * h, 0u);

        stream = std::make_unique<DataStreamGevUDP>(&hal, device, &deviceModule, reinterpret_cast<DEV_HANDLE>(0x1), 0,
                                                    DEVICE_ACCESS_CONTROL);
        ASSERT_EQ(stream->Open(nullptr), 0);
        const int64_t mode = kOldestFirst;
        ASSERT_EQ(stream->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode), 0);
        for (int i = 0; i < 6; ++i) {
            BUFFER_HANDLE b = nullptr;
            ASSERT_EQ(stream->AllocAndAnnounceBuffer(size_t(w) * h * 4, nullptr, &b), 0);  // any pixel format
            buffers.push_back(b);
            ASSERT_EQ(stream->QueueBuffer(b), 0);
        }
        StreamInfo& si = stream->GetStreamInfo();
        si.m_packetResendEnable = true;  // the camera's capability turns it off
        si.m_autoNegotiatePacketSize = true;
        si.m_packetSize = 1500;
        ASSERT_EQ(stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0) << StoredEntries()[0].message;
        EXPECT_FALSE(si.m_packetResendEnable);
        ASSERT_EQ(hal.WriteReg(device, *start, startValue), 0);

        int delivered = 0;
        uint64_t firstId = 0;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (delivered < 3 && std::chrono::steady_clock::now() < until) {
            BUFFER_HANDLE b = nullptr;
            if (stream->WaitOnNewBuffer(&b, 1000) != 0) continue;
            Buffer* buffer = HandleToBuffer(b);
            {
                std::lock_guard<std::mutex> g(buffer->infoLock);
                if (firstId == 0) firstId = buffer->frameId;
                EXPECT_EQ(buffer->width, w);
                EXPECT_EQ(buffer->height, h);
                if (buffer->leaderSeen && !buffer->incomplete) ++delivered;
            }
            ASSERT_EQ(stream->QueueBuffer(b), 0);
        }
        EXPECT_EQ(delivered, 3);
        EXPECT_GT(firstId, 0x8000u) << "waited for the wrap";
    }();
    if (stream) {
        if (stream->IsGrabbing()) stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
        for (auto b : buffers) stream->RevokeBuffer(b, nullptr, nullptr);
        stream->Close();
        stream.reset();
    }
    if (device) hal.CloseDevice(device);
    if (adapter) hal.CloseInterface(adapter);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    OverlappedSocket::ResetPortRangeForTesting();
}

}  // namespace
}  // namespace GenTL
