// Buffer objects over the real producer: the camera emulator in a namespace pair
// streams 640 x 480 beams (no noise) through the producer's UDP stream; the test
// opens the camera through the SDK's module wrappers, starts the stream itself,
// builds an object over every buffer its new-buffer event delivers, as its payload
// type says, and queues the buffer again once the object is done.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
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
#include "sdk/foundation/Port.h"
#include "sdk/foundation/ProducerApi.h"
#include "sdk/foundation/TLBase.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/TLDevice.h"
#include "sdk/foundation/TLEvent.h"
#include "sdk/foundation/TLInterface.h"
#include "sdk/foundation/TLSystem.h"
#include "sdk/image/Image.h"
#include "sdk/image/ImageExtendedChunk.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/interface_mac_id.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace GenTL;
using tavric::camemu::BeamParams;
using tavric::testing::NetnsPair;

constexpr uint32_t kWidth = 640, kHeight = 480;
// The codes serve twice: BeamBytes picks its byte layout by them, and CheckFrames expects a
// delivered image to report the same code from GetPixelFormat. The format name given to
// StartStream therefore has to match the code passed beside it.
constexpr uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005;
// StartStream caps the camera at 200 frames per second, so 24 queued buffers cover about 120 ms in
// which the test may be slow to give one back.
constexpr int kBuffers = 24;

// The frame's bytes: Mono8 the sample shifted down by four, Mono12 the sample as a
// 16-bit little-endian value.
std::vector<uint8_t> BeamBytes(const BeamParams& b, uint32_t format) {
    // Any code other than kMono8 takes the two-byte path, so callers pass only the two constants
    // above.
    const size_t bytesPerPixel = format == kMono8 ? 1 : 2;
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * bytesPerPixel);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The shift by four treats the sample as a 12-bit value. A sample of 0xABC becomes the
            // single byte 0xAB in Mono8 and the bytes 0xBC, 0x0A in Mono12.
            const uint16_t s = tavric::testing::EmulatorSensorSample(b, int(x), int(y), kWidth, kHeight);
            // Rows follow each other without padding. Pixel (320, 240) is number 240 * 640 + 320 =
            // 153920, so it starts at byte 153920 in Mono8 and at byte 307840 in Mono12.
            const size_t at = (size_t(y) * kWidth + x) * bytesPerPixel;
            if (format == kMono8) {
                out[at] = uint8_t(s >> 4);
            } else {
                out[at] = uint8_t(s);
                out[at + 1] = uint8_t(s >> 8);
            }
        }
    return out;
}

