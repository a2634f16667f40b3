// Streams through TavricLwf on the host side of a namespace pair: a client of the
// control device (as the producer's driver streams are) enables a stream, queues
// image requests over shared memory and receives whole frames from the emulator at
// 5 % loss, the driver asking for the lost packets itself; tshark in the camera's
// namespace decodes those requests.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/filter/control_codes.h"
#include "driver/filter/gvcp_channel.h"
#include "gentl/api/gentl.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/hal/lwf/data_stream_gev_lwf.h"
#include "gentl/hal/lwf/hal_gvsp_udp_lwf.h"
#include "gentl/modules/device.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "gentl/modules/system.h"
#include "gentl/stream/stream_reg.h"
#include "gentl/gvcp/hal_log.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_device.h"
#include "platform/event.h"
#include "platform/ipv4.h"
#include "platform/shared_memory.h"
#include "tests/support/aravis_fake_camera.h"
#include "tests/support/bus_test_support.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulated_sensor.h"
#include "tests/support/interface_mac_id.h"
#include "lwf_pair_helpers.h"
#include "tests/driver/hostile_load.h"
#include "tests/driver/process_status.h"
#include "tests/driver/raw_channel_client.h"
#include "tests/support/camera_program.h"
#include "tests/support/scoped_work_dir.h"

namespace {

namespace plat = tavric::platform;
using namespace std::chrono_literals;
using tavric::testing::Capture;
using tavric::testing::ChildProcess;
using tavric::testing::HaveTool;
using tavric::testing::KeyOf;
using tavric::testing::Output;
using tavric::testing::ProducerLibrary;

constexpr uint32_t kEnable = 0x001703FC, kDisable = 0x001703EC, kQueue = 0x001703F2, kLeaderEvent = 0x001703F8;
constexpr uint32_t kWidth = 640, kHeight = 480, kFrameBytes = kWidth * kHeight;
constexpr uint32_t kPacketSize = 1500;
constexpr uint16_t kStreamPort = 50010;
constexpr int kSlots = 8;
// Under a sanitizer the driver and the receiver work several times slower: a frame
// rate they keep up with through the camera's 5 % loss with four buffers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kFrameRate = 20;
#else
constexpr double kFrameRate = 50;
#endif
constexpr int kFrames = 100;
// The two streams that must deliver every frame whole run slower under a sanitizer:
// a sanitized driver on two busy cores that falls behind the wire loses packets from
// its receive ring faster than the resends bring them back.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kWholeFrameRate = 10;
#else
constexpr double kWholeFrameRate = kFrameRate;
#endif
// The producer's streams are given a resend window of 12 frames, within the 16 the
// camera keeps: a block may take that long to complete. Without one the driver gives
// up a block after some tens of milliseconds, and on a machine running every suite at
// once the driver's or the camera's thread is sometimes held off for as long.
constexpr uint64_t kResendWindowFrames = 12;
// The consumer's buffers for those streams: as many frames as the window and some,
// so a block that waits for its resends leaves others to fill.
constexpr int kStreamBuffers = 16;

uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    return tavric::testing::EmulatorFeatureRegister(xml, feature);
}

template <typename T>
void Put(std::vector<uint8_t>& p, size_t at, T v) {
    std::memcpy(p.data() + at, &v, sizeof v);
}

