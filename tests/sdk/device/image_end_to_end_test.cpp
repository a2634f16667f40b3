// Buffer objects over the real producer: the camera emulator in a namespace pair
// streams 640 x 480 beams (no noise) through the producer's UDP stream; the test
// opens the camera through the SDK system, starts and stops the stream with the
// device's StartStream and StopStream, builds an object over every buffer the
// device's new-buffer event delivers, as its payload type says, and hands it back
// with RequeueBuffer.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/Pellix.h>
#include <Pellix/ImageFactory.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "sdk/device/Device.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/TLEvent.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "tests/sdk/support/discover_devices.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::camemu::BeamParams;
using tavric::testing::NetnsPair;

constexpr uint32_t kWidth = 640, kHeight = 480;
// In these codes bits 16 to 23 give the bits a pixel takes up: 0x08 is one byte, 0x10 is two, so a
// 12-bit sample fills a 16-bit word.
constexpr uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005;
constexpr size_t kBuffers = 24;

// The last argument is the bytes per pixel. A Mono8 frame is 640 x 480 = 307200 bytes, and a
// format other than Mono8 gives 614400.
std::vector<uint8_t> BeamBytes(const BeamParams& b, uint32_t format) {
    return tavric::testing::EmulatorBeamFrame(b, kWidth, kHeight, format == kMono8 ? 1 : 2);
}