// Now in 100-ns units since 1601-01-01 UTC.
uint64_t HostTime() {
    constexpr uint64_t kEpochDifference = 116444736000000000ull;  // 1601 to 1970
    const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
    // Nanoseconds divided by 100 give the 100-ns unit, rounded down. One second after the start of
    // 1970 yields 116444736000000000 + 10000000 = 116444736010000000.
    return kEpochDifference + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

// Opens one emulated camera per test and leaves it idle. A test then calls StartStream, takes
// frames with NextBuffer and returns each with Requeue. The handles, flags and pointers record how
// far the opening got, and TearDown relies on them to undo just that much.
class ImagesFromEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        // A skip leaves SetUp at once and the test body does not run, but TearDown still does,
        // with everything but pair_ untouched. That is why its steps check what exists first.
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        // Without noise each frame holds the same bytes, which lets the tests compare with memcmp
        // against one buffer computed in advance. The copy in beam_ keeps the parameters for
        // BeamBytes.
        cfg.beam.noise = 0;
        beam_ = cfg.beam;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        ASSERT_NO_FATAL_FAILURE(OpenCamera());
    }

    void TearDown() override {
        // The camera stops sending before the host stops receiving. A test that has already
        // stopped and closed its own stream clears streaming_ and stream_, so neither this block
        // nor the next repeats the work.
        if (streaming_) {
            Pellix::ExecuteNode(map_, "AcquisitionStop");
            stream_->DSStopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        }
        if (stream_) {
            // Discarding takes the buffers out of the producer's queues first, so that they can be
            // revoked afterwards. The event is unregistered while its stream is still open, and
            // event_ is null if StartStream failed before registering it.
            stream_->DSFlushQueue(ACQ_QUEUE_ALL_DISCARD);
            for (BUFFER_HANDLE h : buffers_) stream_->DSRevokeBuffer(h, nullptr, nullptr);
            if (event_) stream_->GCUnregisterEvent(EVENT_NEW_BUFFER);
            event_.reset();
            stream_->DSClose();
            stream_.reset();
        }
        // The node map reads and writes through port_, and port_ works on remote_, so they go in
        // that order, before the device is closed. The map is a raw pointer released through
        // GenApi's IDestroy interface, not with delete.
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
        port_.reset();
        remote_.reset();
        if (device_) device_->DevClose();
        if (iface_) iface_->IFClose();
        if (systemOpen_) system_.TLClose();
        if (initialized_) Pellix::Producer().GCCloseLib();
        if (camera_) camera_->Stop();
    }

    void OpenCamera() {
        ASSERT_EQ(Pellix::Producer().GCInitLib(), 0);
        // Each flag or pointer is set directly after its call succeeds. If a later assertion ends
        // this method, TearDown closes the library, system, interface or device only where it was
        // really opened.
        initialized_ = true;
        ASSERT_EQ(system_.TLOpen(), 0);
        systemOpen_ = true;
        bool8_t changed = 0;
        ASSERT_EQ(system_.TLUpdateInterfaceList(&changed, 1000), 0);
        IF_HANDLE hIface = nullptr;
        ASSERT_EQ(system_.TLOpenInterface(tavric::testing::InterfaceMacId(pair_->HostInterface()).c_str(), &hIface), 0);
        iface_ = std::make_unique<Pellix::TLInterface>(hIface);
        uint32_t found = 0;
        // A freshly started camera may not answer the first discovery, so the list is refreshed up
        // to ten times with a 500 ms timeout, about 5 s at most. The loop ends with the first
        // refresh that finds a device, and exactly one is accepted.
        for (int attempt = 0; attempt < 10 && found == 0; ++attempt) {
            ASSERT_EQ(iface_->IFUpdateDeviceList(&changed, 500), 0);
            ASSERT_EQ(iface_->IFGetNumDevices(&found), 0);
        }
        ASSERT_EQ(found, 1u);
        char id[64] = {};
        size_t size = sizeof id;
        ASSERT_EQ(iface_->IFGetDeviceID(0, id, &size), 0);
        DEV_HANDLE hDevice = nullptr;
        ASSERT_EQ(iface_->IFOpenDevice(id, DEVICE_ACCESS_CONTROL, &hDevice), 0);
        device_ = std::make_unique<Pellix::TLDevice>(hDevice);
        PORT_HANDLE hPort = nullptr;
        ASSERT_EQ(device_->DevGetPort(&hPort), 0);
        remote_ = std::make_unique<Pellix::TLBase>(hPort);
        port_ = std::make_unique<Pellix::Port>(remote_.get());
        // The camera's own description, from the address its first URL names.
        char url[512] = {};
        // The size argument goes in as the capacity and comes back as the length used, so it has
        // to be set again before each call that fills another array.
        size = sizeof url;
        ASSERT_EQ(remote_->GCGetPortURL(url, &size), 0);
        const std::string u = url;
        // The URL has the form name;address;length with both numbers in hexadecimal. For
        // "Local:cam.xml;C0000000;1A2B" the text is read from address 0xC0000000 and xml_ is sized
        // to 0x1A2B = 6699 bytes. Parsing of the length ends at the first character that is no hex
        // digit, such as a '?' before a schema version.
        const size_t a = u.find(';'), b = u.find(';', a + 1);
        xml_.assign(std::stoull(u.substr(b + 1), nullptr, 16), '\0');
        port_->Read(xml_.data(), static_cast<int64_t>(std::stoull(u.substr(a + 1, b - a - 1), nullptr, 16)),
                    static_cast<int64_t>(xml_.size()));
        GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml_.data(), xml_.size());
        map_ = factory.CreateNodeMap("Device");
        ASSERT_TRUE(map_->Connect(port_.get(), "Device"));
        // A second factory over the same bytes is cut down to the ChunkDataControl part and kept.
        // NextBuffer makes a new, small node map from it for each chunk buffer, apart from map_,
        // which talks to the camera.
        GenApi::CNodeMapFactory camera(GenApi::ContentType_Auto, xml_.data(), xml_.size());
        chunks_ = std::make_unique<GenApi::CNodeMapFactory>(camera.ExtractSubtree("ChunkDataControl"));
    }

    void StartStream(const char* format, bool crcChunk) {
        Pellix::SetNodeValue<int64_t>(map_, "Width", kWidth);
        Pellix::SetNodeValue<int64_t>(map_, "Height", kHeight);
        Pellix::SetNodeValue<GenICam::gcstring>(map_, "PixelFormat", format);
        // ChunkEnable applies to the chunk that ChunkSelector currently names, so the selector is
        // written first. All of this comes before PayloadSize is read, because an added chunk
        // makes the payload larger.
        if (crcChunk) {
            Pellix::SetNodeValue<bool>(map_, "ChunkModeActive", true);
            Pellix::SetNodeValue<GenICam::gcstring>(map_, "ChunkSelector", "CRC");
            Pellix::SetNodeValue<bool>(map_, "ChunkEnable", true);
        }
        const double highest = Pellix::GetNodeMax<double>(map_, "AcquisitionFrameRate");
        Pellix::SetNodeValue<double>(map_, "AcquisitionFrameRate", std::min(highest, 200.0));
        // Read only after size, format and chunks are set, since it depends on them: 640 x 480
        // pixels alone take 307200 bytes in Mono8 and 614400 in Mono12. Every buffer is allocated
        // with this size.
        const auto payload = static_cast<size_t>(Pellix::GetNodeValue<int64_t>(map_, "PayloadSize"));

        char id[64] = {};
        size_t size = sizeof id;
        ASSERT_EQ(device_->DevGetDataStreamID(0, id, &size), 0);
        DS_HANDLE hStream = nullptr;
        ASSERT_EQ(device_->DevOpenDataStream(id, &hStream), 0);
        stream_ = std::make_unique<Pellix::TLDataStream>(hStream);
        for (int i = 0; i < kBuffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream_->DSAllocAndAnnounceBuffer(payload, nullptr, &h), 0);
            // The handle is recorded before the buffer is queued, so TearDown revokes it even if
            // queuing fails.
            buffers_.push_back(h);
            ASSERT_EQ(stream_->DSQueueBuffer(h), 0);
        }
        EVENT_HANDLE hEvent = nullptr;
        ASSERT_EQ(stream_->GCRegisterEvent(EVENT_NEW_BUFFER, &hEvent), 0);
        event_ = std::make_unique<Pellix::TLEvent>(hEvent);
        // The buffers are queued, the event is registered and the host side is started before the
        // camera gets AcquisitionStart. In another order the first frames could arrive with nobody
        // ready to take them.
        ASSERT_EQ(stream_->DSStartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
        Pellix::ExecuteNode(map_, "AcquisitionStart");
        streaming_ = true;
    }

    // The next delivered buffer as an object of the class its payload type names.
    std::unique_ptr<Pellix::Buffer> NextBuffer() {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        // Waits up to 5000 ms. The failure is reported with EXPECT because ASSERT cannot be used
        // in a function that returns a value. Callers therefore have to test the result for null
        // themselves.
        const GC_ERROR rc = event_->EventGetData(&data, &size, 5000);
        EXPECT_EQ(rc, 0) << "no frame within 5 s";
        if (rc != 0) return nullptr;
        switch (Pellix::GetInfo<uint64_t>(stream_.get(), data.BufferHandle, BUFFER_INFO_PAYLOADTYPE)) {
            case 1:
                return std::make_unique<Pellix::Image>(stream_.get(), data.BufferHandle);
            case 0x4001:
                return std::make_unique<Pellix::ImageExtendedChunk>(stream_.get(), data.BufferHandle,
                                                                    chunks_->CreateNodeMap("Device", true));
            default:
                ADD_FAILURE() << "unexpected payload type";
                // The buffer goes back to the producer even though the test has failed, because no
                // object is returned through which the caller could requeue it.
                stream_->DSQueueBuffer(data.BufferHandle);
                return nullptr;
        }
    }

    // What the device's requeue does: the buffer goes back, the object goes.
    void Requeue(std::unique_ptr<Pellix::Buffer> buffer) {
        // From this call on the producer may fill the memory with another frame. Raw pointers
        // taken from the object, to the image or its pixels, must not be used after Requeue, so
        // callers read all they need beforehand.
        ASSERT_EQ(stream_->DSQueueBuffer(buffer->GetBufferHandle()), 0);
        buffer.reset();
    }

    // Frames of this format: size, format, pixels, rising frame ids, host time.
    void CheckFrames(const char* name, uint32_t format, int frames) {
        // A fatal failure inside StartStream returns only from StartStream. The wrapping macro
        // ends this method too, instead of letting it wait on a stream that never started.
        ASSERT_NO_FATAL_FAILURE(StartStream(name, false));
        const std::vector<uint8_t> expected = BeamBytes(beam_, format);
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
            // Ids must rise strictly, so a repeated or reordered frame fails while a gap is
            // tolerated. Starting from 0 also means that the first id has to be at least 1.
            EXPECT_GT(image->GetFrameId(), lastFrameId);
            lastFrameId = image->GetFrameId();
            // The clock is read after the frame has arrived, so the stamp cannot lie in the
            // future. The lower bound is 10000000 units of 100 ns, which is one second.
            const uint64_t now = HostTime();
            EXPECT_LE(image->GetCustomBufferInfo(), now);
            EXPECT_GE(image->GetCustomBufferInfo(), now - 10000000) << "within 1 s of the test's clock";
            // The size is compared first, so memcmp runs only over a frame filled to the expected
            // length. A damaged frame does not end the loop; it leaves the count short, and the
            // check after the loop fails.
            if (!image->IsIncomplete() && image->GetSizeFilled() == expected.size() &&
                std::memcmp(image->GetData(), expected.data(), expected.size()) == 0)
                ++exact;
            Requeue(std::move(buffer));
        }
        EXPECT_EQ(exact, frames) << "every frame shows the beam";
    }

    // Members are destroyed in reverse order, so the namespaces declared here outlast the emulator
    // running in them.
    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    BeamParams beam_;
    bool initialized_ = false, systemOpen_ = false, streaming_ = false;
    Pellix::TLSystem system_;
    std::unique_ptr<Pellix::TLInterface> iface_;
    std::unique_ptr<Pellix::TLDevice> device_;
    std::unique_ptr<Pellix::TLBase> remote_;
    std::unique_ptr<Pellix::Port> port_;
    std::string xml_;
    GenApi::INodeMap* map_ = nullptr;
    std::unique_ptr<GenApi::CNodeMapFactory> chunks_;
    std::unique_ptr<Pellix::TLDataStream> stream_;
    std::vector<BUFFER_HANDLE> buffers_;
    std::unique_ptr<Pellix::TLEvent> event_;
};