class DriverStreamOnAPair : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        previous_ = plat::SetControlDeviceBackend(nullptr);
        char tmpl[] = "/tmp/lwf_stream.XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(dir_.empty());
        driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {"--trace", dir_ + "/trace.log"}, &why);
        ASSERT_NE(driver_, nullptr) << why;
        hostKey_ = KeyOf(pair_->HostInterface());
        pair_->RunInCamera([&] { cameraKey_ = KeyOf(pair_->CameraInterface()); });
        ASSERT_TRUE(tavric::testing::Eventually([&] { return GenTL::HALGev().IsLwfActiveOnInterface(hostKey_); },
                                                std::chrono::seconds(5)));
        // The host's stack sees a copy of every stream packet: a socket on the port
        // takes them, so no port-unreachable answer goes to the camera.
        sink_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kStreamPort);
        plat::ParseIpv4(pair_->HostAddress(), &a.sin_addr.s_addr);
        ASSERT_EQ(bind(sink_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override {
        if (device_) hal_.CloseDevice(device_);
        if (adapter_) hal_.CloseInterface(adapter_);
        if (camera_) camera_->Stop();
        if (driver_) {
            EXPECT_EQ(driver_->Stop(), 0);
        }
        if (sink_ >= 0) close(sink_);
        plat::SetControlDeviceBackend(previous_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // Opens the driver-assisted stream with resends in the window, oldest frame
    // first, its buffers allocated and queued, and starts it and the camera.
    void StartWithBuffers(GenTL::DataStreamGevLwf& stream) {
        ASSERT_EQ(stream.Open(nullptr), 0);
        stream.GetStreamInfo().m_packetSize = kPacketSize;
        stream.GetStreamInfo().m_packetResendEnable = true;
        const uint64_t oldestFirst = GenTL::kOldestFirst;
        ASSERT_EQ(stream.SetInfo(GenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::INFO_DATATYPE_INT64, &oldestFirst,
                                 sizeof oldestFirst),
                  0);
        ASSERT_EQ(stream.SetupResendRetryParams(kResendWindowFrames, kWholeFrameRate, "EMU0001", "1.0", 0, 0), 0);
        for (int i = 0; i < kStreamBuffers; ++i) {
            GenTL::BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream.AllocAndAnnounceBuffer(kFrameBytes, nullptr, &h), 0);
            ASSERT_EQ(stream.QueueBuffer(h), 0);
        }
        ASSERT_EQ(stream.StartAcquisition(0, GENTL_INFINITE), 0);
        ASSERT_EQ(hal_.WriteReg(device_, acquisitionStart_, 1), 0);
    }

    // The driver-assisted stream started as StartWithBuffers does on a camera at
    // 5 % loss sending at kWholeFrameRate (a fatal failure otherwise).
    std::unique_ptr<GenTL::DataStreamGevLwf> StartWholeFrameStream() {
        StartCamera(false, kWholeFrameRate);
        if (HasFatalFailure()) return nullptr;
        auto stream = std::make_unique<GenTL::DataStreamGevLwf>(
            &hal_, device_, &parent_, reinterpret_cast<GenTL::DEV_HANDLE>(0x1), 0, GenTL::DEVICE_ACCESS_CONTROL);
        StartWithBuffers(*stream);
        return stream;
    }

    // What TakeFrames saw: frames delivered, byte-exact and incomplete ones, and
    // the first id of every gap in the ids.
    struct Taken {
        int delivered = 0, exact = 0, incomplete = 0;
        std::vector<uint64_t> skipped;
    };
    // Takes n frames from the stream, each handed back at once, then after(i).
    template <typename After>
    void TakeFrames(GenTL::DataStreamGevLwf& stream, int n, Taken* t, After after) {
        const std::vector<uint8_t> expected = ExpectedFrame();
        uint64_t lastId = 0;
        for (int i = 0; i < n; ++i) {
            GenTL::BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream.WaitOnNewBuffer(&h, 5000), 0) << "after " << t->delivered;
            GenTL::Buffer* b = GenTL::HandleToBuffer(h);
            ASSERT_NE(b, nullptr);
            if (t->delivered && b->frameId != lastId + 1) t->skipped.push_back(lastId + 1);
            lastId = b->frameId;
            ++t->delivered;
            t->incomplete += b->incomplete ? 1 : 0;
            t->exact += b->sizeFilled == kFrameBytes &&
                        std::equal(expected.begin(), expected.end(), static_cast<const uint8_t*>(b->base));
            ASSERT_EQ(stream.QueueBuffer(h), 0);
            after(i);
        }
    }

    // Gives up the camera's control and the test's own channel: the producer takes
    // control of the camera itself.
    void HandOverTheCamera() {
        ASSERT_EQ(hal_.WriteReg(device_, 0x0A00, 0), 0);
        hal_.CloseDevice(device_);
        device_ = nullptr;
        hal_.CloseInterface(adapter_);
        adapter_ = nullptr;
    }

    // Closes the camera and stops it, for the next one.
    void StopCamera() {
        hal_.CloseDevice(device_);
        device_ = nullptr;
        hal_.CloseInterface(adapter_);
        adapter_ = nullptr;
        camera_->Stop();
        camera_.reset();
    }

    void StartCamera(bool extendedIds, double fps = kFrameRate, uint64_t firstBlockId = 1, double loss = 0.05) {
        tavric::camemu::EmulatorConfig config;
        config.first_block_id = firstBlockId;
        config.interface_name = pair_->CameraInterface();
        for (int i = 0; i < 6; ++i) config.mac[i] = static_cast<uint8_t>(cameraKey_ >> (8 * (5 - i)));
        config.sensor_width = kWidth;
        config.sensor_height = kHeight;
        config.heartbeat_timeout_ms = 60000;
        config.beam.noise = 0;
        beam_ = config.beam;
        std::string error;
        camera_ = tavric::testing::StartCameraInPair(*pair_, config, &error);
        ASSERT_NE(camera_, nullptr) << error;
        OpenCamera();
        acquisitionStart_ = FeatureRegister(camera_->Xml(), "AcquisitionStart");
        acquisitionStop_ = FeatureRegister(camera_->Xml(), "AcquisitionStop");
        if (extendedIds) {
            ASSERT_EQ(hal_.WriteReg(device_, 0x0960, 0x40000000), 0);
        }
        const uint32_t rate = FeatureRegister(camera_->Xml(), "AcquisitionFrameRate");
        ASSERT_NE(rate, 0u);
        uint64_t bits = 0;
        std::memcpy(&bits, &fps, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        ASSERT_EQ(hal_.WriteMem(device_, rate, be, sizeof be), 0);
        tavric::camemu::StreamFaults faults;
        faults.loss_ratio = loss;
        camera_->SetStreamFaults(faults);
    }

    // The frame the camera sends, as the beam formula gives it.
    std::vector<uint8_t> ExpectedFrame() const {
        std::vector<uint8_t> expected(kFrameBytes);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                expected[size_t(y) * kWidth + x] =
                    tavric::testing::Mono8BeamSample(beam_, int(x), int(y), int(kWidth), int(kHeight));
        return expected;
    }

    // Kills the driver while another thread repeats wait (a consumer's wait for a new
    // buffer, handing each back): the wait ends with GC_ERR_ABORT within a second.
    template <typename Wait>
    void KillTheDriverDuring(Wait wait) {
        auto waiter = std::async(std::launch::async, [&] {
            GenTL::GC_ERROR rc = 0;
            for (int i = 0; i < 1000 && rc == 0; ++i) rc = wait();
            return std::make_pair(rc, std::chrono::steady_clock::now());
        });
        driver_->Kill();
        const auto killed = std::chrono::steady_clock::now();
        driver_.reset();
        ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
        const auto [rc, at] = waiter.get();
        EXPECT_EQ(rc, GenTL::GC_ERR_ABORT);
        EXPECT_LT(at - killed, 1s);
    }

    // Opens the camera on the pair's host interface with control; a camera whose
    // subnet mask reads 0 is found by unicast discovery.
    void OpenCamera(bool unicast = false) {
        std::vector<std::string> ids;
        ASSERT_EQ(hal_.GetInterfaces(ids), 0);
        uint32_t host = 0;
        plat::ParseIpv4(pair_->HostAddress(), &host);
        for (const auto& e : hal_.Interfaces())
            if (e.address.addressNbo == host) {
                ASSERT_EQ(hal_.OpenInterface(e.id, &adapter_), 0);
            }
        ASSERT_NE(adapter_, nullptr);
        uint32_t camera = 0;
        plat::ParseIpv4(pair_->CameraAddress(), &camera);
        if (unicast) {
            ASSERT_EQ(hal_.AddUnicastDiscoveryDevice(adapter_, camera), 0);
        }
        GenTL::DiscoveredDevices found;
        for (int i = 0; i < 20 && found.empty(); ++i) hal_.GetDevices(adapter_, found, 300);
        ASSERT_FALSE(found.empty());
        ASSERT_EQ(hal_.OpenDevice(adapter_, found[0].second, &device_), 0);
        hal_.SetConnected(device_, true);
        ASSERT_EQ(hal_.WriteReg(device_, 0x0A00, 2), 0);  // control
    }

    // A camera of 256 x 64 pixels with the heartbeat time-out given, opened with
    // control through the driver's channel.
    void StartControlledCamera(uint32_t heartbeatMs) {
        tavric::camemu::EmulatorConfig config;
        config.interface_name = pair_->CameraInterface();
        for (int i = 0; i < 6; ++i) config.mac[i] = static_cast<uint8_t>(cameraKey_ >> (8 * (5 - i)));
        config.sensor_width = 256;
        config.sensor_height = 64;
        config.heartbeat_timeout_ms = heartbeatMs;
        std::string error;
        camera_ = tavric::testing::StartCameraInPair(*pair_, config, &error);
        ASSERT_NE(camera_, nullptr) << error;
        OpenCamera();
    }

    // The input of a GVCP channel in the driver from the camera to hostPort.
    std::vector<uint8_t> ChannelToTheCamera(uint16_t hostPort) const {
        uint32_t hostIp = 0, cameraIp = 0;
        plat::ParseIpv4(pair_->HostAddress(), &hostIp);
        plat::ParseIpv4(pair_->CameraAddress(), &cameraIp);
        std::vector<uint8_t> params(lwf::gvcp_params::kSize, 0);
        Put(params, lwf::gvcp_params::kAdapterMacKey, hostKey_);
        Put(params, lwf::gvcp_params::kHostIp, hostIp);
        Put(params, lwf::gvcp_params::kHostPort, htons(hostPort));
        Put(params, lwf::gvcp_params::kDeviceMacKey, cameraKey_);
        Put(params, lwf::gvcp_params::kDeviceIp, cameraIp);
        Put(params, lwf::gvcp_params::kDevicePort, htons(3956));
        return params;
    }

    // The driver's log as it stands, through the producer.
    std::string DriverLog() {
        GenTL::System system;
        const std::string log = dir_ + "/driver.log";
        system.SetDriverLogPath(log.c_str());
        EXPECT_EQ(system.WriteDriverLogToFile(), GenTL::GC_ERR_SUCCESS);
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    // The camera's own description, through its first URL ("Local:<file>;<address>;
    // <length>" in hex); empty when it is not a plain local file.
    std::string CameraXml() {
        char url[512] = {};
        if (hal_.ReadMem(device_, 0x0200, url, sizeof url) != 0) return "";
        const std::string u(url, strnlen(url, sizeof url));
        const size_t a = u.find(';'), b = u.find(';', a + 1);
        if (u.rfind("Local:", 0) != 0 || a == std::string::npos || b == std::string::npos ||
            u.substr(0, a).find(".xml") == std::string::npos)
            return "";
        const uint32_t address = static_cast<uint32_t>(std::stoul(u.substr(a + 1, b - a - 1), nullptr, 16));
        const size_t length = std::stoul(u.substr(b + 1), nullptr, 16);
        std::string xml((length + 3) & ~size_t(3), '\0');
        for (size_t at = 0; at < xml.size(); at += 512)  // what one READMEM carries
            if (hal_.ReadMem(device_, address + at, xml.data() + at, std::min<size_t>(512, xml.size() - at)) != 0)
                return "";
        xml.resize(length);
        return xml;
    }
    // The register behind a feature of a description, following its pValue links.
    static uint32_t RegisterIn(const std::string& xml, const std::string& name, int depth = 0) {
        const size_t at = xml.find(" Name=\"" + name + "\"");
        const size_t open = at == std::string::npos ? at : xml.rfind('<', at);
        if (open == std::string::npos || depth > 4) return 0;
        const std::string tag = xml.substr(open + 1, at - open - 1);
        const std::string body = xml.substr(at, xml.find("</" + tag + ">", at) - at);
        if (const size_t p = body.find("<Address>"); p != std::string::npos)
            return static_cast<uint32_t>(std::stoul(body.substr(p + 9), nullptr, 0));
        if (const size_t p = body.find("<pValue>"); p != std::string::npos)
            return RegisterIn(xml, body.substr(p + 8, body.find("</pValue>", p) - p - 8), depth + 1);
        return 0;
    }

    // The enable record: the camera's stream to kStreamPort, resend requests from
    // the control channel's port to the camera's GVCP port.
    std::vector<uint8_t> EnableRecord(uint8_t resend, bool extendedIds, uint32_t frameBytes) {
        std::vector<uint8_t> p(392, 0);
        uint32_t host = 0, camera = 0;
        plat::ParseIpv4(pair_->HostAddress(), &host);
        plat::ParseIpv4(pair_->CameraAddress(), &camera);
        const uint32_t chunk = kPacketSize - 28 - (extendedIds ? 20 : 8);
        const uint32_t packets = 2 + (frameBytes + chunk - 1) / chunk;
        Put<uint16_t>(p, 0, kStreamPort);
        Put<uint32_t>(p, 4, ntohl(camera));
        Put<uint64_t>(p, 8, hostKey_);
        Put<uint32_t>(p, 16, kPacketSize);
        Put<uint32_t>(p, 20, packets);
        Put<uint64_t>(p, 24, cameraKey_);
        Put<uint32_t>(p, 32, ntohl(host));
        Put<uint16_t>(p, 36, device_->socket->Local().HostPort());
        Put<uint16_t>(p, 38, 3956);
        p[40] = resend;
        Put<uint32_t>(p, 44, packets);  // requests per block
        Put<uint32_t>(p, 48, 10);       // inter-packet, ms
        Put<uint32_t>(p, 52, 1000);     // block expiry, ms
        Put<uint32_t>(p, 56, 5);        // sends per request
        Put<uint32_t>(p, 60, 20);       // between them, ms
        return p;
    }

    // Streams kFrames frames into kSlots requests: how many came whole and equal to
    // the beam formula, and how many completed at all.
    struct Outcome {
        int completed = 0;
        int exact = 0;
        int shortOnes = 0;
        std::vector<uint64_t> blockIds;  // of the completions, in their order
    };
    // The stream of a camera whose frames are frameBytes, each compared with expected
    // when given; afterFrame, when given, is called with the frames completed and the
    // region they land in after each completion.
    using AfterFrame = std::function<void(int, plat::SharedMemory&)>;
    Outcome Stream(uint8_t resend, bool extendedIds, int frames, uint32_t frameBytes,
                   const std::vector<uint8_t>* expected, std::chrono::seconds firstWait = 5s,
                   const AfterFrame& afterFrame = {}) {
        Outcome o;
        uint32_t error = 0;
        auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
        EXPECT_NE(device, nullptr) << error;
        if (!device) return o;
        auto region = plat::SharedMemory::Create(size_t(kSlots) * frameBytes, &error);
        EXPECT_NE(region, nullptr);
        if (!region) return o;
        EXPECT_EQ(device->ShareMemory(*region), plat::kSysOk);
        const std::vector<uint8_t> enable = EnableRecord(resend, extendedIds, frameBytes);
        EXPECT_EQ(device->Call(kEnable, enable.data(), enable.size(), nullptr, 0).error, plat::kSysOk);
        auto leader = plat::Event::Create();
        const uint64_t handle = leader->HandleValue();
        EXPECT_EQ(device->Call(kLeaderEvent, &handle, sizeof handle, nullptr, 0).error, plat::kSysOk);
        std::vector<std::vector<uint8_t>> descriptors(kSlots, std::vector<uint8_t>(368, 0));
        const auto queue = [&](int slot) {
            std::fill(descriptors[slot].begin(), descriptors[slot].end(), 0);
            Put<uint64_t>(descriptors[slot], 64,
                          reinterpret_cast<uintptr_t>(region->Data() + size_t(slot) * frameBytes));
            Put<uint64_t>(descriptors[slot], 72, 0x1000 + slot);
            Put<uint32_t>(descriptors[slot], 80, frameBytes);
            size_t returned = 0;
            EXPECT_EQ(
                device->IoControlOverlapped(kQueue, nullptr, 0, descriptors[slot].data(), 368, slot + 1, &returned),
                plat::kSysIoPending);
        };
        for (int i = 0; i < kSlots; ++i) queue(i);

        // The camera streams to the host's port.
        uint32_t host = 0;
        plat::ParseIpv4(pair_->HostAddress(), &host);
        EXPECT_EQ(hal_.WriteReg(device_, 0x0D18, ntohl(host)), 0);
        EXPECT_EQ(hal_.WriteReg(device_, 0x0D04, kPacketSize), 0);
        EXPECT_EQ(hal_.WriteReg(device_, 0x0D00, kStreamPort), 0);
        EXPECT_EQ(hal_.WriteReg(device_, acquisitionStart_, 1), 0);
        auto completions = device->Completions();
        while (o.completed < frames) {
            plat::IoCompletion c;
            const uint32_t waited = completions->Wait(o.completed ? 5s : firstWait, &c);
            if (waited != plat::kSysOk) {
                ADD_FAILURE() << "no completion after " << o.completed << " frames: " << waited;
                break;
            }
            const int slot = static_cast<int>(c.key) - 1;
            EXPECT_EQ(c.status.error, plat::kSysOk);
            EXPECT_EQ(c.status.information, frameBytes);
            uint32_t byteCount = 0;
            std::memcpy(&byteCount, descriptors[slot].data() + 56, 4);
            uint64_t blockId = 0;
            std::memcpy(&blockId, descriptors[slot].data(), 8);
            o.blockIds.push_back(blockId);
            ++o.completed;
            const uint8_t* image = region->Data() + size_t(slot) * frameBytes;
            if (expected && byteCount == frameBytes && std::equal(expected->begin(), expected->end(), image)) ++o.exact;
            if (byteCount < frameBytes) ++o.shortOnes;
            EXPECT_LE(byteCount, frameBytes);
            if (afterFrame) afterFrame(o.completed, *region);
            queue(slot);
        }
        EXPECT_EQ(hal_.WriteReg(device_, acquisitionStop_, acquisitionStopValue_), 0);
        EXPECT_EQ(hal_.WriteReg(device_, 0x0D00, 0), 0);
        EXPECT_EQ(device->Call(kDisable, nullptr, 0, nullptr, 0).error, plat::kSysOk);
        for (int i = 0; i < kSlots; ++i) {
            plat::IoCompletion c;
            if (completions->Wait(5s, &c) != plat::kSysOk) break;
        }
        return o;
    }

    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::unique_ptr<ChildProcess> driver_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    tavric::camemu::BeamParams beam_;
    GenTL::HALGev hal_;
    GenTL::Device parent_;  // of the streams StartWholeFrameStream makes
    GenTL::AdapterHandle* adapter_ = nullptr;
    GenTL::DeviceHandle* device_ = nullptr;
    uint64_t hostKey_ = 0, cameraKey_ = 0;
    uint32_t acquisitionStart_ = 0, acquisitionStop_ = 0, acquisitionStopValue_ = 1;
    int sink_ = -1;
    std::string dir_;
};

TEST_F(DriverStreamOnAPair, WholeFramesAtFivePercentLossInBothIdForms) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "64-bit block ids" : "16-bit block ids");
        StartCamera(extended);
        if (::testing::Test::HasFatalFailure()) return;
        const bool tshark = HaveTool("tshark");
        const std::string file = dir_ + (extended ? "/ext.pcapng" : "/std.pcapng");
        std::unique_ptr<Capture> capture;
        if (tshark) {
            pair_->RunInCamera(
                [&] { capture = std::make_unique<Capture>(pair_->CameraInterface(), file, file + ".log"); });
            ASSERT_TRUE(capture->Started()) << "tshark did not start";
        }
        const uint64_t resendsBefore = camera_->Stats().resend_requests;
        const std::vector<uint8_t> expected = ExpectedFrame();
        const Outcome o = Stream(1, extended, kFrames, kFrameBytes, &expected);
        EXPECT_EQ(o.completed, kFrames);
        EXPECT_EQ(o.shortOnes, 0);
        EXPECT_EQ(o.exact, kFrames) << "every byte as the beam formula gives it";
        EXPECT_GT(camera_->Stats().resend_requests, resendsBefore) << "the driver asked for the lost packets";
        capture.reset();
        if (tshark) {
            const std::string field = extended ? "gvcp.cmd.resend.extendedblockid" : "gvcp.cmd.resend.blockid";
            const std::string text =
                Output("tshark -r " + file + " -Y 'gvcp.cmd.command == 0x0040' -T fields -e ip.ttl -e ip.src -e " +
                       field + " 2>/dev/null");
            std::istringstream lines(text);
            int requests = 0;
            for (std::string ttl, src, block; lines >> ttl >> src >> block;) {
                ++requests;
                EXPECT_EQ(ttl, "128");
                EXPECT_EQ(src, pair_->HostAddress());
                const uint64_t id = std::stoull(block, nullptr, 0);
                EXPECT_TRUE(id >= 1 && id <= camera_->Stats().last_block_id) << block;
            }
            EXPECT_GT(requests, 0) << text;
        }
        StopCamera();
    }
    // The event provider's trace holds the gaps the driver saw.
    std::ifstream trace(dir_ + "/trace.log");
    const std::string text((std::istreambuf_iterator<char>(trace)), {});
    EXPECT_NE(text.find(" dropped packets detected: Bid: "), std::string::npos) << text.substr(0, 500);
    EXPECT_NE(text.find(", CurrPid: "), std::string::npos);
    EXPECT_NE(text.find(", ExpPid: "), std::string::npos);
}