// Now in 100-ns units since 1601-01-01 UTC.
uint64_t HostTime() {
    constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds are cut down to whole 100-ns units before the offset is added: one second after
    // 1970 adds 10000000.
    return kEpochDifference + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

// SetUp leaves a camera open but not streaming. A test calls StartStream once its expected pixels
// can be worked out from beam_, then takes each frame with NextBuffer and gives it back with
// Requeue, since the stream has only kBuffers buffers to fill.
class ImagesFromEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // A skip here leaves the raw pointers null, and TearDown, which still runs, tests each one
        // before using it.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        // Without noise each frame equals the one computed from beam_, which is what lets the
        // tests compare whole frames byte by byte.
        cfg.beam.noise = 0;
        // A long timeout keeps the control channel open when a busy machine sends its heartbeat
        // late.
        cfg.heartbeat_timeout_ms = 60000;
        beam_ = cfg.beam;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        system_ = Pellix::OpenSystem();
        const std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        ASSERT_EQ(devices.size(), 1u);
        device_ = dynamic_cast<Pellix::Device*>(system_->CreateDevice(devices[0]));
        ASSERT_NE(device_, nullptr);
        map_ = device_->GetNodeMap();
    }

    // The camera stops last, because stopping the stream and closing the device still talk to it.
    void TearDown() override {
        if (device_) StopAndDestroy();
        if (system_) Pellix::CloseSystem(system_);
        if (camera_) camera_->Stop();
    }

    void StopAndDestroy() {
        // stream_ also serves as the sign that a start succeeded; while it is null there is
        // nothing to stop.
        if (stream_) device_->StopStream();
        system_->DestroyDevice(device_);
        device_ = nullptr;
    }

    // Settings are written while no stream runs, so a test that changes the format must stop the
    // stream first. A failed ASSERT in here leaves only this method, which is why callers wrap it
    // in ASSERT_NO_FATAL_FAILURE.
    void StartStream(const char* format, bool crcChunk) {
        Pellix::SetNodeValue<int64_t>(map_, "Width", kWidth);
        Pellix::SetNodeValue<int64_t>(map_, "Height", kHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(map_, "PixelFormat", format);
        if (crcChunk) {
            Pellix::SetNodeValue<bool>(map_, "ChunkModeActive", true);
            // ChunkEnable acts on the chunk selected at that moment, so the selector has to be set
            // first.
            Pellix::SetNodeValue<GenICam::gcstring>(map_, "ChunkSelector", "CRC");
            Pellix::SetNodeValue<bool>(map_, "ChunkEnable", true);
        }
        // Read after the size, format and chunks are set, so that it is the limit for these
        // settings. A limit of 90 gives 90, and one of 500 gives 200.
        const double highest = Pellix::GetNodeMax<double>(map_, "AcquisitionFrameRate");
        Pellix::SetNodeValue<double>(map_, "AcquisitionFrameRate", std::min(highest, 200.0));
        device_->StartStream(kBuffers);
        ASSERT_EQ(device_->CurrentStreamNumber(), 0u) << "the UDP stream";
        // The stream and event exist for the test only after the start; both pointers are borrowed
        // from the device.
        stream_ = device_->StreamRecord(0)->GetTLDataStream();
        event_ = device_->NewBufferEvent(0);
        ASSERT_NE(event_, nullptr);
    }

    // The next delivered buffer as an object of the class its payload type names.
    std::unique_ptr<Pellix::Buffer> NextBuffer() {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        // Waits up to 5000 ms. The method returns a value, so a failure is recorded with EXPECT
        // and reported to the caller as null, which each test must check.
        const GC_ERROR rc = event_->EventGetData(&data, &size, 5000);
        EXPECT_EQ(rc, 0) << "no frame within 5 s";
        if (rc != 0) return nullptr;
        switch (Pellix::GetInfo<uint64_t>(stream_, data.BufferHandle, BUFFER_INFO_PAYLOADTYPE)) {
            case 1:
                return std::make_unique<Pellix::Image>(stream_, data.BufferHandle);
            case 0x4001:
                // Each chunk image is handed a node map newly made from the device's chunk
                // factory, so frames do not share one.
                return std::make_unique<Pellix::ImageExtendedChunk>(
                    stream_, data.BufferHandle,
                    Pellix::OwnedNodeMap(device_->ChunkNodeMapFactory().CreateNodeMap("Device", true)));
            // No object is made for another type, so the buffer is queued again straight on the
            // stream and is not lost to it.
            default:
                ADD_FAILURE() << "unexpected payload type";
                stream_->DSQueueBuffer(data.BufferHandle);
                return nullptr;
        }
    }

    // The buffer goes back through the device, which deletes the object.
    void Requeue(std::unique_ptr<Pellix::Buffer> buffer) {
        // release() gives up ownership before the device deletes the object; otherwise the
        // unique_ptr would delete it again.
        device_->RequeueBuffer(static_cast<Pellix::IBuffer*>(buffer.release()));
    }

    // Frames of this format: size, format, pixels, rising frame ids, host time.
    void CheckFrames(const char* name, uint32_t format, int frames) {
        ASSERT_NO_FATAL_FAILURE(StartStream(name, false));
        const std::vector<uint8_t> expected = BeamBytes(beam_, format);
        // Starting from 0 also demands that the first frame's id is above 0.
        uint64_t lastFrameId = 0;
        int exact = 0;
        for (int i = 0; i < frames; ++i) {
            std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
            ASSERT_TRUE(buffer) << "frame " << i;
            auto* image = dynamic_cast<Pellix::Image*>(buffer.get());
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(image->GetPayloadType(), 1u);
            EXPECT_EQ(image->GetWidth(), kWidth);
            EXPECT_EQ(image->GetHeight(), kHeight);
            EXPECT_EQ(image->GetPixelFormat(), format);
            EXPECT_GT(image->GetFrameId(), lastFrameId);
            lastFrameId = image->GetFrameId();
            // Taken after the frame has arrived, so the buffer's time, counted from the same
            // epoch, cannot be later. The 10000000 units of 100 ns below make one second.
            const uint64_t now = HostTime();
            EXPECT_LE(image->GetCustomBufferInfo(), now);
            EXPECT_GE(image->GetCustomBufferInfo(), now - 10000000) << "within 1 s of the test's clock";
            // The size is compared before the bytes, so memcmp never runs past a short frame. An
            // incomplete or differing frame is just not counted, and the loop goes on to the total
            // check at the end.
            if (!image->IsIncomplete() && image->GetSizeFilled() == expected.size() &&
                std::memcmp(image->GetData(), expected.data(), expected.size()) == 0)
                ++exact;
            Requeue(std::move(buffer));
        }
        EXPECT_EQ(exact, frames) << "every frame shows the beam";
    }

    // Members are destroyed in reverse order, so the emulator goes before the namespace pair it
    // runs in.
    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    BeamParams beam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::Device* device_ = nullptr;
    GenApi::INodeMap* map_ = nullptr;
    Pellix::TLDataStream* stream_ = nullptr;  // the device's stream 0, once started
    Pellix::TLEvent* event_ = nullptr;
};