TEST_F(ImagesFromEmulator, HundredMono8FramesShowTheBeam) { CheckFrames("Mono8", kMono8, 100); }

TEST_F(ImagesFromEmulator, HundredMono12FramesShowTheBeam) { CheckFrames("Mono12", kMono12, 100); }

TEST_F(ImagesFromEmulator, TheCameraCrcChunkChecksEveryFrame) {
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono8", true));
    const std::vector<uint8_t> expected = BeamBytes(beam_, kMono8);
    // The checksum covers only the pixel bytes, without the chunk data that follows them in the
    // buffer. It is cast to int64_t because that is the type an integer node returns.
    const auto zlib = static_cast<int64_t>(crc32(0L, expected.data(), static_cast<uInt>(expected.size())));
    std::unique_ptr<Pellix::ImageExtendedChunk> kept;  // a copy made before its buffer went back
    for (int i = 0; i < 100; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        auto* image = dynamic_cast<Pellix::ImageExtendedChunk*>(buffer.get());
        ASSERT_NE(image, nullptr) << "chunk mode gives payload type 0x4001";
        ASSERT_FALSE(image->IsIncomplete()) << "frame " << i;
        GenApi::CIntegerPtr crc(image->GetChunk("ChunkCRC"));
        // The pointer is valid only if the chunk exists and is an integer node. The check has to
        // come before the value is read through it.
        ASSERT_TRUE(crc.IsValid());
        EXPECT_EQ(crc->GetValue(), zlib);
        EXPECT_TRUE(image->VerifyCRC());
        if (i == 4) {
            // One flipped pixel byte in the delivered bytes, put back before the requeue.
            auto* pixels = const_cast<uint8_t*>(image->GetData());
            // Byte 640 * 240 + 320 = 153920 is the pixel in the middle of the image. XOR with the
            // same bit twice restores it, so the copy made next holds the original pixels.
            pixels[kWidth * 240 + 320] ^= 0x01;
            EXPECT_FALSE(image->VerifyCRC());
            pixels[kWidth * 240 + 320] ^= 0x01;
            kept = std::make_unique<Pellix::ImageExtendedChunk>(*image);
        }
        Requeue(std::move(buffer));
        if (i == 4 + 16) {
            // Every buffer has been filled again since (16 later frames).
            ASSERT_TRUE(kept);
            EXPECT_EQ(std::memcmp(kept->GetData(), expected.data(), expected.size()), 0);
            EXPECT_EQ(kept->GetWidth(), kWidth);
            EXPECT_EQ(kept->GetChunk("ChunkCRC"), nullptr);
            // The test frees the copied pixel array itself, as the kept object does not do so
            // here. The address has to be fetched while the object still exists, hence before the
            // reset.
            delete[] kept->GetData();
            kept.reset();
        }
    }
}