// A camera whose 16-bit block ids start in the upper half of their range: the
// driver delivers from its first block on, byte-exact, also across the wrap (which
// skips 0). The driver expected block 1 first, took those ids for older blocks and
// dropped them until they wrapped.
TEST_F(DriverStreamOnAPair, BlockIdsFromTheUpperHalfAreDeliveredFromTheFirstBlock) {
    struct Case {
        uint64_t first;
        int frames;
    };
    for (const Case c : {Case{0xC000, 20}, Case{0xFFC0, 100}}) {
        SCOPED_TRACE(c.first);
        StartCamera(false, kFrameRate, c.first);
        if (HasFatalFailure()) return;
        // Lost packets the driver asks for again, never a leader: the first block
        // comes whole.
        tavric::camemu::StreamFaults faults;
        faults.drop_packet_ids = {3, 150};
        camera_->SetStreamFaults(faults);
        const std::vector<uint8_t> expected = ExpectedFrame();
        Outcome o = Stream(1, false, c.frames, kFrameBytes, &expected);
        EXPECT_EQ(o.completed, c.frames);
        EXPECT_EQ(o.exact, c.frames) << "every byte as the beam formula gives it";
        std::sort(o.blockIds.begin(), o.blockIds.end(), [](uint64_t a, uint64_t b) {
            return uint16_t(a - 0xC000) < uint16_t(b - 0xC000);  // in the camera's order across the wrap
        });
        std::vector<uint64_t> sent;
        for (uint64_t id = c.first; int(sent.size()) < c.frames; id = id % 0xFFFF + 1) sent.push_back(id);
        EXPECT_EQ(o.blockIds, sent) << "from the camera's first block, none left out";
        StopCamera();
    }
}

// One forged leader from the camera's address and stream port, 100 or 20,000 blocks
// ahead of the camera's: the driver goes on with the camera's blocks, whole and
// byte-exact (it took the forged id for the stream's position and dropped every
// real block after it until the camera's ids caught up).
TEST_F(DriverStreamOnAPair, OneForgedLeaderFarAheadSilencesNothing) {
    for (const uint64_t ahead : {uint64_t(100), uint64_t(20000)}) {
        SCOPED_TRACE(ahead);
        StartCamera(false, kFrameRate, 1, 0);
        if (HasFatalFailure()) return;
        tavric::camemu::StreamFaults faults;
        faults.forged_leader_after = 10;
        faults.forged_leader_ahead = ahead;
        camera_->SetStreamFaults(faults);
        const std::vector<uint8_t> expected = ExpectedFrame();
        const Outcome o = Stream(1, false, 40, kFrameBytes, &expected);
        EXPECT_EQ(o.completed, 40);
        EXPECT_EQ(o.exact, 40) << "every byte as the beam formula gives it";
        for (uint64_t id : o.blockIds) EXPECT_LT(id, 100u) << "the forged block was never delivered";
        StopCamera();
    }
}

// A client that tries to shrink the region the driver streams into: the region is
// sealed against it, so the driver writes on (a shrunk region killed the driver
// with SIGBUS at the next packet).
TEST_F(DriverStreamOnAPair, AShrinkOfTheRegionTheDriverStreamsIntoFailsAndTheStreamGoesOn) {
    StartCamera(false);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> expected = ExpectedFrame();
    int refused = 0;
    const Outcome o = Stream(1, false, 40, kFrameBytes, &expected, 5s, [&](int completed, plat::SharedMemory& region) {
        if (completed % 10 != 5) return;
        errno = 0;
        refused += ftruncate(region.Fd(), 0) == -1 && errno == EPERM;
    });
    EXPECT_EQ(refused, 4) << "every shrink refused";
    EXPECT_EQ(o.completed, 40);
    EXPECT_EQ(o.exact, 40) << "every byte as the beam formula gives it";
    // The driver still runs: TearDown stops it, exit status 0.
}

// Debian's aravis fake camera dropping 2 % of its packets, with no resend: every
// block with a leader is delivered, those with holes short of their size.
TEST_F(DriverStreamOnAPair, TheAravisFakeCameraWithoutResendGivesItsHolesShort) {
    if (!tavric::testing::AravisFakeCameraInstalled()) GTEST_SKIP() << "no aravis fake camera";
    const pid_t pid = tavric::testing::StartAravisFakeCamera(*pair_, "LWF00001", {"-r", "20"});
    ASSERT_GT(pid, 0);
    struct Stop {
        pid_t pid;
        ~Stop() { tavric::testing::StopAravisFakeCamera(pid); }
    } stop{pid};
    OpenCamera(true);
    if (!HasFatalFailure()) {
        const std::string xml = CameraXml();
        ASSERT_FALSE(xml.empty());
        acquisitionStart_ = RegisterIn(xml, "AcquisitionStart");
        acquisitionStop_ = RegisterIn(xml, "AcquisitionStop");
        acquisitionStopValue_ = 0;  // its stop is the start's register with 0
        ASSERT_NE(acquisitionStart_, 0u);
        uint32_t width = 0, height = 0, format = 0;
        ASSERT_EQ(hal_.ReadReg(device_, RegisterIn(xml, "Width"), &width), 0);
        ASSERT_EQ(hal_.ReadReg(device_, RegisterIn(xml, "Height"), &height), 0);
        ASSERT_EQ(hal_.ReadReg(device_, RegisterIn(xml, "PixelFormat"), &format), 0);
        ASSERT_EQ(format, 0x01080001u) << "Mono8: a byte a pixel";
        const uint32_t payload = width * height;
        ASSERT_GT(payload, 0u);
        // Its block ids start near the wrap; the driver takes them from the first.
        const Outcome o = Stream(0, false, 30, payload, nullptr, 60s);
        EXPECT_EQ(o.completed, 30);
        EXPECT_GT(o.shortOnes, 0) << "2 % of some 200 packets a frame leaves holes";
    }
}

// The device module of the emulator with control through the driver's GVCP channel:
// its heartbeat keeps the camera for 5 s of register traffic, none of it lost, and
// the commands on the wire are the frames the driver built (TTL 128, identification
// 0, no UDP checksum; the host's stack would send 64 and a checksum).
TEST_F(DriverStreamOnAPair, AControlledDeviceKeepsItsHeartbeatThroughTheDriversChannel) {
    const bool tshark = HaveTool("tshark");
    const std::string file = dir_ + "/gvcp.pcapng";
    std::unique_ptr<Capture> capture;
    if (tshark) {
        pair_->RunInCamera([&] { capture = std::make_unique<Capture>(pair_->CameraInterface(), file, file + ".log"); });
        ASSERT_TRUE(capture->Started()) << "tshark did not start";
    }
    StartControlledCamera(1000);
    if (HasFatalFailure()) return;
    ASSERT_EQ(hal_.WriteReg(device_, 0x0A00, 0), 0);  // the device module takes control itself
    // The producer's control socket set up a channel in the driver.
    EXPECT_NE(DriverLog().find("InitializeGvcpCommChannel(): DevIP: " + pair_->CameraAddress()), std::string::npos);
    std::vector<std::string> ids;
    std::string id;
    uint32_t host = 0;
    plat::ParseIpv4(pair_->HostAddress(), &host);
    for (const auto& e : hal_.Interfaces())
        if (e.address.addressNbo == host) id = e.id;
    GenTL::DeviceGev device(&hal_, id, nullptr, device_);
    GenTL::GenTLHandle* own = nullptr;
    ASSERT_EQ(GenTL::CreateHandle(&own, static_cast<GenTL::IDevice*>(&device)), 0);
    ASSERT_EQ(device.Open(GenTL::DEVICE_ACCESS_CONTROL, own), 0);
    const uint32_t width = FeatureRegister(camera_->Xml(), "Width");
    ASSERT_NE(width, 0u);
    int transactions = 0, failed = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    for (uint32_t w = 128; std::chrono::steady_clock::now() < until; w = w == 256 ? 128 : 256) {
        uint32_t read = 0;
        const GenTL::GC_ERROR wr = hal_.WriteReg(device_, width, w);
        const GenTL::GC_ERROR rd = hal_.ReadReg(device_, width, &read);
        failed += wr != 0;
        failed += rd != 0;
        failed += read != w;
        transactions += 2;
    }
    EXPECT_EQ(failed, 0) << "of " << transactions;
    EXPECT_GT(transactions, 100);
    EXPECT_EQ(camera_->Stats().heartbeat_expiries, 0u) << "the heartbeat kept the camera";
    uint32_t ccp = 0;
    EXPECT_EQ(hal_.ReadReg(device_, 0x0A00, &ccp), 0);
    EXPECT_EQ(ccp & 2, 2u) << "still in control";
    device.Close();
    GenTL::DeleteHandle(own);
    device_ = nullptr;  // closed with the device module
    if (!tshark) return;
    capture.reset();
    const std::string text = Output("tshark -r " + file +
                                    " -Y 'gvcp.cmd.command == 0x0080 || gvcp.cmd.command == 0x0082' -T fields"
                                    " -e ip.ttl -e ip.id -e udp.checksum 2>/dev/null");
    std::istringstream lines(text);
    int commands = 0;
    for (std::string ttl, id, checksum; lines >> ttl >> id >> checksum;) {
        ++commands;
        EXPECT_EQ(ttl, "128");
        EXPECT_EQ(std::stoul(id, nullptr, 0), 0u);
        EXPECT_EQ(std::stoul(checksum, nullptr, 0), 0u);
    }
    // The capture may miss a few at its end; what it has is all the driver's.
    EXPECT_GT(commands, transactions * 9 / 10);
}