// A hundred frames need each of the 24 buffers about four times over, so this also shows that
// requeued buffers are filled again.
TEST_F(ImagesFromEmulator, HundredMono8FramesShowTheBeam) { CheckFrames("Mono8", kMono8, 100); }

TEST_F(ImagesFromEmulator, HundredMono12FramesShowTheBeam) { CheckFrames("Mono12", kMono12, 100); }

TEST_F(ImagesFromEmulator, TheCameraCrcChunkChecksEveryFrame) {
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono8", true));
    const std::vector<uint8_t> expected = BeamBytes(beam_, kMono8);
    // One value serves for all frames, since the beam does not change. It covers the pixel bytes
    // alone, and is widened to int64_t to compare with the integer node.
    const auto zlib = static_cast<int64_t>(crc32(0L, expected.data(), static_cast<uInt>(expected.size())));
    std::unique_ptr<Pellix::ImageExtendedChunk> kept;  // a copy made before its buffer went back
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        auto* image = dynamic_cast<Pellix::ImageExtendedChunk*>(buffer.get());
        ASSERT_NE(image, nullptr) << "chunk mode gives payload type 0x4001";
        ASSERT_FALSE(image->IsIncomplete()) << "frame " << i;
        // The node belongs to this image's map, so it is read before the buffer goes back and the
        // image is deleted.
        GenApi::CIntegerPtr crc(image->GetChunk("ChunkCRC"));
        ASSERT_TRUE(crc.IsValid());
        EXPECT_EQ(crc->GetValue(), zlib);
        EXPECT_TRUE(image->VerifyCRC());
        if (i == 4) {
            // One flipped pixel byte in the delivered bytes, put back before the requeue.
            auto* pixels = const_cast<uint8_t*>(image->GetData());
            // The byte at 640 * 240 + 320 = 153920 is the pixel in row 240, column 320. That one
            // flipped bit must make the check fail shows that VerifyCRC works from the bytes as
            // they are now; the same XOR again restores them.
            pixels[kWidth * 240 + 320] ^= 0x01;
            EXPECT_FALSE(image->VerifyCRC());
            pixels[kWidth * 240 + 320] ^= 0x01;
            // Copied after the pixel is restored, so the copy must equal the expected frame.
            kept = std::make_unique<Pellix::ImageExtendedChunk>(*image);
        }
        Requeue(std::move(buffer));
        if (i == 4 + 16) {
            // Every buffer has been filled again since (16 later frames).
            ASSERT_TRUE(kept);
            // The original object is gone by now, so the copy has to stand on pixel bytes and a
            // width of its own; the chunk nodes do not come along.
            EXPECT_EQ(std::memcmp(kept->GetData(), expected.data(), expected.size()), 0);
            EXPECT_EQ(kept->GetWidth(), kWidth);
            EXPECT_EQ(kept->GetChunk("ChunkCRC"), nullptr);
            // The test frees the copy's bytes itself, and before the reset, because the object is
            // what gives their address.
            delete[] kept->GetData();
            kept.reset();
        }
    }
}

