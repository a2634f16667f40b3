// The SDK's whole road in a program that uses only its public headers and its
// shared library: the real producer, the camera emulator in a namespace pair
// (noise 0), from OpenSystem over the device's stream and the image factory to
// CloseSystem.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/Pellix.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/support/thread_count.h"

namespace {

using Pellix::IImage;
using Pellix::ImageFactory;
using tavric::testing::NetnsPair;
using tavric::testing::ThreadCount;

// The sensor size, the Width and Height written in Start and the reference frame all come from
// this pair, so a Mono8 frame is 640 * 480 = 307200 bytes long.
constexpr uint32_t kWidth = 640, kHeight = 480;

std::string Text(const GenICam::GenericException& e) { return e.GetDescription(); }

// SetUp builds the chain from the namespace pair up to the device and TearDown takes it apart from
// the other end; the pointers and the streaming flag tell TearDown how far things got.
class SdkRoad : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // Skipped rather than failed; TearDown runs even so and finds nothing to undo.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.beam.noise = 0;
        cfg.heartbeat_timeout_ms = 60000;
        beam_ = cfg.beam;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        system_ = Pellix::OpenSystem();
        system_->UpdateDevices(500);
        std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        // ASSERT rather than EXPECT, because devices[0] is read next.
        ASSERT_EQ(devices.size(), 1u);
        ASSERT_EQ(devices[0].SerialNumber(), "EMU0001");
        device_ = system_->CreateDevice(devices[0]);
        map_ = device_->GetNodeMap();
    }

    // A test that leaves through a failed ASSERT still has its stream running, so the stream stops
    // first, then the device and the system go, and the camera stops last, after its clients.
    void TearDown() override {
        if (device_) {
            if (streaming_) device_->StopStream();
            system_->DestroyDevice(device_);
        }
        if (system_) Pellix::CloseSystem(system_);
        if (camera_) camera_->Stop();
    }

    void Start(const char* format, size_t buffers, bool crcChunk = false) {
        Pellix::SetNodeValue<int64_t>(map_, "Width", kWidth);
        Pellix::SetNodeValue<int64_t>(map_, "Height", kHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(map_, "PixelFormat", format);
        // At 50 frames a second the window of 25 frames set below spans 25 / 50 = 0.5 s.
        Pellix::SetNodeValue<double>(map_, "AcquisitionFrameRate", 50);
        // Resends may take a while on a busy host: the camera keeps half a second of
        // frames for them, and the stream waits as long for a frame's packets.
        Pellix::SetNodeValue<int64_t>(map_, "PacketResendWindowFrameCount", 25);
        if (crcChunk) {
            Pellix::SetNodeValue<bool>(map_, "ChunkModeActive", true);
            // ChunkEnable applies to the chunk that ChunkSelector names, so the selector is
            // written first.
            Pellix::SetNodeValue<GenICam::gcstring>(map_, "ChunkSelector", "CRC");
            Pellix::SetNodeValue<bool>(map_, "ChunkEnable", true);
        }
        GenApi::INodeMap* stream = device_->GetTLStreamNodeMap();
        Pellix::SetNodeValue<bool>(stream, "StreamPacketResendEnable", true);
        Pellix::SetNodeValue<int64_t>(stream, "StreamMaxNumResendRequestsPerImage", 1000);
        device_->StartStream(buffers);
        // Set only once StartStream has returned: if it throws, TearDown does not stop a stream
        // that was not started.
        streaming_ = true;
    }

    void Stop() {
        device_->StopStream();
        streaming_ = false;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    tavric::camemu::BeamParams beam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::IDevice* device_ = nullptr;
    GenApi::INodeMap* map_ = nullptr;
    bool streaming_ = false;
};

// A hundred frames at 5 % packet loss, each complete through resends, copied and
// given back; the copies outlive the stream.
TEST_F(SdkRoad, FramesThroughLossAndResendOutliveTheirStreamAsCopies) {
    // With noise 0 one reference frame serves for all hundred received ones.
    const std::vector<uint8_t> beam = tavric::testing::EmulatorBeamFrame(beam_, kWidth, kHeight, 1);
    camera_->SetStreamFaults({.loss_ratio = 0.05});
    // Counted before Start, so the stream's own threads must be gone again after Stop.
    const size_t threadsBefore = ThreadCount();
    ASSERT_NO_FATAL_FAILURE(Start("Mono8", 20));
    std::vector<IImage*> copies;
    uint64_t lastId = 0;
    for (int i = 0; i < 100; ++i) {
        IImage* image = device_->GetImage(2000);
        ASSERT_NE(image, nullptr);
        EXPECT_FALSE(image->IsIncomplete()) << "frame " << i;
        // The IDs must rise but may leave gaps; as lastId begins at 0, the first one must be at
        // least 1.
        EXPECT_GT(image->GetFrameId(), lastId);
        lastId = image->GetFrameId();
        // A frame of another size ends the test here, before memcmp could read past its end.
        ASSERT_EQ(image->GetSizeFilled(), beam.size());
        EXPECT_EQ(std::memcmp(image->GetData(), beam.data(), beam.size()), 0) << "frame " << i;
        // Copied while the buffer is still the test's; once requeued, the stream may fill it
        // again.
        copies.push_back(ImageFactory::Copy(image));
        device_->RequeueBuffer(image);
    }
    Stop();
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(device_->GetTLStreamNodeMap(), "StreamAnnouncedBufferCount"), 0);
    int64_t locked = -1;
    ASSERT_TRUE(camera_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 0);
    // Without this, a run in which no packet was lost would pass and show nothing about resends.
    EXPECT_GT(camera_->Stats().resend_requests, 0u);
    EXPECT_TRUE(tavric::testing::ThreadCountReturnsTo(threadsBefore))
        << ThreadCount() << " threads, " << threadsBefore << " before the start";
    for (IImage* copy : copies) {
        EXPECT_EQ(copy->GetPayloadType(), 1u);
        EXPECT_EQ(std::memcmp(copy->GetData(), beam.data(), beam.size()), 0);
        ImageFactory::Destroy(copy);
    }
}

TEST_F(SdkRoad, ACopyOfAChunkFrameKeepsItsPayloadButNoChunks) {
    ASSERT_NO_FATAL_FAILURE(Start("Mono8", 8, true));
    IImage* image = device_->GetImage(2000);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetPayloadType(), 0x4001u);
    EXPECT_TRUE(image->VerifyCRC());
    IImage* copy = ImageFactory::Copy(image);
    std::string refused;
    // Destroy has to throw here: without an exception the text stays empty and the search for its
    // words fails.
    try {
        ImageFactory::Destroy(image);
    } catch (const GenICam::InvalidArgumentException& e) {
        refused = Text(e);
    }
    EXPECT_NE(refused.find("image not from factory"), std::string::npos) << refused;
    device_->RequeueBuffer(image);  // still the device's to take back
    EXPECT_EQ(copy->GetPayloadType(), 0x4001u);
    std::string crc;
    // The same pattern: crc gets a text only from a LogicalErrorException, so a copy that verified
    // its CRC would fail the check below.
    try {
        copy->VerifyCRC();
    } catch (const GenICam::LogicalErrorException& e) {
        crc = Text(e);
    }
    EXPECT_NE(crc.find("Cannot read 'ChunkCRC'"), std::string::npos) << crc;
    ImageFactory::Destroy(copy);
}

}  // namespace