// A client that stops reading while replies arrive for its channel holds up no other
// client: what the driver has for it waits in a queue of its own, and it is
// disconnected when that overflows. Without that queue the receive path waited on
// the sleeper's socket, 2 s a time, and the reader's replies waited with it.
TEST_F(DriverStreamOnAPair, AClientThatStopsReadingHoldsUpNoOtherClient) {
    StartControlledCamera(60000);
    if (HasFatalFailure()) return;

    // The sleeper: a channel for replies from the camera's address to its port, and
    // an event set for each.
    constexpr uint16_t kSleeperPort = 50998;
    uint32_t hostIp = 0;
    ASSERT_TRUE(plat::ParseIpv4(pair_->HostAddress(), &hostIp));
    tavric::testing::RawChannelClient sleeper;
    ASSERT_TRUE(sleeper.Open());
    const auto init = sleeper.Request(lwf::IOCTL_INIT_GVCP_COMM_CHANNEL, 0, ChannelToTheCamera(kSleeperPort));
    ASSERT_TRUE(init && init->status == 0);
    const uint64_t eventHandle = 0x5EE9;
    std::vector<uint8_t> event(8);
    Put(event, 0, eventHandle);
    const auto armed = sleeper.Request(lwf::IOCTL_SET_GVCP_RX_EVENT, 0, event, tavric::platform::channel::kNamesEvent);
    ASSERT_TRUE(armed && armed->status == 0);

    // The host's stack takes its copies of the replies.
    const int hostSink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kSleeperPort);
    to.sin_addr.s_addr = hostIp;
    ASSERT_EQ(bind(hostSink, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    int flood = -1;
    pair_->RunInCamera([&] { flood = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    ASSERT_GE(flood, 0);
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
        const uint8_t ack[12] = {0, 0, 0, 0x81, 0, 4, 0, 1, 0, 0, 0, 0};
        for (int i = 0; i < 200000 && !stop; ++i) {
            sendto(flood, ack, sizeof ack, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (i % 16 == 15) std::this_thread::sleep_for(1ms);  // some 16 replies a millisecond
        }
    });

    auto worst = std::chrono::steady_clock::duration::zero();
    int failed = 0;
    for (int i = 0; i < 200 && worst < 1s; ++i) {
        uint32_t ccp = 0;
        const auto start = std::chrono::steady_clock::now();
        failed += hal_.ReadReg(device_, 0x0A00, &ccp) != 0 || ccp != 2;
        worst = std::max(worst, std::chrono::steady_clock::now() - start);
    }
    const bool ended = sleeper.DisconnectedWithin(5s);  // it still reads nothing
    stop = true;
    flooder.join();
    close(flood);
    close(hostSink);
    EXPECT_EQ(failed, 0);
    const auto worstMs = std::chrono::duration_cast<std::chrono::milliseconds>(worst).count();
    std::printf("worst of 200 register reads beside a sleeping client: %lld ms\n", static_cast<long long>(worstMs));
    // Far below the 2 s a send to the sleeper held the receive path for; the reads'
    // usual worst is a few milliseconds.
    EXPECT_LT(worstMs, 1000);
    EXPECT_TRUE(ended) << "the sleeper is disconnected";
    EXPECT_NE(DriverLog().find("Disconnecting client pid " + std::to_string(getpid()) + ":"), std::string::npos);
}

// The driver as a service runs it (at most 1,024 descriptors and, where a pids
// cgroup can be made, 400 tasks) while a consumer streams through it: 2,000
// connections opened and closed, 500 clients killed mid-request and 10,000 messages
// of any shape. The consumer gets every frame exact, the driver lives, and once the
// last client has gone its threads and descriptors are back where they were within a
// second, its resident memory within 16 MB.
TEST_F(DriverStreamOnAPair, UnderServiceLimitsHostileClientsLeaveAStreamWholeAndTheDriverAsItWas) {
    std::string why;
    ASSERT_EQ(driver_->Stop(), 0);
    driver_ = ChildProcess::Start("/usr/bin/prlimit", {"--nofile=1024", "--", TAVRIC_LWF_PROGRAM}, &why);
    ASSERT_NE(driver_, nullptr) << why;
    ASSERT_TRUE(tavric::testing::Eventually([&] { return GenTL::HALGev().IsLwfActiveOnInterface(hostKey_); }, 5s));
    const std::string cgroup = "/sys/fs/cgroup/pids/tavric-test-" + std::to_string(getpid()) + "-soak";
    bool limited = mkdir(cgroup.c_str(), 0755) == 0;
    if (limited) {
        std::ofstream(cgroup + "/pids.max") << 400 << std::endl;
        std::ofstream procs(cgroup + "/cgroup.procs");
        procs << driver_->Pid() << std::endl;
        limited = static_cast<bool>(procs);
    }
    if (!limited) std::printf("no task limit: cannot make a pids cgroup at %s\n", cgroup.c_str());
    const auto entries = [&](const char* what) { return tavric::testing::ProcEntries(driver_->Pid(), what); };
    // Resident memory less the internal log's ring: its 128 MB fill as lines come (to
    // their bound), whoever the clients are.
    const auto rssKb = [&] {
        std::ifstream in("/proc/" + std::to_string(driver_->Pid()) + "/smaps");
        long total = 0, size = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("Size:", 0) == 0) size = std::stol(line.substr(5));
            if (line.rfind("Rss:", 0) == 0 && size < 128 * 1024) total += std::stol(line.substr(4));
        }
        return total;
    };

    StartCamera(false, kWholeFrameRate, 1, 0);
    if (HasFatalFailure()) return;
    GenTL::Device parent;
    GenTL::DataStreamGevLwf stream(&hal_, device_, &parent, reinterpret_cast<GenTL::DEV_HANDLE>(0x1), 0,
                                   GenTL::DEVICE_ACCESS_CONTROL);
    const std::vector<uint8_t> expected = ExpectedFrame();
    ASSERT_NO_FATAL_FAILURE(StartWithBuffers(stream));
    // A frame in each buffer: the stream's handles are open and the driver has
    // written every buffer's pages, which count in its resident memory from then on;
    // the baseline is taken. (Taken after the first frame, it left out the buffers
    // not yet filled, some 4 MB the stream itself adds, whatever the clients do.)
    for (int i = 0; i <= kStreamBuffers; ++i) {
        GenTL::BUFFER_HANDLE h = nullptr;
        ASSERT_EQ(stream.WaitOnNewBuffer(&h, 5000), 0);
        ASSERT_EQ(stream.QueueBuffer(h), 0);
    }
    const size_t baseThreads = entries("task"), baseFds = entries("fd");
    const long baseRss = rssKb();

    std::atomic<bool> hostileDone{false};
    std::atomic<int> delivered{0}, exact{0}, incomplete{0}, outOfOrder{0}, failed{0};
    std::thread consumer([&] {
        uint64_t lastId = 0;
        while (!hostileDone || delivered < 20) {
            GenTL::BUFFER_HANDLE h = nullptr;
            if (stream.WaitOnNewBuffer(&h, 5000) != 0) {
                ++failed;
                return;
            }
            GenTL::Buffer* b = GenTL::HandleToBuffer(h);
            if (delivered && b->frameId != lastId + 1) ++outOfOrder;
            lastId = b->frameId;
            ++delivered;
            incomplete += b->incomplete ? 1 : 0;
            exact += b->sizeFilled == kFrameBytes &&
                     std::equal(expected.begin(), expected.end(), static_cast<const uint8_t*>(b->base));
            stream.QueueBuffer(h);
        }
    });
    size_t answered = 0, killed = 0, fuzzed = 0;
    std::thread connections([&] { answered = tavric::testing::OpenAndCloseConnections(2000, 100); });
    std::thread dying([&] { killed = tavric::testing::KillClientsMidRequest(TAVRIC_LWF_KILLED_CLIENT, 500, 25); });
    std::thread fuzzing([&] { fuzzed = tavric::testing::SendFuzzedMessages(10000, 100, 107); });
    connections.join();
    dying.join();
    fuzzing.join();
    hostileDone = true;
    consumer.join();

    EXPECT_EQ(answered, 2000u) << "every open was answered";
    EXPECT_EQ(killed, 500u);
    EXPECT_EQ(fuzzed, 10000u);
    EXPECT_TRUE(
        tavric::testing::Eventually([&] { return entries("task") == baseThreads && entries("fd") == baseFds; }, 1s))
        << entries("task") << " threads (from " << baseThreads << "), " << entries("fd") << " descriptors (from "
        << baseFds << ")";
    if (tavric::testing::kResidentMemoryTells) {
        EXPECT_TRUE(tavric::testing::Eventually([&] { return rssKb() - baseRss < 16 * 1024; }, 1s))
            << rssKb() - baseRss << " kB more resident";
    }
    EXPECT_EQ(failed, 0) << "the consumer's wait failed after " << delivered << " frames";
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(outOfOrder, 0) << "frames passed over";
    EXPECT_EQ(exact, delivered.load()) << "every byte as the beam formula gives it";
    std::printf("%d frames through the driver beside the hostile clients%s\n", delivered.load(),
                limited ? " (400 tasks)" : "");
    ASSERT_EQ(hal_.WriteReg(device_, acquisitionStop_, 1), 0);
    EXPECT_EQ(stream.StopAcquisition(0), 0);
    EXPECT_EQ(stream.Close(), 0);
    EXPECT_EQ(driver_->Stop(), 0);
    driver_.reset();
    if (limited) rmdir(cgroup.c_str());
}

}  // namespace