// Eight bits selected from delivered frames: the top eight of every 12-bit sample
// (Mono12) and of every 16-bit one (Mono16, the sample shifted up by four), or the
// window four bits lower, into new images or one reused destination.
TEST_F(ImagesFromEmulator, SelectedBitsOfDeliveredFramesFollowTheBeam) {
    // The three tests that use ImageFactory set this state first and clear it as their last step.
    Pellix::SetSdkInitialized();
    const std::vector<uint8_t> samples = BeamBytes(beam_, kMono12);
    std::vector<uint8_t> top(size_t(kWidth) * kHeight), low(top.size());
    for (size_t i = 0; i < top.size(); ++i) {
        // Samples are stored low byte first. Bytes 0xBC, 0x0A give 0xABC; top is then 0xAB, and
        // low keeps bits 4 to 7 in place, giving 0xB0.
        const uint16_t s = uint16_t(samples[2 * i] | samples[2 * i + 1] << 8);
        top[i] = uint8_t(s >> 4);
        low[i] = uint8_t(s & 0xF0);
    }
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono12", false));
    // One byte per pixel, and declared outside the loop so that each selection writes over the one
    // before.
    std::vector<uint8_t> destination(top.size());
    int exactTop = 0, exactLow = 0, reused = 0, complete = 0;
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        auto* frame = dynamic_cast<Pellix::Image*>(buffer.get());
        // An incomplete frame is given back without being counted, so the totals below are held
        // against complete frames only.
        if (frame->IsIncomplete()) {
            Requeue(std::move(buffer));
            continue;
        }
        ++complete;
        // The first 25 frames use the top window and are compared with top, the other 25 use the
        // lower one and are compared with low.
        Pellix::IImage* selected =
            Pellix::ImageFactory::SelectBitsShallow(destination.data(), destination.size(), frame, 8, i < 25 ? 0 : 4);
        reused += selected->GetData() == destination.data();
        EXPECT_EQ(selected->GetFrameId(), frame->GetFrameId());
        EXPECT_EQ(selected->GetPixelFormat(), kMono8);
        (i < 25 ? exactTop : exactLow) += destination == (i < 25 ? top : low);
        // This ends the image object only; the destination stays the test's own and is used for
        // the next frame.
        Pellix::ImageFactory::Destroy(selected);
        if (i == 0) {
            // This variant takes no destination, so its result has storage of its own, given back
            // through Destroy. Once is enough to compare it with the same expected bytes.
            Pellix::IImage* owned = Pellix::ImageFactory::SelectBits(frame, 8, 0);
            EXPECT_EQ(std::memcmp(owned->GetData(), top.data(), top.size()), 0);
            Pellix::ImageFactory::Destroy(owned);
        }
        Requeue(std::move(buffer));
    }
    EXPECT_EQ(reused, complete) << "one destination for every frame";
    EXPECT_EQ(exactTop + exactLow, complete);
    // With 25 frames to a window, up to five of each may arrive incomplete before the test fails.
    EXPECT_GE(exactTop, 20);
    EXPECT_GE(exactLow, 20);
    Pellix::ClearSdkInitialized();
}

TEST_F(ImagesFromEmulator, SelectedBitsOfMono16FramesAreTheirHighBytes) {
    Pellix::SetSdkInitialized();
    // The expected bytes come from the Mono8 beam: a 12-bit 0xABC travels as 0xABC0, and its high
    // byte 0xAB is the eight-bit value of that pixel.
    const std::vector<uint8_t> expected = BeamBytes(beam_, kMono8);
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono16", false));
    int exact = 0;
    for (int i = 0; i < 10; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        Pellix::IImage* selected = Pellix::ImageFactory::SelectBits(dynamic_cast<Pellix::Image*>(buffer.get()), 8, 0);
        // An incomplete frame is not compared and does not count, and since all ten must match, a
        // single one fails the test.
        exact += !buffer->IsIncomplete() && std::memcmp(selected->GetData(), expected.data(), expected.size()) == 0;
        Pellix::ImageFactory::Destroy(selected);
        Requeue(std::move(buffer));
    }
    EXPECT_EQ(exact, 10);
    Pellix::ClearSdkInitialized();
}