// Eight bits selected from delivered frames: the top eight of every 12-bit sample
// (Mono12) and of every 16-bit one (Mono16, the sample shifted up by four), or the
// window four bits lower, into new images or one reused destination.
TEST_F(ImagesFromEmulator, SelectedBitsOfDeliveredFramesFollowTheBeam) {
    // The fixture opens the producer through the module wrappers and not through
    // Pellix::OpenSystem. The factory's calls refuse to work until the SDK counts as initialized,
    // so the test sets that state by hand and clears it at the end.
    Pellix::SetSdkInitialized();
    const std::vector<uint8_t> samples = BeamBytes(beam_, kMono12);
    std::vector<uint8_t> top(size_t(kWidth) * kHeight), low(top.size());
    for (size_t i = 0; i < top.size(); ++i) {
        // Puts the two little-endian bytes together again: 0xBC and 0x0A give 0xABC, whose top
        // eight bits are 0xAB.
        const uint16_t s = uint16_t(samples[2 * i] | samples[2 * i + 1] << 8);
        top[i] = uint8_t(s >> 4);
        low[i] = uint8_t(s & 0xF0);
    }
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono12", false));
    std::vector<uint8_t> destination(top.size());
    int exactTop = 0, exactLow = 0, reused = 0, complete = 0;
    for (int i = 0; i < 50; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        auto* frame = dynamic_cast<Pellix::Image*>(buffer.get());
        // A frame with missing data cannot match the beam, so it is returned and left out of all
        // counts. It still uses up one of the 50 rounds.
        if (frame->IsIncomplete()) {
            Requeue(std::move(buffer));
            continue;
        }
        ++complete;
        Pellix::IImage* selected =
            Pellix::ImageFactory::SelectBitsShallow(destination.data(), destination.size(), frame, 8, i < 25 ? 0 : 4);
        // The shallow call writes into the memory it was given, and the returned image must point
        // there. Destroying that image leaves the vector usable for the next frame.
        reused += selected->GetData() == destination.data();
        EXPECT_EQ(selected->GetFrameId(), frame->GetFrameId());
        EXPECT_EQ(selected->GetPixelFormat(), kMono8);
        (i < 25 ? exactTop : exactLow) += destination == (i < 25 ? top : low);
        Pellix::ImageFactory::Destroy(selected);
        if (i == 0) {
            // This variant allocates its own pixels, so its result is compared through GetData and
            // has to be destroyed separately. One frame is enough to show it.
            Pellix::IImage* owned = Pellix::ImageFactory::SelectBits(frame, 8, 0);
            EXPECT_EQ(std::memcmp(owned->GetData(), top.data(), top.size()), 0);
            Pellix::ImageFactory::Destroy(owned);
        }
        Requeue(std::move(buffer));
    }
    EXPECT_EQ(reused, complete) << "one destination for every frame";
    EXPECT_EQ(exactTop + exactLow, complete);
    // Each half has 25 rounds, so up to five incomplete frames are tolerated in each. Without
    // these bounds a run with hardly any complete frame would pass the equalities above.
    EXPECT_GE(exactTop, 20);
    EXPECT_GE(exactLow, 20);
    Pellix::ClearSdkInitialized();
}