// The producer's driver receiver on the same road: its own handle, the record from
// real values, four requests (three over shared memory, one over plain memory
// through its shadow), 20 whole frames at 5 % loss; then the driver killed while
// the receiver waits.
TEST_F(DriverStreamOnAPair, TheProducersReceiverTakesWholeFramesAndSeesTheDriverGo) {
    StartCamera(false);
    if (HasFatalFailure()) return;
    std::mutex logMutex;
    std::vector<std::string> log;
    GenTL::hal_log::SetTapForTesting([&](GenTL::hal_log::Level, const std::string& m) {
        std::lock_guard<std::mutex> g(logMutex);
        log.push_back(m);
    });
    struct Untap {
        ~Untap() { GenTL::hal_log::SetTapForTesting(nullptr); }
    } untap;
    uint32_t host = 0, camera = 0;
    plat::ParseIpv4(pair_->HostAddress(), &host);
    plat::ParseIpv4(pair_->CameraAddress(), &camera);
    GenTL::StreamStartConfig config;
    config.packetSize = kPacketSize;
    config.bufferSize = kFrameBytes;
    config.packetResendEnable = true;
    config.interPacketTimeoutMs = 10;
    config.bufferExpiryMs = 1000;
    config.resendAttempts = 5;
    config.serialNumber = "EMU0001";
    GenTL::HALGvspUDPLwf r;
    const auto startDriver = [&] {
        return r.StartLwfDriver(r.State(), kStreamPort, ntohl(camera), hostKey_, cameraKey_, ntohl(host),
                                device_->socket->Local().HostPort(), 3956, config);
    };
    ASSERT_EQ(startDriver(), 0);
    ASSERT_EQ(r.AllocateDriverIoSlots(4), 0);

    struct Slot {
        GenTL::Buffer buffer;
        GenTL::GenTLHandle* handle = nullptr;
        std::shared_ptr<plat::SharedMemory> region;
        std::vector<uint8_t> plain;
    };
    std::vector<std::unique_ptr<Slot>> buffers;
    for (int i = 0; i < 4; ++i) {
        auto s = std::make_unique<Slot>();
        uint32_t error = 0;
        if (i < 3) {
            s->region = plat::SharedMemory::Create(kFrameBytes, &error);
            ASSERT_NE(s->region, nullptr);
            s->buffer.base = s->region->Data();
        } else {
            s->plain.assign(kFrameBytes, 0);
            s->buffer.base = s->plain.data();
        }
        s->buffer.size = kFrameBytes;
        s->buffer.announcedIndex = i;
        ASSERT_EQ(GenTL::CreateHandle(&s->handle, static_cast<GenTL::IBuffer*>(&s->buffer)), 0);
        ASSERT_EQ(r.QueueImageBufferInLwfDriver(s->handle), 0);
        buffers.push_back(std::move(s));
    }
    struct Handles {
        std::vector<std::unique_ptr<Slot>>& b;
        ~Handles() {
            for (auto& s : b) GenTL::DeleteHandle(s->handle);
        }
    } handles{buffers};

    const std::vector<uint8_t> expected = ExpectedFrame();
    ASSERT_EQ(hal_.WriteReg(device_, 0x0D18, ntohl(host)), 0);
    ASSERT_EQ(hal_.WriteReg(device_, 0x0D04, kPacketSize), 0);
    ASSERT_EQ(hal_.WriteReg(device_, 0x0D00, kStreamPort), 0);
    ASSERT_EQ(hal_.WriteReg(device_, acquisitionStart_, 1), 0);
    EXPECT_EQ(r.WaitForNextLeader(1000), 0);

    int completed = 0, exact = 0, plainOnes = 0;
    uint64_t lastId = 0;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (completed < 20 && std::chrono::steady_clock::now() < deadline) {
        void* got = nullptr;
        uint32_t bytes = 0;
        const GenTL::GC_ERROR rc = r.GetNextImageFromLwf(&got, &bytes, 50);
        if (rc == GenTL::GC_ERR_TIMEOUT) continue;
        ASSERT_EQ(rc, 0);
        GenTL::Buffer* b = GenTL::HandleToBuffer(got);
        ASSERT_NE(b, nullptr);
        if (completed) {
            EXPECT_EQ(b->frameId, lastId + 1);
        }
        lastId = b->frameId;
        EXPECT_EQ(b->sizeFilled, kFrameBytes);
        EXPECT_EQ(b->payloadType, 1u);
        const auto* data = static_cast<const uint8_t*>(b->base);
        exact += std::equal(expected.begin(), expected.end(), data);
        plainOnes += b == &buffers[3]->buffer;
        ++completed;
        ASSERT_EQ(r.QueueImageBufferInLwfDriver(got), 0);
    }
    EXPECT_EQ(completed, 20);
    EXPECT_EQ(exact, 20) << "every byte as the beam formula gives it";
    EXPECT_GE(plainOnes, 4) << "the buffer outside shared memory was filled through its shadow";
    EXPECT_GT(camera_->Stats().resend_requests, 0u) << "the record asked the driver for resends";
    EXPECT_EQ(r.WaitForNextLeader(1000), 0);

    // The driver killed while the receiver waits: the wait ends at once.
    auto waiter = std::async(std::launch::async, [&] {
        void* got = nullptr;
        uint32_t bytes = 0;
        GenTL::GC_ERROR rc = GenTL::GC_ERR_TIMEOUT;
        while (rc == GenTL::GC_ERR_TIMEOUT || rc == 0) rc = r.GetNextImageFromLwf(&got, &bytes, 5000);
        return std::make_pair(rc, std::chrono::steady_clock::now());
    });
    driver_->Kill();
    const auto killed = std::chrono::steady_clock::now();
    driver_.reset();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    const auto [rc, at] = waiter.get();
    EXPECT_EQ(rc, GenTL::GC_ERR_IO);
    EXPECT_LT(at - killed, 100ms);
    {
        std::lock_guard<std::mutex> g(logMutex);
        EXPECT_NE(
            std::find(log.begin(), log.end(), "GenTL::HALGvspUDPLwf::GetQueuedCompletionStatus failed with err: 1167"),
            log.end());
    }
    const auto stopAt = std::chrono::steady_clock::now();
    const GenTL::GC_ERROR stopped = r.Stop(&hal_, device_, kPacketSize, GenTL::DEVICE_ACCESS_CONTROL);
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 3s);
    // The camera's channel is reached through the gone driver too: Stop reports
    // that write's failure, and the tear-down has run all the same.
    const GenTL::GC_ERROR write = hal_.WriteReg(device_, 0x0D00, 0);
    EXPECT_EQ(stopped, write == GenTL::GC_ERR_TIMEOUT ? 0 : write);
    EXPECT_EQ(r.State().m_hDriver, nullptr);
    EXPECT_EQ(r.State().m_hLeaderEvent.load(), nullptr);
    log.clear();
    EXPECT_EQ(startDriver(), GenTL::GC_ERR_ERROR);
    std::lock_guard<std::mutex> g(logMutex);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "GenTL::HALGvspUDPLwf::Start Not using filter driver. Filter driver not detected. err: 2"),
              log.end());
}