// Scaled bits and look-up tables of delivered frames: Mono12 at scale 4 keeps the
// low eight bits of the 12-bit sample, saturated; tables invert Mono12 and Mono8.
TEST_F(ImagesFromEmulator, ScaledAndMappedFramesFollowTheBeam) {
    Pellix::SetSdkInitialized();
    for (const char* name : {"Mono12", "Mono8"}) {
        const bool twelve = std::string(name) == "Mono12";
        const std::vector<uint8_t> samples = BeamBytes(beam_, twelve ? kMono12 : kMono8);
        const size_t pixels = size_t(kWidth) * kHeight;
        std::vector<uint8_t> scaled(pixels), inverted(samples.size()), table;
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t v = twelve ? uint32_t(samples[2 * i] | samples[2 * i + 1] << 8) : samples[i];
            // Values above 255 stick at 255: 0xABC (2748) gives 255, while 100 stays 100.
            scaled[i] = uint8_t(std::min<uint32_t>(255, v));
            const uint32_t w = twelve ? 4095 - v : 255 - v;
            // For Mono12, 0xABC inverts to 4095 - 2748 = 1347, or 0x543, stored as 0x43, 0x05; for
            // Mono8 one byte is written.
            inverted[twelve ? 2 * i : i] = uint8_t(w);
            if (twelve) inverted[2 * i + 1] = uint8_t(w >> 8);
        }
        // The table has one entry for each possible sample, in the sample's own width and low byte
        // first: 4096 entries in 8192 bytes for Mono12, 256 bytes for Mono8. Sample v finds its
        // result at entry v.
        for (uint32_t v = 0; v < (twelve ? 4096u : 256u); ++v) {
            const uint32_t w = twelve ? 4095 - v : 255 - v;
            table.push_back(uint8_t(w));
            if (twelve) table.push_back(uint8_t(w >> 8));
        }
        ASSERT_NO_FATAL_FAILURE(StartStream(name, false));
        int exactScaled = 0, exactMapped = 0;
        for (int i = 0; i < 10; ++i) {
            std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
            ASSERT_TRUE(buffer) << name << " frame " << i;
            auto* frame = dynamic_cast<Pellix::Image*>(buffer.get());
            // Only Mono12 is scaled, so the count expected below is 0 for Mono8.
            if (twelve) {
                Pellix::IImage* s = Pellix::ImageFactory::SelectBitsAndScale(frame, 8, 4);
                exactScaled += std::memcmp(s->GetData(), scaled.data(), pixels) == 0;
                Pellix::ImageFactory::Destroy(s);
            }
            Pellix::IImage* m = Pellix::ImageFactory::ProcessSoftwareLUT(frame, table.data(), table.size());
            // The output must keep the input's width of one or two bytes per pixel, so its size is
            // checked before the bytes are compared.
            exactMapped +=
                m->GetDataSize() == inverted.size() && std::memcmp(m->GetData(), inverted.data(), inverted.size()) == 0;
            EXPECT_EQ(m->GetFrameId(), frame->GetFrameId());
            Pellix::ImageFactory::Destroy(m);
            Requeue(std::move(buffer));
        }
        EXPECT_EQ(exactScaled, twelve ? 10 : 0) << name;
        EXPECT_EQ(exactMapped, 10) << name;
        // The next format on a stopped camera.
        device_->StopStream();
        // Both pointers belonged to the stopped stream. The next StartStream sets them again, and
        // after the last round the null stream_ keeps TearDown from stopping twice.
        stream_ = nullptr;
        event_ = nullptr;
    }
    Pellix::ClearSdkInitialized();
}

TEST_F(ImagesFromEmulator, AWaitAfterAResetReturnsWithTheNextFrame) {
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono8", false));
    std::unique_ptr<Pellix::Buffer> first = NextBuffer();
    ASSERT_TRUE(first);
    const uint64_t firstId = first->GetFrameId();
    // The first buffer goes back before the wait; only its id is kept, since the object is deleted
    // here.
    Requeue(std::move(first));
    device_->ResetWaitForNextLeader();
    device_->WaitForNextLeader(2000);
    std::unique_ptr<Pellix::Buffer> next = NextBuffer();
    ASSERT_TRUE(next);
    // The camera runs freely and further frames may have come in meanwhile, so the id only has to
    // be higher, not the very next one.
    EXPECT_GT(next->GetFrameId(), firstId);
    Requeue(std::move(next));
}

}  // namespace