TEST_F(ImagesFromEmulator, SelectedBitsOfMono16FramesAreTheirHighBytes) {
    Pellix::SetSdkInitialized();
    // The Mono8 bytes serve as the expectation because both shifts cancel out: sample 0xABC is
    // sent as 0xABC0, and its high byte is 0xAB, the same as 0xABC shifted down by four.
    const std::vector<uint8_t> expected = BeamBytes(beam_, kMono8);
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono16", false));
    int exact = 0;
    for (int i = 0; i < 10; ++i) {
        std::unique_ptr<Pellix::Buffer> buffer = NextBuffer();
        ASSERT_TRUE(buffer) << "frame " << i;
        Pellix::IImage* selected = Pellix::ImageFactory::SelectBits(dynamic_cast<Pellix::Image*>(buffer.get()), 8, 0);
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
            // Values above 255 are clamped and do not wrap: a sample of 200 stays 200, while 291
            // becomes 255 and not 35.
            scaled[i] = uint8_t(std::min<uint32_t>(255, v));
            const uint32_t w = twelve ? 4095 - v : 255 - v;
            inverted[twelve ? 2 * i : i] = uint8_t(w);
            if (twelve) inverted[2 * i + 1] = uint8_t(w >> 8);
        }
        // The table is indexed by sample value, with an entry as wide as the pixel: 4096 entries
        // of two bytes, 8192 in all, for Mono12 and 256 single bytes for Mono8. Sample 2748
        // (0xABC) maps to 1347 (0x543), stored as 0x43, 0x05.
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
            if (twelve) {
                Pellix::IImage* s = Pellix::ImageFactory::SelectBitsAndScale(frame, 8, 4);
                exactScaled += std::memcmp(s->GetData(), scaled.data(), pixels) == 0;
                Pellix::ImageFactory::Destroy(s);
            }
            Pellix::IImage* m = Pellix::ImageFactory::ProcessSoftwareLUT(frame, table.data(), table.size());
            exactMapped +=
                m->GetDataSize() == inverted.size() && std::memcmp(m->GetData(), inverted.data(), inverted.size()) == 0;
            EXPECT_EQ(m->GetFrameId(), frame->GetFrameId());
            Pellix::ImageFactory::Destroy(m);
            Requeue(std::move(buffer));
        }
        // Scaling is tried only on Mono12, so the count stays 0 in the Mono8 round.
        EXPECT_EQ(exactScaled, twelve ? 10 : 0) << name;
        EXPECT_EQ(exactMapped, 10) << name;
        // The next format on a stopped camera.
        Pellix::ExecuteNode(map_, "AcquisitionStop");
        stream_->DSStopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
        stream_->DSFlushQueue(ACQ_QUEUE_ALL_DISCARD);
        for (BUFFER_HANDLE h : buffers_) stream_->DSRevokeBuffer(h, nullptr, nullptr);
        // StartStream appends the handles of its new stream, so the revoked ones must be gone or
        // they would be revoked a second time. With stream_ null and streaming_ false, TearDown
        // skips the stream after the last round, yet still cleans up if an assertion ends a round
        // early.
        buffers_.clear();
        stream_->GCUnregisterEvent(EVENT_NEW_BUFFER);
        event_.reset();
        stream_->DSClose();
        stream_.reset();
        streaming_ = false;
    }
    Pellix::ClearSdkInitialized();
}

TEST_F(ImagesFromEmulator, AWaitAfterAResetReturnsWithTheNextFrame) {
    ASSERT_NO_FATAL_FAILURE(StartStream("Mono8", false));
    std::unique_ptr<Pellix::Buffer> first = NextBuffer();
    ASSERT_TRUE(first);
    // The id is copied out because the object is gone after Requeue. This first frame also proves
    // that the stream is running before the wait is reset.
    const uint64_t firstId = first->GetFrameId();
    Requeue(std::move(first));
    ASSERT_EQ(stream_->DSResetWaitForNextLeader(), 0);
    // The camera keeps sending, so a wait of up to 2000 ms has to end with success and not with a
    // timeout. The frame fetched afterwards must be newer than the first one.
    ASSERT_EQ(stream_->DSWaitForNextLeader(2000), 0);
    std::unique_ptr<Pellix::Buffer> next = NextBuffer();
    ASSERT_TRUE(next);
    EXPECT_GT(next->GetFrameId(), firstId);
    Requeue(std::move(next));
}

}  // namespace