// The driver-assisted data stream on the road: the camera's channel set up by its
// receiver, 100 frames at 5 % loss reassembled by the driver into the stream's own
// buffers, each one whole and equal to the beam formula, no image or packet missed.
TEST_F(DriverStreamOnAPair, TheDriverAssistedStreamDeliversEveryFrameWhole) {
    const auto owned = StartWholeFrameStream();
    if (HasFatalFailure()) return;
    GenTL::DataStreamGevLwf& stream = *owned;
    Taken t;
    ASSERT_NO_FATAL_FAILURE(TakeFrames(stream, 100, &t, [](int) {}));
    EXPECT_EQ(t.delivered, 100);
    EXPECT_EQ(t.incomplete, 0);
    EXPECT_EQ(t.exact, 100) << "every byte as the beam formula gives it";
    EXPECT_TRUE(t.skipped.empty()) << t.skipped.size() << " gaps, the first before frame "
                                   << (t.skipped.empty() ? 0 : t.skipped[0]);
    EXPECT_EQ(stream.GetStreamInfo().m_missedImageCount.load(), 0u);
    EXPECT_EQ(stream.GetStreamInfo().m_missedPacketCount.load(), 0u);
    EXPECT_GT(camera_->Stats().resend_requests, 0u);

    // The driver killed while the consumer waits for the next buffer: the wait ends,
    // the stop returns, a new start fails; nothing hangs.
    for (;;) {  // the frames already delivered go back to the consumer first
        GenTL::BUFFER_HANDLE h = nullptr;
        if (stream.WaitOnNewBuffer(&h, 0) != 0) break;
        ASSERT_EQ(stream.QueueBuffer(h), 0);
    }
    KillTheDriverDuring([&] {
        GenTL::BUFFER_HANDLE h = nullptr;
        const GenTL::GC_ERROR rc = stream.WaitOnNewBuffer(&h, 5000);
        if (rc == 0) stream.QueueBuffer(h);
        return rc;
    });
    if (HasFatalFailure()) return;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(stream.StopAcquisition(0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    t0 = std::chrono::steady_clock::now();
    EXPECT_NE(stream.StartAcquisition(0, GENTL_INFINITE), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(stream.IsGrabbing());
    EXPECT_EQ(stream.Close(), 0);
}

// The driver's process held off mid-stream (stopped for 100 ms, three times), as a
// busy machine holds it off: the packets wait in its receive ring and the camera
// keeps its frames, so once it runs again every frame still comes whole. (A ring
// that holds less time than that drops whole frames in the kernel, and no resend
// asks for a frame the driver never saw.)
TEST_F(DriverStreamOnAPair, ADriverHeldOffWithinTheResendWindowLosesNoFrame) {
    const auto owned = StartWholeFrameStream();
    if (HasFatalFailure()) return;
    GenTL::DataStreamGevLwf& stream = *owned;
    Taken t;
    ASSERT_NO_FATAL_FAILURE(TakeFrames(stream, 60, &t, [&](int i) {
        if (i % 20 != 10) return;
        // The hold-off itself, not a wait for anything.
        ASSERT_EQ(kill(driver_->Pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(100ms);
        ASSERT_EQ(kill(driver_->Pid(), SIGCONT), 0);
    }));
    EXPECT_EQ(t.incomplete, 0);
    EXPECT_EQ(t.exact, 60);
    EXPECT_TRUE(t.skipped.empty()) << t.skipped.size() << " gaps, the first before frame "
                                   << (t.skipped.empty() ? 0 : t.skipped[0]);
    EXPECT_EQ(stream.GetStreamInfo().m_missedImageCount.load(), 0u);
    EXPECT_EQ(stream.StopAcquisition(0), 0);
    EXPECT_EQ(stream.Close(), 0);
}

// The producer as a consumer loads it (dlopen), its own logger aimed at a socket of
// the test: stream 0 of a camera behind the driver is the driver-assisted stream,
// and a consumer of the C interface gets every frame whole through it; killing the
// driver ends a blocked wait, and every later call returns in time.
using tavric::testing::ProducerLibrary;

// The producer loaded as a consumer loads it, its log records sent to a socket of
// the test, and the camera of the pair opened with control through its C functions.
class LoadedProducer {
public:
    LoadedProducer() {
        const auto free = tavric::testing::FreePorts(2);
        tavric::testing::WriteFile("tavric_log.conf", "{\"ports\":{\"gentl_out\":" + std::to_string(free[0]) +
                                                          ",\"hal_out\":" + std::to_string(free[1]) +
                                                          ",\"pellix_in\":" + std::to_string(log.Port()) +
                                                          ",\"pv_in\":" + std::to_string(viewer_.Port()) +
                                                          "},\"levels\":{\"gentl\":600,\"hal\":600}}");
    }
    ~LoadedProducer() { Close(); }
    // Loads the library and opens the camera (a fatal failure otherwise).
    void Open() {
        lib_ = std::make_unique<ProducerLibrary>(TAVRIC_PRODUCER_LIBRARY);
        ASSERT_TRUE(lib_->Loaded()) << dlerror();
#define TAVRIC_RESOLVE(name) name = lib_->Get<GenTL::P##name>(#name)
        TAVRIC_RESOLVE(GCInitLib);
        TAVRIC_RESOLVE(GCCloseLib);
        TAVRIC_RESOLVE(GCGetLastError);
        TAVRIC_RESOLVE(GCRegisterEvent);
        TAVRIC_RESOLVE(GCReadPort);
        TAVRIC_RESOLVE(GCWritePort);
        TAVRIC_RESOLVE(EventGetData);
        TAVRIC_RESOLVE(TLOpen);
        TAVRIC_RESOLVE(IFOpenDevice);
        TAVRIC_RESOLVE(DevGetPort);
        TAVRIC_RESOLVE(DevGetDataStreamID);
        TAVRIC_RESOLVE(DevOpenDataStream);
        TAVRIC_RESOLVE(DevClose);
        TAVRIC_RESOLVE(DSAllocAndAnnounceBuffer);
        TAVRIC_RESOLVE(DSQueueBuffer);
        TAVRIC_RESOLVE(DSStartAcquisition);
        TAVRIC_RESOLVE(DSStopAcquisition);
        TAVRIC_RESOLVE(DSGetInfo);
        TAVRIC_RESOLVE(DSGetBufferInfo);
#undef TAVRIC_RESOLVE
        // A C++ extension of the producer: exported by its mangled name.
        DSSetupResendRetryParams =
            lib_->Get<decltype(&GenTL::DSSetupResendRetryParams)>("_ZN5GenTL24DSSetupResendRetryParamsEPvmdPKcS2_ii");
        ASSERT_TRUE(GCInitLib && GCCloseLib && GCGetLastError && EventGetData && DSGetBufferInfo && DSStopAcquisition &&
                    DSSetupResendRetryParams);
        ASSERT_EQ(GCInitLib(), GenTL::GC_ERR_SUCCESS);
        initialised_ = true;
        ASSERT_EQ(TLOpen(&tl), GenTL::GC_ERR_SUCCESS);
        GenTL::IF_HANDLE iface = nullptr;
        char deviceId[256] = {};
        ASSERT_TRUE(tavric::testing::FindFirstCamera(*lib_, tl, &iface, deviceId, sizeof deviceId))
            << "no interface sees the camera";
        ASSERT_EQ(IFOpenDevice(iface, deviceId, GenTL::DEVICE_ACCESS_CONTROL, &device), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(DevGetPort(device, &port), GenTL::GC_ERR_SUCCESS);
    }
    // Closes the device and the library (also when a test ended early).
    void Close() {
        if (!initialised_) return;
        initialised_ = false;
        if (device) DevClose(device);
        device = nullptr;
        EXPECT_EQ(GCCloseLib(), GenTL::GC_ERR_SUCCESS);
    }
    // Opens the device's stream of that index, whose ID is expected, with `buffers`
    // buffers of `bytes` announced and queued; for frames at fps (when given), with the
    // resend window.
    void OpenStream(uint32_t index, const char* expected, int buffers, size_t bytes, double fps = 0) {
        char streamId[64] = {};
        size_t size = sizeof streamId;
        ASSERT_EQ(DevGetDataStreamID(device, index, streamId, &size), GenTL::GC_ERR_SUCCESS);
        EXPECT_STREQ(streamId, expected);
        ASSERT_EQ(DevOpenDataStream(device, streamId, &ds), GenTL::GC_ERR_SUCCESS);
        if (fps > 0) {
            ASSERT_EQ(DSSetupResendRetryParams(ds, kResendWindowFrames, fps, "EMU0001", "1.0", 0, 0),
                      GenTL::GC_ERR_SUCCESS);
        }
        for (int i = 0; i < buffers; ++i) {
            GenTL::BUFFER_HANDLE b = nullptr;
            ASSERT_EQ(DSAllocAndAnnounceBuffer(ds, bytes, nullptr, &b), GenTL::GC_ERR_SUCCESS);
            ASSERT_EQ(DSQueueBuffer(ds, b), GenTL::GC_ERR_SUCCESS);
        }
    }
    // Packet resend on through the stream's own port (as a consumer's node map does),
    // the new-buffer event registered, the stream started and the camera with it at
    // its acquisition start register.
    void StartWithResend(uint32_t acquisitionStart, GenTL::EVENT_HANDLE* newBuffer) {
        ASSERT_EQ(WriteStreamRegister(GenTL::StreamRegAddress::kStreamPacketResendEnable, uint8_t{1}),
                  GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(GCRegisterEvent(ds, GenTL::EVENT_NEW_BUFFER, newBuffer), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(DSStartAcquisition(ds, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GenTL::GC_ERR_SUCCESS);
        ASSERT_EQ(WriteCameraRegister(acquisitionStart, 1), GenTL::GC_ERR_SUCCESS);
    }
    template <typename T>
    GenTL::GC_ERROR WriteStreamRegister(uint64_t address, T value) {
        size_t size = sizeof value;
        return GCWritePort(ds, address, &value, &size);
    }
    // A camera register (big-endian on the wire).
    uint32_t CameraRegister(uint32_t address) {
        uint8_t be[4] = {};
        size_t size = sizeof be;
        if (GCReadPort(port, address, be, &size) != GenTL::GC_ERR_SUCCESS) return 0xFFFFFFFF;
        return uint32_t(be[0]) << 24 | uint32_t(be[1]) << 16 | uint32_t(be[2]) << 8 | be[3];
    }
    GenTL::GC_ERROR WriteCameraRegister(uint32_t address, uint32_t value) {
        const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        size_t size = sizeof be;
        return GCWritePort(port, address, be, &size);
    }
    template <typename T>
    GenTL::GC_ERROR BufferInfo(GenTL::BUFFER_HANDLE b, GenTL::BUFFER_INFO_CMD cmd, T* value) {
        GenTL::INFO_DATATYPE type = 0;
        size_t n = sizeof *value;
        return DSGetBufferInfo(ds, b, cmd, &type, value, &n);
    }
    uint64_t StreamInfo(GenTL::STREAM_INFO_CMD cmd) {
        uint64_t value = 0xFFFFFFFFFFFFFFFF;
        GenTL::INFO_DATATYPE type = 0;
        size_t n = sizeof value;
        return DSGetInfo(ds, cmd, &type, &value, &n) == GenTL::GC_ERR_SUCCESS ? value : 0xFFFFFFFFFFFFFFFF;
    }
    // How many log records received so far hold text.
    int LogLines(const std::string& text) {
        while (auto d = log.Receive(std::chrono::milliseconds(200)))
            received_.emplace_back(d->bytes.begin(), d->bytes.end());
        int n = 0;
        for (const auto& r : received_) n += r.find(text) != std::string::npos;
        return n;
    }

    GenTL::PGCInitLib GCInitLib = nullptr;
    GenTL::PGCCloseLib GCCloseLib = nullptr;
    GenTL::PGCGetLastError GCGetLastError = nullptr;
    GenTL::PGCRegisterEvent GCRegisterEvent = nullptr;
    GenTL::PGCReadPort GCReadPort = nullptr;
    GenTL::PGCWritePort GCWritePort = nullptr;
    GenTL::PEventGetData EventGetData = nullptr;
    GenTL::PTLOpen TLOpen = nullptr;
    GenTL::PIFOpenDevice IFOpenDevice = nullptr;
    GenTL::PDevGetPort DevGetPort = nullptr;
    GenTL::PDevGetDataStreamID DevGetDataStreamID = nullptr;
    GenTL::PDevOpenDataStream DevOpenDataStream = nullptr;
    GenTL::PDevClose DevClose = nullptr;
    GenTL::PDSAllocAndAnnounceBuffer DSAllocAndAnnounceBuffer = nullptr;
    GenTL::PDSQueueBuffer DSQueueBuffer = nullptr;
    GenTL::PDSStartAcquisition DSStartAcquisition = nullptr;
    GenTL::PDSStopAcquisition DSStopAcquisition = nullptr;
    GenTL::PDSGetInfo DSGetInfo = nullptr;
    GenTL::PDSGetBufferInfo DSGetBufferInfo = nullptr;
    decltype(&GenTL::DSSetupResendRetryParams) DSSetupResendRetryParams = nullptr;

    GenTL::TL_HANDLE tl = nullptr;
    GenTL::DEV_HANDLE device = nullptr;
    GenTL::PORT_HANDLE port = nullptr;
    GenTL::DS_HANDLE ds = nullptr;
    tavric::testing::RawSocket log{0};

private:
    tavric::testing::ScopedWorkDir work_;
    tavric::testing::RawSocket viewer_{0};
    std::unique_ptr<ProducerLibrary> lib_;  // loaded after the log configuration is written
    std::vector<std::string> received_;
    bool initialised_ = false;
};

// The producer loaded, the camera opened and its stream 0 with the frame rate's
// resend window, packet resend on and the new-buffer event registered.
void OpenResendingStream(LoadedProducer& p, GenTL::EVENT_HANDLE* newBuffer, double fps = kFrameRate) {
    p.Open();
    if (::testing::Test::HasFatalFailure()) return;
    p.OpenStream(0, "0", kStreamBuffers, kFrameBytes, fps);
    if (::testing::Test::HasFatalFailure()) return;
    const uint8_t resendOn = 1;  // through the stream's own port, as a consumer's node map does
    ASSERT_EQ(p.WriteStreamRegister(GenTL::StreamRegAddress::kStreamPacketResendEnable, resendOn),
              GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(p.GCRegisterEvent(p.ds, GenTL::EVENT_NEW_BUFFER, newBuffer), GenTL::GC_ERR_SUCCESS);
}

TEST_F(DriverStreamOnAPair, AConsumerOfTheLoadedProducerGetsEveryFrameThroughTheDriver) {
    StartCamera(false, kWholeFrameRate);
    if (HasFatalFailure()) return;
    HandOverTheCamera();
    LoadedProducer p;
    GenTL::EVENT_HANDLE newBuffer = nullptr;
    OpenResendingStream(p, &newBuffer, kWholeFrameRate);
    if (HasFatalFailure()) return;
    const auto EventGetData = p.EventGetData;
    const auto DSQueueBuffer = p.DSQueueBuffer;
    const auto DSStartAcquisition = p.DSStartAcquisition;
    const auto DSStopAcquisition = p.DSStopAcquisition;
    GenTL::DS_HANDLE ds = p.ds;

    const bool tshark = HaveTool("tshark");
    const std::string file = dir_ + "/c_interface.pcapng";
    std::unique_ptr<Capture> capture;
    if (tshark) {
        pair_->RunInCamera([&] { capture = std::make_unique<Capture>(pair_->CameraInterface(), file, file + ".log"); });
        ASSERT_TRUE(capture->Started()) << "tshark did not start";
    }
    const std::vector<uint8_t> expected = ExpectedFrame();
    ASSERT_EQ(DSStartAcquisition(ds, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(p.WriteCameraRegister(acquisitionStart_, 1), GenTL::GC_ERR_SUCCESS);
    const auto bufferInfo = [&](GenTL::BUFFER_HANDLE b, GenTL::BUFFER_INFO_CMD cmd, auto* value) {
        return p.BufferInfo(b, cmd, value);
    };
    int delivered = 0, exact = 0, incomplete = 0;
    for (int i = 0; i < kFrames; ++i) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        ASSERT_EQ(EventGetData(newBuffer, &data, &n, 5000), GenTL::GC_ERR_SUCCESS) << "after " << delivered;
        ++delivered;
        GenTL::bool8_t isIncomplete = 1;
        void* base = nullptr;
        size_t filled = 0;
        ASSERT_EQ(bufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &isIncomplete), 0);
        ASSERT_EQ(bufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base), 0);
        ASSERT_EQ(bufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_SIZE_FILLED, &filled), 0);
        incomplete += isIncomplete ? 1 : 0;
        exact += filled == kFrameBytes && std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(base));
        ASSERT_EQ(DSQueueBuffer(ds, data.BufferHandle), GenTL::GC_ERR_SUCCESS);
    }
    EXPECT_EQ(delivered, kFrames);
    EXPECT_EQ(incomplete, 0);
    EXPECT_EQ(exact, kFrames) << "every byte as the beam formula gives it";
    for (GenTL::STREAM_INFO_CMD counter :
         {GenTL::STREAM_INFO_MISSED_IMAGE_COUNT, GenTL::STREAM_INFO_MISSED_PACKET_COUNT})
        EXPECT_EQ(p.StreamInfo(counter), 0u) << "stream info " << counter;
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    capture.reset();
    if (tshark) {
        const std::string text =
            Output("tshark -r " + file + " -Y 'gvcp.cmd.command == 0x0040' -T fields -e ip.ttl -e ip.src 2>/dev/null");
        std::istringstream lines(text);
        int requests = 0;
        for (std::string ttl, src; lines >> ttl >> src;) {
            ++requests;
            EXPECT_EQ(ttl, "128") << "a resend request not sent by the driver";
            EXPECT_EQ(src, pair_->HostAddress());
        }
        EXPECT_GT(requests, 0) << text;
    }

    // The driver killed while the consumer waits on the new-buffer event: the error
    // the wait stores (on the waiting thread) names the driver's loss.
    std::string stored;
    KillTheDriverDuring([&] {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        const GenTL::GC_ERROR rc = EventGetData(newBuffer, &data, &n, 5000);
        if (rc == 0) DSQueueBuffer(ds, data.BufferHandle);
        if (rc == GenTL::GC_ERR_ABORT) {
            GenTL::GC_ERROR last = 0;
            char text[512] = {};
            size_t size = sizeof text;
            if (p.GCGetLastError(&last, text, &size) == GenTL::GC_ERR_SUCCESS) stored = text;
        }
        return rc;
    });
    if (HasFatalFailure()) return;
    EXPECT_NE(stored.find("filter driver lost"), std::string::npos) << stored;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DSStopAcquisition(ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    t0 = std::chrono::steady_clock::now();
    EXPECT_NE(DSStartAcquisition(ds, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GenTL::GC_ERR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    t0 = std::chrono::steady_clock::now();
    p.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);

    // The stream's grab thread said, once, why the stream ended.
    EXPECT_EQ(p.LogLines("GenTL::DataStreamGevLwf::GrabThreadImageAssembly(): filter driver lost: 1167"), 1);
}

// The host's interface down for half a second and up again: the driver's adapter
// pauses and restarts, and its GVCP channel and stream work as before.
TEST_F(DriverStreamOnAPair, AfterTheLinkWentDownAndUpTheDriverServesAsBefore) {
    StartCamera(false);
    if (HasFatalFailure()) return;
    HandOverTheCamera();
    tavric::testing::RawChannelClient probe;
    ASSERT_TRUE(probe.Open());
    const auto init = probe.Request(lwf::IOCTL_INIT_GVCP_COMM_CHANNEL, 0, ChannelToTheCamera(50997));
    ASSERT_TRUE(init && init->status == 0);
    const auto flap = [&] {
        const std::string link = "ip link set " + pair_->HostInterface();
        ASSERT_EQ(std::system((link + " down").c_str()), 0);
        std::this_thread::sleep_for(500ms);  // the link stays down a while, as a pulled cable does
        ASSERT_EQ(std::system((link + " up").c_str()), 0);
        // The adapter runs again once the driver sends a command for a channel of its own.
        const std::vector<uint8_t> readCcp = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x0A, 0x00};
        ASSERT_TRUE(tavric::testing::Eventually(
            [&] {
                const auto sent = probe.Request(lwf::IOCTL_SEND_GVCP_PACKET, 0, readCcp);
                return sent && sent->status == 0;
            },
            10s))
            << "the adapter restarted";
    };
    flap();
    if (HasFatalFailure()) return;
    LoadedProducer p;
    p.Open();
    if (HasFatalFailure()) return;
    EXPECT_EQ(p.LogLines("Not using filter driver"), 0) << "the camera's registers go through the driver";
    p.OpenStream(0, "0", kStreamBuffers, kFrameBytes, kFrameRate);
    if (HasFatalFailure()) return;
    GenTL::EVENT_HANDLE newBuffer = nullptr;
    p.StartWithResend(acquisitionStart_, &newBuffer);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> expected = ExpectedFrame();
    // Whether the next buffer holds the frame whole (a fatal failure when none comes).
    const auto nextIsExact = [&] {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        void* base = nullptr;
        size_t filled = 0;
        if (p.EventGetData(newBuffer, &data, &n, 5000) != GenTL::GC_ERR_SUCCESS) {
            ADD_FAILURE() << "no frame came";
            return false;
        }
        EXPECT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base), 0);
        EXPECT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_SIZE_FILLED, &filled), 0);
        const bool exact =
            filled == kFrameBytes && std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(base));
        EXPECT_EQ(p.DSQueueBuffer(p.ds, data.BufferHandle), GenTL::GC_ERR_SUCCESS);
        return exact;
    };
    int exact = 0;
    for (int i = 0; i < kFrames && !HasFailure(); ++i) exact += nextIsExact();
    EXPECT_EQ(exact, kFrames) << "every byte as the beam formula gives it";

    // The link goes down and up while the stream runs: the stream goes on with the
    // blocks after the pause (those the camera sent meanwhile are lost).
    flap();
    if (HasFatalFailure()) return;
    int after = 0;
    for (int i = 0; i < 2 * kFrames && after < 20 && !HasFailure(); ++i) after = nextIsExact() ? after + 1 : 0;
    EXPECT_EQ(after, 20) << "twenty whole frames in a row after the restart";
    EXPECT_EQ(p.DSStopAcquisition(p.ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_SUCCESS);
}

// The emulator as the README starts it, with its address only: it reports its
// interface's MAC, as a camera does, so the driver reaches it and streams from it.
TEST_F(DriverStreamOnAPair, TheEmulatorWithoutAMacIsOpenedAndStreamedThroughTheDriver) {
    tavric::testing::CameraProgram program;
    std::string error;
    ASSERT_TRUE(
        program.Start(*pair_, CAMEMU_PROGRAM, {"--address", pair_->CameraAddress(), "--sensor", "640x480"}, &error))
        << error;
    tavric::camemu::EmulatorConfig described;
    described.sensor_width = kWidth;
    described.sensor_height = kHeight;
    beam_ = described.beam;
    const uint32_t acquisitionStart = FeatureRegister(tavric::camemu::Emulator(described).Xml(), "AcquisitionStart");
    ASSERT_NE(acquisitionStart, 0u);
    LoadedProducer p;
    p.Open();
    if (HasFatalFailure()) return;
    EXPECT_EQ(p.LogLines("does not answer through the filter driver"), 0) << "its registers go through the driver";
    EXPECT_NE(DriverLog().find("InitializeGvcpCommChannel(): DevIP: " + pair_->CameraAddress()), std::string::npos);
    p.OpenStream(0, "0", kStreamBuffers, kFrameBytes, kFrameRate);
    if (HasFatalFailure()) return;
    GenTL::EVENT_HANDLE newBuffer = nullptr;
    p.StartWithResend(acquisitionStart, &newBuffer);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> expected = ExpectedFrame();
    int exact = 0;
    for (int i = 0; i < 20; ++i) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        ASSERT_EQ(p.EventGetData(newBuffer, &data, &n, 5000), GenTL::GC_ERR_SUCCESS) << "after " << i;
        void* base = nullptr;
        size_t filled = 0;
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_SIZE_FILLED, &filled), 0);
        exact += filled == kFrameBytes && std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(base));
        ASSERT_EQ(p.DSQueueBuffer(p.ds, data.BufferHandle), GenTL::GC_ERR_SUCCESS);
    }
    EXPECT_EQ(exact, 20) << "every byte as the beam formula gives it";
    EXPECT_EQ(p.DSStopAcquisition(p.ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_SUCCESS);
}

// A camera whose discovery answer names another MAC than it sends from: the driver's
// command frames never reach it, so the producer opens it through a plain socket
// and says why.
TEST_F(DriverStreamOnAPair, ACameraThatNamesAnotherMacIsOpenedThroughThePlainSocket) {
    tavric::camemu::EmulatorConfig config;
    config.interface_name = pair_->CameraInterface();  // config.mac stays the emulator's default
    config.sensor_width = 64;
    config.sensor_height = 64;
    std::string error;
    camera_ = tavric::testing::StartCameraInPair(*pair_, config, &error);
    ASSERT_NE(camera_, nullptr) << error;
    LoadedProducer p;
    p.Open();
    if (HasFatalFailure()) return;
    EXPECT_EQ(p.CameraRegister(0x0A00) & 2, 2u) << "the producer controls the camera";
    EXPECT_EQ(p.LogLines("GenTL::OpenDeviceControlSocket(): device " + pair_->CameraAddress() +
                         " does not answer through the filter driver but does through a plain socket"),
              1);
}
// The plain driver receiver, counting the requests the driver took: the stream's
// queue thread hands them over after a consumer's queue call returned.
class CountingLwfReceiver : public GenTL::HALGvspUDPLwf {
public:
    GenTL::GC_ERROR QueueImageBufferInLwfDriver(void* buffer) override {
        const GenTL::GC_ERROR rc = HALGvspUDPLwf::QueueImageBufferInLwfDriver(buffer);
        if (rc == GenTL::GC_ERR_SUCCESS) ++taken;
        return rc;
    }
    std::atomic<int> taken{0};
};

// A stream that had no buffer queued while the camera sent `starved` blocks counts
// them as underruns alike through the driver and through the plain socket, with and
// without packet resend: each block none of whose packets found a buffer once, and
// none of the frames sent once buffers were queued again (they all come whole).
// The starved run ends with a lone leader (the block's other packets lost), so that
// each path shows it has taken all of that block before the buffers come: the
// socket without resend counts it at its expiry, the socket with resend counts the
// block before it, and the driver's event trace shows the block begun.
TEST_F(DriverStreamOnAPair, BlocksWithoutABufferAreUnderrunsAlikeThroughTheDriverAndTheSocket) {
    struct Row {
        bool resend;
        uint64_t starved;  // blocks sent while no buffer was queued: the underruns
    };
    const Row rows[] = {{false, 2}, {false, 5}, {true, 2}, {true, 5}};
    constexpr int kBuffers = 4, kFed = 3;
    const std::vector<uint8_t> expected = ExpectedFrame();
    const std::string tracePath = dir_ + "/trace.log";
    GenTL::GenTLHandle* parentHandle = nullptr;  // what a stream made by its class finds its device by
    ASSERT_EQ(GenTL::CreateHandle(&parentHandle, static_cast<GenTL::IDevice*>(&parent_)), 0);
    const std::unique_ptr<GenTL::GenTLHandle, void (*)(GenTL::GenTLHandle*)> parentHandleGoes(
        parentHandle, [](GenTL::GenTLHandle* h) { (void)GenTL::DeleteHandle(h); });
    for (const Row& row : rows)
        for (const bool driver : {false, true}) {
            SCOPED_TRACE(std::string(driver ? "driver" : "socket") + (row.resend ? ", resend" : ", no resend") + ", " +
                         std::to_string(row.starved) + " starved");
            const uintmax_t traceBefore =
                std::filesystem::exists(tracePath) ? std::filesystem::file_size(tracePath) : 0;
            StartCamera(false, kFrameRate, 1, 0.0);
            if (HasFatalFailure()) return;
            const uint32_t triggerSoftware = FeatureRegister(camera_->Xml(), "TriggerSoftware");
            ASSERT_EQ(hal_.WriteReg(device_, FeatureRegister(camera_->Xml(), "TriggerMode"), 1), 0);
            std::unique_ptr<GenTL::DataStreamGevConnected> stream;
            CountingLwfReceiver* receiver = nullptr;
            if (driver) {
                stream = std::make_unique<GenTL::DataStreamGevLwf>(&hal_, device_, &parent_,
                                                                   reinterpret_cast<GenTL::DEV_HANDLE>(0x1), 0,
                                                                   GenTL::DEVICE_ACCESS_CONTROL);
                receiver = new CountingLwfReceiver;  // the stream's from here on
                ASSERT_EQ(stream->Open(receiver), 0);
            } else {
                // The plain socket stream, as a device without the driver makes it.
                const GenTL::ModuleArgs args{&hal_, device_, parentHandle, 0, GenTL::DEVICE_ACCESS_CONTROL};
                std::unique_ptr<GenTL::IDataStream> made(GenTL::MakeStream(GenTL::ModuleClass::kStreamUdp, args));
                ASSERT_NE(dynamic_cast<GenTL::DataStreamGevConnected*>(made.get()), nullptr);
                stream.reset(dynamic_cast<GenTL::DataStreamGevConnected*>(made.release()));
                ASSERT_EQ(stream->Open(nullptr), 0);
            }
            GenTL::StreamInfo& si = stream->GetStreamInfo();
            si.m_packetSize = kPacketSize;
            si.m_packetResendEnable = row.resend;
            const uint64_t oldestFirst = GenTL::kOldestFirst;
            ASSERT_EQ(stream->SetInfo(GenTL::STREAM_INFO_BUFFER_HANDLING_MODE, GenTL::INFO_DATATYPE_INT64, &oldestFirst,
                                      sizeof oldestFirst),
                      0);
            ASSERT_EQ(stream->SetupResendRetryParams(kResendWindowFrames, kFrameRate, "EMU0001", "1.0", 0, 0), 0);
            std::vector<GenTL::BUFFER_HANDLE> buffers(kBuffers, nullptr);
            for (auto& h : buffers) ASSERT_EQ(stream->AllocAndAnnounceBuffer(kFrameBytes, nullptr, &h), 0);
            ASSERT_EQ(stream->StartAcquisition(0, GENTL_INFINITE), 0);
            ASSERT_EQ(hal_.WriteReg(device_, acquisitionStart_, 1), 0);
            const auto underruns = [&] {
                uint64_t n = 0;
                GenTL::INFO_DATATYPE type = 0;
                size_t size = sizeof n;
                EXPECT_EQ(stream->GetInfo(GenTL::STREAM_INFO_NUM_UNDERRUN, &type, &n, &size), 0);
                return n;
            };

            for (uint64_t k = 1; k <= row.starved; ++k) {
                if (k == row.starved) {
                    tavric::camemu::StreamFaults leaderOnly;
                    for (uint32_t id = 1; id <= 2 + kFrameBytes / (kPacketSize - 36); ++id)
                        leaderOnly.drop_packet_ids.insert(id);
                    camera_->SetStreamFaults(leaderOnly);
                }
                ASSERT_EQ(hal_.WriteReg(device_, triggerSoftware, 1), 0);
                ASSERT_TRUE(camera_->WaitForFrames(k, 5s));
            }
            const std::string begun = " dropped packets detected: Bid: " + std::to_string(row.starved) + ",";
            const auto driverTookTheLeader = [&] {
                std::ifstream in(tracePath);
                in.seekg(std::streamoff(traceBefore));
                const std::string text((std::istreambuf_iterator<char>(in)), {});
                return text.find(begun) != std::string::npos;
            };
            ASSERT_TRUE(tavric::testing::Eventually(
                [&] {
                    if (driver) return driverTookTheLeader();
                    return underruns() == (row.resend ? row.starved - 1 : row.starved);
                },
                10s));

            camera_->SetStreamFaults({});
            for (auto h : buffers) ASSERT_EQ(stream->QueueBuffer(h), 0);
            if (driver) ASSERT_TRUE(tavric::testing::Eventually([&] { return receiver->taken == kBuffers; }, 10s));
            for (int i = 0; i < kFed; ++i) ASSERT_EQ(hal_.WriteReg(device_, triggerSoftware, 1), 0);
            for (int i = 0; i < kFed; ++i) {
                GenTL::BUFFER_HANDLE h = nullptr;
                ASSERT_EQ(stream->WaitOnNewBuffer(&h, 5000), 0) << "fed frame " << i;
                GenTL::Buffer* b = GenTL::HandleToBuffer(h);
                ASSERT_NE(b, nullptr);
                EXPECT_EQ(b->frameId, row.starved + 1 + uint64_t(i));
                EXPECT_FALSE(b->incomplete);
                EXPECT_TRUE(b->sizeFilled == kFrameBytes &&
                            std::equal(expected.begin(), expected.end(), static_cast<const uint8_t*>(b->base)));
                ASSERT_EQ(stream->QueueBuffer(h), 0);
            }
            EXPECT_EQ(underruns(), row.starved);

            EXPECT_EQ(hal_.WriteReg(device_, acquisitionStop_, acquisitionStopValue_), 0);
            EXPECT_EQ(stream->StopAcquisition(0), 0);
            EXPECT_EQ(stream->FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD), 0);
            for (auto h : buffers) EXPECT_EQ(stream->RevokeBuffer(h, nullptr, nullptr), 0);
            EXPECT_EQ(stream->Close(), 0);
            stream.reset();
            StopCamera();
        }
}

class DriverStreamAtLoss : public DriverStreamOnAPair, public ::testing::WithParamInterface<double> {};

// 300 frames through the producer's C functions and the driver at the camera's
// loss, the driver asking for what was lost within the stream's resend window: at
// least 99.5 % of them come whole, and every one flagged complete is exactly as
// the beam formula gives it.
TEST_P(DriverStreamAtLoss, FramesComeWholeThroughTheDriver) {
    constexpr int kLossFrames = 300;
    StartCamera(false, kFrameRate, 1, GetParam());
    if (HasFatalFailure()) return;
    HandOverTheCamera();
    LoadedProducer p;
    GenTL::EVENT_HANDLE newBuffer = nullptr;
    OpenResendingStream(p, &newBuffer);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> expected = ExpectedFrame();
    ASSERT_EQ(p.DSStartAcquisition(p.ds, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GenTL::GC_ERR_SUCCESS);
    ASSERT_EQ(p.WriteCameraRegister(acquisitionStart_, 1), GenTL::GC_ERR_SUCCESS);
    int delivered = 0, whole = 0;
    for (int i = 0; i < kLossFrames; ++i) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        ASSERT_EQ(p.EventGetData(newBuffer, &data, &n, 5000), GenTL::GC_ERR_SUCCESS) << "after " << delivered;
        ++delivered;
        GenTL::bool8_t isIncomplete = 1;
        void* base = nullptr;
        size_t filled = 0;
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &isIncomplete), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_SIZE_FILLED, &filled), 0);
        const bool exact =
            filled == kFrameBytes && std::equal(expected.begin(), expected.end(), static_cast<uint8_t*>(base));
        if (!isIncomplete) {
            EXPECT_TRUE(exact) << "a frame flagged complete differs from the formula";
        }
        whole += !isIncomplete && exact;
        ASSERT_EQ(p.DSQueueBuffer(p.ds, data.BufferHandle), GenTL::GC_ERR_SUCCESS);
    }
    ASSERT_EQ(p.WriteCameraRegister(acquisitionStop_, 1), GenTL::GC_ERR_SUCCESS);
    RecordProperty("whole", std::to_string(whole));
    EXPECT_GE(whole * 1000, kLossFrames * 995) << whole << " of " << delivered << " whole";
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    EXPECT_EQ(p.DSStopAcquisition(p.ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Loss, DriverStreamAtLoss, ::testing::Values(0.01, 0.05), [](const auto& info) {
    return info.param < 0.03 ? std::string("OnePercent") : std::string("FivePercent");
});

TEST_F(DriverStreamOnAPair, TheTcpStreamSetsTheCameraUpAndTheDriverRefusesIt) {
    StartCamera(false);
    if (HasFatalFailure()) return;
    HandOverTheCamera();
    LoadedProducer p;
    p.Open();
    if (HasFatalFailure()) return;
    p.OpenStream(1, "1", 4, kFrameBytes);
    if (HasFatalFailure()) return;
    uint32_t host = 0;
    plat::ParseIpv4(pair_->HostAddress(), &host);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(p.DSStartAcquisition(p.ds, GenTL::ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GenTL::GC_ERR_ERROR);
        GenTL::GC_ERROR last = 0;
        char text[512] = {};
        size_t size = sizeof text;
        ASSERT_EQ(p.GCGetLastError(&last, text, &size), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(last, GenTL::GC_ERR_ERROR) << text;
        EXPECT_EQ(p.CameraRegister(0x0D18), ntohl(host)) << "SCDA";
        EXPECT_EQ(p.CameraRegister(0x0D00), 58243u) << "SCP";
        EXPECT_EQ(p.StreamInfo(GenTL::STREAM_INFO_IS_GRABBING) & 0xFF, 0u);
        EXPECT_EQ(p.StreamInfo(GenTL::STREAM_INFO_NUM_STARTED), 4u) << "the input queue at the attempt";
    }
    EXPECT_EQ(p.LogLines("GenTL::HALGvsp::Start LwfDriverSetup: -1001"), 2);
    // Still open, and not started: a stop finds nothing to stop.
    EXPECT_EQ(p.DSStopAcquisition(p.ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_RESOURCE_IN_USE);
}

TEST_F(DriverStreamOnAPair, TheMultipartStreamStacksFourBlocksAsTheStripesOfOneBuffer) {
    constexpr uint64_t kParts = 4;
    constexpr int kImages = 20;
    constexpr double kRate = 20;
    StartCamera(false, kRate);
    if (HasFatalFailure()) return;
    HandOverTheCamera();
    LoadedProducer p;
    p.Open();
    if (HasFatalFailure()) return;
    p.OpenStream(4, "4", 4, kParts * kFrameBytes, kRate);
    if (HasFatalFailure()) return;
    ASSERT_EQ(p.WriteStreamRegister(GenTL::StreamRegAddress::kStreamMultipartNumParts, kParts), GenTL::GC_ERR_SUCCESS);
    GenTL::EVENT_HANDLE newBuffer = nullptr;
    p.StartWithResend(acquisitionStart_, &newBuffer);
    if (HasFatalFailure()) return;
    const std::vector<uint8_t> expected = ExpectedFrame();
    int delivered = 0, exactStripes = 0, wholeSize = 0;
    uint64_t previousId = 0;
    for (int i = 0; i < kImages; ++i) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t n = sizeof data;
        ASSERT_EQ(p.EventGetData(newBuffer, &data, &n, 5000), GenTL::GC_ERR_SUCCESS) << "after " << delivered;
        ++delivered;
        size_t width = 0, height = 0;
        uint64_t frameId = 0;
        void* base = nullptr;
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_WIDTH, &width), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_HEIGHT, &height), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_FRAMEID, &frameId), 0);
        ASSERT_EQ(p.BufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base), 0);
        wholeSize += width == kWidth && height == kParts * kHeight;
        if (i > 0) {
            EXPECT_EQ(frameId, previousId + kParts) << "four blocks a buffer";
        }
        previousId = frameId;
        for (uint64_t stripe = 0; stripe < kParts; ++stripe) {
            const uint8_t* at = static_cast<uint8_t*>(base) + stripe * kFrameBytes;
            exactStripes += std::equal(expected.begin(), expected.end(), at);
        }
        ASSERT_EQ(p.DSQueueBuffer(p.ds, data.BufferHandle), GenTL::GC_ERR_SUCCESS);
    }
    EXPECT_EQ(delivered, kImages);
    EXPECT_EQ(wholeSize, kImages) << "640 x 1920 each";
    EXPECT_EQ(exactStripes, kImages * int(kParts)) << "every stripe as the beam formula gives it";
    EXPECT_EQ(p.StreamInfo(GenTL::STREAM_INFO_MISSED_IMAGE_COUNT), 0u);
    EXPECT_EQ(p.WriteCameraRegister(acquisitionStop_, acquisitionStopValue_), GenTL::GC_ERR_SUCCESS);
    EXPECT_EQ(p.DSStopAcquisition(p.ds, GenTL::ACQ_STOP_FLAGS_DEFAULT), GenTL::GC_ERR_SUCCESS);
}
