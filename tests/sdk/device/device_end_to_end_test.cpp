// The SDK device over the real producer (through the default function table) and
// the camera emulator in a namespace pair, plain and zipped description: the
// camera's features by name, the device module's and the streams' maps, the
// connection state and its loss, action commands, the description's download; and
// Debian's aravis fake camera as a second peer.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/NodeMapFactory.h>
#include <GenApi/Pointer.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/IImage.h>
#include <Pellix/IImageCallback.h>
#include <Pellix/Pellix.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "sdk/device/Device.h"
#include "sdk/foundation/TLDataStream.h"
#include "sdk/foundation/ProducerApi.h"
#include "tests/support/aravis_fake_camera.h"
#include "tests/support/emulator_sensor.h"
#include "tests/support/eventually.h"
#include "tests/sdk/support/discover_devices.h"
#include "tests/support/camera_in_pair.h"
#include "tests/sdk/support/outcome.h"
#include "tests/support/scoped_work_dir.h"

namespace {

using namespace std::chrono_literals;
using tavric::camemu::Emulator;
using tavric::camemu::EmulatorConfig;
using tavric::testing::NetnsPair;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Text(GenApi::INodeMap* map, const char* feature) {
    return Pellix::GetNodeValue<GenICam::gcstring>(map, feature).c_str();
}

// A sanitizer's allocator keeps what is freed and maps shadow memory: there
// resident memory tells nothing, and only a stream's own counts are checked.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif

long ResidentKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Counts the calls and lets a test wait for the first, bounded.
struct CountingCallback : IDisconnectCallback {
    void OnConnectionChanged(Pellix::IDevice*) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        cv.notify_all();
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, timeout, [&] { return calls >= n; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    int calls = 0;
};

class DeviceOnEmulator : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        cwd_ = std::make_unique<tavric::testing::ScopedWorkDir>();
        ASSERT_EQ(&Pellix::Producer(), &Pellix::DefaultProducerApi());
    }
    void TearDown() override {
        if (system_) Pellix::CloseSystem(system_);
        StopCamera();
        cwd_.reset();
        pair_.reset();
    }
    void StartCamera(bool zipped) {
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 1280;
        cfg.sensor_height = 1024;
        cfg.zipped_xml = zipped;
        std::string error;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(cam_) << error;
    }
    void StopCamera() {
        if (cam_) cam_->Stop();
        cam_.reset();
    }
    // The system and the one camera it finds.
    void Open() {
        system_ = Pellix::OpenSystem();
        const std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        ASSERT_EQ(devices.size(), 1u);
        info_ = devices[0];
    }

    // The found camera's device, streaming n whole-sensor (1280 x 1024) Mono12
    // frames at 10 fps, a few of them taken; null when no one camera is found.
    Pellix::IDevice* StreamWholeSensor(size_t n) {
        const std::vector<Pellix::DeviceInfo> devices = tavric::testing::DiscoverDevices(system_);
        if (devices.size() != 1) {
            ADD_FAILURE() << devices.size() << " cameras found";
            return nullptr;
        }
        Pellix::IDevice* device = system_->CreateDevice(devices[0]);
        GenApi::INodeMap* camera = device->GetNodeMap();
        Pellix::SetNodeValue<int64_t>(camera, "Width", 1280);
        Pellix::SetNodeValue<int64_t>(camera, "Height", 1024);
        Pellix::SetNodeValue<GenICam::gcstring>(camera, "PixelFormat", "Mono12");
        Pellix::SetNodeValue<double>(camera, "AcquisitionFrameRate", 10.0);
        device->StartStream(n);
        for (int i = 0; i < 3; ++i) device->RequeueBuffer(device->GetImage(10000));
        return device;
    }
    // Until the device reports its camera gone (30 s at most).
    static void WaitUntilLost(Pellix::IDevice* device) {
        EXPECT_TRUE(tavric::testing::Eventually(
            [&] {
                try {
                    return !device->IsConnected();
                } catch (const GenICam::GenericException&) {
                    return true;
                }
            },
            30s));
    }

    // A 640 x 480 noise-free beam camera and its device.
    void StartBeamCamera(tavric::camemu::BeamParams& beam, Pellix::Device*& device) {
        std::string why;
        EmulatorConfig cfg;
        cfg.interface_name = pair_->CameraInterface();
        cfg.sensor_width = 640;
        cfg.sensor_height = 480;
        cfg.beam.noise = 0;
        cfg.heartbeat_timeout_ms = 60000;
        beam = cfg.beam;
        cam_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(cam_) << why;
        ASSERT_NO_FATAL_FAILURE(Open());
        device = dynamic_cast<Pellix::Device*>(system_->CreateDevice(info_));
        ASSERT_NE(device, nullptr);
    }
    void StopAndDestroy(Pellix::Device* device) {
        EXPECT_EQ(tavric::testing::Outcome([&] { device->StopStream(); }), "ok");
        system_->DestroyDevice(device);
    }
    // 640 x 480 in this format, as fast as the camera goes (at most 200 fps).
    static void Configure(GenApi::INodeMap* camera, const char* format) {
        Pellix::SetNodeValue<int64_t>(camera, "Width", 640);
        Pellix::SetNodeValue<int64_t>(camera, "Height", 480);
        Pellix::SetNodeValue<GenICam::gcstring>(camera, "PixelFormat", format);
        const double highest = Pellix::GetNodeMax<double>(camera, "AcquisitionFrameRate");
        Pellix::SetNodeValue<double>(camera, "AcquisitionFrameRate", std::min(highest, 200.0));
        // A datagram the busy host drops is asked for again within a window of 100
        // frames (half a second).
        Pellix::SetNodeValue<int64_t>(camera, "PacketResendWindowFrameCount", 100);
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::testing::ScopedWorkDir> cwd_;
    std::unique_ptr<Emulator> cam_;
    Pellix::ISystem* system_ = nullptr;
    Pellix::DeviceInfo info_;
};

TEST_F(DeviceOnEmulator, TheCameraByItsFeaturesPlainAndZipped) {
    std::string downloaded[2];
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        ASSERT_NO_FATAL_FAILURE(StartCamera(zipped));
        ASSERT_NO_FATAL_FAILURE(Open());
        auto* device = dynamic_cast<Pellix::Device*>(system_->CreateDevice(info_));
        ASSERT_NE(device, nullptr);
        GenApi::INodeMap* camera = device->GetNodeMap();
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(Text(camera, "DeviceSerialNumber"), "EMU0001");
        Pellix::SetNodeValue<int64_t>(camera, "Width", 640);
        int64_t width = 0;
        ASSERT_TRUE(cam_->FeatureInt("Width", &width));
        EXPECT_EQ(width, 640);
        EXPECT_EQ(Text(device->GetTLDeviceNodeMap(), "DeviceID"), "EMU0001");
        for (int i = 0; i < 4; ++i) {
            GenApi::INodeMap* stream = device->GetStreamNodeMap(i);
            ASSERT_NE(stream, nullptr) << i;
            EXPECT_EQ(Text(stream, "StreamID"), std::to_string(i));
        }
        EXPECT_TRUE(device->IsConnected());
        device->DownloadXml();
        downloaded[zipped] = ReadFile("EMU0001.xml");
        EXPECT_FALSE(cam_->ControllerAddress().empty());
        system_->DestroyDevice(device);
        EXPECT_TRUE(cam_->ControllerAddress().empty());  // control given back
        Pellix::CloseSystem(system_);
        system_ = nullptr;
        StopCamera();
    }
    ASSERT_FALSE(downloaded[0].empty());
    EXPECT_EQ(downloaded[0], downloaded[1]);  // the same description, however it came
    GenApi::CNodeMapFactory factory(GenApi::ContentType_Xml, downloaded[0].data(), downloaded[0].size());
    GenApi::INodeMap* map = factory.CreateNodeMap();
    EXPECT_NE(map->GetNode("Width"), nullptr);
    dynamic_cast<GenApi::IDestroy*>(map)->Destroy();
}

TEST_F(DeviceOnEmulator, ActionsAndTheLossOfTheCamera) {
    ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    ASSERT_NO_FATAL_FAILURE(Open());
    Pellix::IDevice* device = system_->CreateDevice(info_);
    GenApi::INodeMap* camera = device->GetNodeMap();
    Pellix::SetNodeValue<int64_t>(camera, "ActionDeviceKey", 0x11223344);
    Pellix::SetNodeValue<int64_t>(camera, "ActionGroupKey", 7);
    Pellix::SetNodeValue<int64_t>(camera, "ActionGroupMask", 1);
    const uint64_t before = cam_->Stats().actions_executed;
    device->SendActionCommand(0x11223344, 7, 1, 0);
    EXPECT_EQ(cam_->Stats().actions_executed, before + 1);
    EXPECT_THROW(device->SendActionCommand(0x55667788, 7, 1, 0), GenICam::TimeoutException);  // not this camera's key
    EXPECT_EQ(cam_->Stats().actions_executed, before + 1);

    CountingCallback callback;
    system_->RegisterDisconnectCallback(device, &callback);
    cam_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = true; });
    EXPECT_TRUE(callback.WaitFor(1, 20s));
    EXPECT_FALSE(device->IsConnected());
    system_->DeregisterDisconnectCallback(&callback);
    EXPECT_EQ(callback.calls, 1);
    cam_->UpdateControlFaults([](tavric::camemu::ControlFaults& f) { f.silent = false; });
    system_->DestroyDevice(device);
}

// A start on the emulator: stream 0 chosen, buffers announced and queued, the
// stream grabbing and the camera's parameters locked; frames of the beam arrive
// through the device's new-buffer event, and a second start leaves them flowing.
TEST_F(DeviceOnEmulator, StartStreamDeliversTheBeam) {
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    GenApi::INodeMap* camera = device->GetNodeMap();
    Pellix::SetNodeValue<int64_t>(camera, "Width", 640);
    Pellix::SetNodeValue<int64_t>(camera, "Height", 480);
    Pellix::SetNodeValue<double>(camera, "AcquisitionFrameRate", 50.0);
    device->StartStream(size_t{20});
    EXPECT_EQ(device->CurrentStreamNumber(), 0u);
    EXPECT_TRUE(Pellix::GetNodeValue<bool>(device->GetStreamNodeMap(0), "StreamIsGrabbing"));
    int64_t locked = 0;
    EXPECT_TRUE(cam_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 1);

    Pellix::TLDataStream* stream = device->StreamRecord(0)->GetTLDataStream();
    Pellix::TLEvent* event = device->NewBufferEvent(0);
    ASSERT_NE(event, nullptr);
    const std::vector<uint8_t> expected = tavric::testing::EmulatorBeamFrame(beam, 640, 480, 1);
    const auto info = [&](GenTL::BUFFER_HANDLE b, GenTL::BUFFER_INFO_CMD cmd, auto* value) {
        GenTL::INFO_DATATYPE type = 0;
        size_t n = sizeof *value;
        return stream->DSGetBufferInfo(b, cmd, &type, value, &n) == GenTL::GC_ERR_SUCCESS;
    };
    // Frames until n whole ones equal the beam; ids rise. Bounded by attempts.
    const auto take = [&](int n, uint64_t& lastId) {
        int whole = 0;
        for (int attempt = 0; attempt < n * 2 && whole < n; ++attempt) {
            GenTL::EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (event->EventGetData(&data, &size, 5000) != GenTL::GC_ERR_SUCCESS) break;
            void* base = nullptr;
            size_t filled = 0;
            uint64_t id = 0;
            GenTL::bool8_t incomplete = 1;
            if (info(data.BufferHandle, GenTL::BUFFER_INFO_BASE, &base) &&
                info(data.BufferHandle, GenTL::BUFFER_INFO_SIZE_FILLED, &filled) &&
                info(data.BufferHandle, GenTL::BUFFER_INFO_FRAMEID, &id) &&
                info(data.BufferHandle, GenTL::BUFFER_INFO_IS_INCOMPLETE, &incomplete) && !incomplete &&
                filled == expected.size()) {
                EXPECT_GT(id, lastId);
                lastId = id;
                const auto* p = static_cast<const uint8_t*>(base);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), p)) << "frame " << id;
                ++whole;
            }
            EXPECT_EQ(stream->DSQueueBuffer(data.BufferHandle), GenTL::GC_ERR_SUCCESS);
        }
        return whole;
    };
    uint64_t lastId = 0;
    EXPECT_EQ(take(100, lastId), 100);
    const std::string second = tavric::testing::Outcome([&] { device->StartStream(size_t{20}); });
    EXPECT_NE(second.find("Unable to flush queue"), std::string::npos) << second;
    EXPECT_EQ(take(5, lastId), 5);

    StopAndDestroy(device);
}

// Camera events while the stream runs: each ExposureEnd message names a frame the
// stream delivered; ending the events closes the camera's message channel.
TEST_F(DeviceOnEmulator, ExposureEndEventsNameDeliveredFrames) {
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    GenApi::INodeMap* camera = device->GetNodeMap();
    Pellix::SetNodeValue<int64_t>(camera, "GevMCRC", 0);
    Pellix::SetNodeValue<GenICam::gcstring>(camera, "EventSelector", "ExposureEnd");
    Pellix::SetNodeValue<GenICam::gcstring>(camera, "EventNotification", "On");
    device->InitializeEvents();
    device->StartStream(size_t{20});
    Pellix::TLDataStream* stream = device->StreamRecord(0)->GetTLDataStream();
    Pellix::TLEvent* event = device->NewBufferEvent(0);
    ASSERT_NE(event, nullptr);
    std::set<uint64_t> delivered;
    for (int attempt = 0; attempt < 20 && delivered.size() < 10; ++attempt) {
        GenTL::EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (event->EventGetData(&data, &size, 5000) != GenTL::GC_ERR_SUCCESS) break;
        uint64_t id = 0;
        GenTL::INFO_DATATYPE type = 0;
        size_t n = sizeof id;
        if (stream->DSGetBufferInfo(data.BufferHandle, GenTL::BUFFER_INFO_FRAMEID, &type, &id, &n) == 0)
            delivered.insert(id);
        EXPECT_EQ(stream->DSQueueBuffer(data.BufferHandle), GenTL::GC_ERR_SUCCESS);
    }
    ASSERT_EQ(delivered.size(), 10u);
    // The oldest messages are those of the first frames.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(tavric::testing::Outcome([&] { device->WaitOnEvent(1000); }), "ok") << i;
        const auto id = static_cast<uint64_t>(Pellix::GetNodeValue<int64_t>(camera, "EventExposureEndFrameID"));
        EXPECT_TRUE(delivered.count(id)) << "event of frame " << id;
    }
    device->DeinitializeEvents();
    camera->InvalidateNodes();
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(camera, "GevMCPHostPort"), 0);

    StopAndDestroy(device);
}

// The base of every buffer the stream announced.
std::set<const uint8_t*> AnnouncedBases(Pellix::Device* device, uint32_t count) {
    Pellix::TLDataStream* stream = device->StreamRecord(0)->GetTLDataStream();
    std::set<const uint8_t*> bases;
    for (uint32_t i = 0; i < count; ++i) {
        GenTL::BUFFER_HANDLE h = nullptr;
        if (stream->DSGetBufferID(i, &h) != GenTL::GC_ERR_SUCCESS) break;
        void* base = nullptr;
        GenTL::INFO_DATATYPE type = 0;
        size_t size = sizeof base;
        if (stream->DSGetBufferInfo(h, GenTL::BUFFER_INFO_BASE, &type, &base, &size) == GenTL::GC_ERR_SUCCESS)
            bases.insert(static_cast<const uint8_t*>(base));
    }
    return bases;
}

// GetImage in both formats: every frame whole, byte-exact to the beam, in the
// announced buffers themselves, with rising frame ids.
TEST_F(DeviceOnEmulator, GetImageGivesTheBeamInBothFormats) {
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    const struct {
        const char* name;
        uint64_t code;
        int bytes;
    } formats[] = {{"Mono8", 0x01080001, 1}, {"Mono12", 0x01100005, 2}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.name);
        Configure(device->GetNodeMap(), f.name);
        Pellix::SetNodeValue<bool>(device->GetTLStreamNodeMap(), "StreamPacketResendEnable", true);
        device->StartStream(size_t{16});
        const std::set<const uint8_t*> bases = AnnouncedBases(device, 16);
        ASSERT_EQ(bases.size(), 16u);
        const std::vector<uint8_t> expected = tavric::testing::EmulatorBeamFrame(beam, 640, 480, f.bytes);
        uint64_t lastId = 0;
        int exact = 0;
        for (int i = 0; i < 100; ++i) {
            Pellix::IImage* image = device->GetImage(5000);
            EXPECT_EQ(image->GetWidth(), 640u);
            EXPECT_EQ(image->GetHeight(), 480u);
            EXPECT_EQ(image->GetPixelFormat(), f.code);
            EXPECT_GT(image->GetFrameId(), lastId);
            lastId = image->GetFrameId();
            EXPECT_TRUE(bases.count(image->GetData())) << "the producer's buffer, not a copy";
            exact += !image->IsIncomplete() && image->GetSizeFilled() == expected.size() &&
                     std::memcmp(image->GetData(), expected.data(), expected.size()) == 0;
            device->RequeueBuffer(image);
        }
        EXPECT_EQ(exact, 100);
        device->StopStream();
    }
    system_->DestroyDevice(device);
}

// With the CRC chunk on, GetBuffer gives images with chunks whose CRC holds, and
// the camera's own "ChunkCRC" reads the delivered buffer's chunk.
TEST_F(DeviceOnEmulator, ChunkImagesCarryTheirCrc) {
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    GenApi::INodeMap* camera = device->GetNodeMap();
    Configure(camera, "Mono8");
    Pellix::SetNodeValue<bool>(camera, "ChunkModeActive", true);
    Pellix::SetNodeValue<GenICam::gcstring>(camera, "ChunkSelector", "CRC");
    Pellix::SetNodeValue<bool>(camera, "ChunkEnable", true);
    device->StartStream(size_t{16});
    const std::vector<uint8_t> pixels = tavric::testing::EmulatorBeamFrame(beam, 640, 480, 1);
    const auto crc = static_cast<int64_t>(crc32(0L, pixels.data(), static_cast<uInt>(pixels.size())));
    for (int i = 0; i < 20; ++i) {
        Pellix::IBuffer* buffer = device->GetBuffer(5000);
        EXPECT_EQ(buffer->GetPayloadType(), 0x4001u);
        ASSERT_NE(buffer->ToImage(), nullptr);
        EXPECT_TRUE(buffer->VerifyCRC()) << "frame " << i;
        EXPECT_EQ(Pellix::GetNodeValue<int64_t>(camera, "ChunkCRC"), crc);
        device->RequeueBuffer(buffer);
    }
    StopAndDestroy(device);
}

// The stop ends everything the start set up; a second stop is refused; the stream
// starts again.
TEST_F(DeviceOnEmulator, StopStreamEndsTheStreamAndItStartsAgain) {
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    Configure(device->GetNodeMap(), "Mono8");
    device->StartStream(size_t{8});
    for (int i = 0; i < 10; ++i) device->RequeueBuffer(device->GetImage(5000));
    device->StopStream();
    GenApi::INodeMap* stream = device->GetStreamNodeMap(0);
    EXPECT_EQ(Pellix::GetNodeValue<int64_t>(stream, "StreamAnnouncedBufferCount"), 0);
    EXPECT_FALSE(Pellix::GetNodeValue<bool>(stream, "StreamIsGrabbing"));
    int64_t locked = -1;
    EXPECT_TRUE(cam_->FeatureInt("TLParamsLocked", &locked));
    EXPECT_EQ(locked, 0);
    // The camera has stopped: beside the frame it was sending at the command, no
    // frame within 300 ms.
    const uint64_t sent = cam_->Stats().frames_sent;
    EXPECT_FALSE(cam_->WaitForFrames(sent + 2, 300ms));
    const std::string image = tavric::testing::Outcome([&] { device->GetImage(1000); });
    EXPECT_NE(image.find("Unable to get buffer data, event handle is NULL"), std::string::npos) << image;
    const std::string again = tavric::testing::Outcome([&] { device->StopStream(); });
    EXPECT_NE(again.find("(GC_ERR_RESOURCE_IN_USE): Unable to stop acquisition"), std::string::npos) << again;
    device->StartStream(size_t{8});
    uint64_t lastId = 0;
    for (int i = 0; i < 10; ++i) {
        Pellix::IImage* next = device->GetImage(5000);
        EXPECT_GT(next->GetFrameId(), lastId);
        lastId = next->GetFrameId();
        device->RequeueBuffer(next);
    }
    StopAndDestroy(device);
}

// Two callbacks get the same 100 frames, in order, on the device's thread.
TEST_F(DeviceOnEmulator, TwoCallbacksGetEveryFrameInOrder) {
    struct Ids : IImageCallback {
        void OnImage(Pellix::IImage* image) override {
            std::lock_guard<std::mutex> lock(mutex);
            ids.push_back(image->GetFrameId());
            cv.notify_all();
        }
        bool WaitFor(size_t n) {
            std::unique_lock<std::mutex> lock(mutex);
            return cv.wait_for(lock, 30s, [&] { return ids.size() >= n; });
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<uint64_t> ids;
    } first, second;
    tavric::camemu::BeamParams beam;
    Pellix::Device* device = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartBeamCamera(beam, device));
    Configure(device->GetNodeMap(), "Mono8");
    device->RegisterImageCallback(&first);
    device->RegisterImageCallback(&second);
    device->StartStream(size_t{16});
    EXPECT_TRUE(second.WaitFor(100));
    EXPECT_TRUE(device->DeregisterAllImageCallbacks());
    StopAndDestroy(device);
    ASSERT_GE(first.ids.size(), 100u);
    EXPECT_EQ(first.ids, second.ids);
    EXPECT_TRUE(std::is_sorted(first.ids.begin(), first.ids.end()));
    EXPECT_EQ(std::adjacent_find(first.ids.begin(), first.ids.end()), first.ids.end()) << "each frame once";
}

// A camera lost while it streams (the emulator stopped, or its link down until
// its heartbeat expired), then its device destroyed as a program does when it
// notices the loss: every stream buffer goes back, as after a clean stop, and a
// second connection afterwards holds no more than the first. Measured by the
// stream's count of announced buffers after the lost camera's stop, and by the
// process's resident memory around 20 buffers of 1280 x 1024 Mono12 (2.6 MB
// each, touched when they are announced).
TEST_F(DeviceOnEmulator, ALostCameraGivesBackItsStreamBuffersWhenItsDeviceGoes) {
    constexpr size_t kBuffers = 20;
    constexpr long kBuffersKb = long(kBuffers) * 1280 * 1024 * 2 / 1024;
    // The reference: a clean stop and destroy gives the buffers back.
    ASSERT_NO_FATAL_FAILURE(StartCamera(false));
    system_ = Pellix::OpenSystem();
    const long before = ResidentKb();
    Pellix::IDevice* device = StreamWholeSensor(kBuffers);
    ASSERT_NE(device, nullptr);
    const long streaming = ResidentKb();
    if (kResidentMemoryTells)
        ASSERT_GT(streaming - before, kBuffersKb * 3 / 4) << "the buffers are resident while the camera streams";
    device->StopStream();
    system_->DestroyDevice(device);
    const long clean = ResidentKb();
    if (kResidentMemoryTells) EXPECT_LT(clean - before, kBuffersKb / 4) << "a clean stop gives the buffers back";

    struct Loss {
        const char* name;
        std::function<void(Pellix::IDevice*)> lose;
    };
    const Loss losses[] = {
        {"the emulator stopped",
         [&](Pellix::IDevice* d) {
             StopCamera();
             WaitUntilLost(d);
             StartCamera(false);
         }},
        {"the link down until the heartbeat expired",
         [&](Pellix::IDevice* d) {
             const std::string link = "ip link set " + pair_->CameraInterface();
             ASSERT_EQ(pair_->RunCommandInCamera(link + " down"), 0);
             EXPECT_TRUE(tavric::testing::Eventually([&] { return cam_->Stats().heartbeat_expiries > 0; }, 30s));
             WaitUntilLost(d);
             ASSERT_EQ(pair_->RunCommandInCamera(link + " up"), 0);
         }},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        const long reference = ResidentKb();
        device = StreamWholeSensor(kBuffers);
        ASSERT_NE(device, nullptr);
        ASSERT_NO_FATAL_FAILURE(loss.lose(device));
        // The stop cannot unlock the lost camera and says so, but the host's side
        // of the stream is undone: nothing grabs, no buffer is left announced.
        EXPECT_THROW(device->StopStream(), GenICam::GenericException);
        GenApi::INodeMap* stream = device->GetTLStreamNodeMap();
        EXPECT_FALSE(Pellix::GetNodeValue<bool>(stream, "StreamIsGrabbing"));
        EXPECT_EQ(Pellix::GetNodeValue<int64_t>(stream, "StreamAnnouncedBufferCount"), 0);
        EXPECT_NO_THROW(system_->DestroyDevice(device));
        const long lost = ResidentKb();
        if (kResidentMemoryTells)
            EXPECT_LT(lost - reference, kBuffersKb / 4) << "kept " << (lost - reference) / 1024 << " MB";
        // Connected again: one connection's buffers, not two.
        device = StreamWholeSensor(kBuffers);
        ASSERT_NE(device, nullptr);
        if (kResidentMemoryTells) EXPECT_LT(ResidentKb() - streaming, kBuffersKb / 4);
        device->StopStream();
        system_->DestroyDevice(device);
    }
}

// Debian's aravis fake camera: created, and its width read by name. Its byte-order
// register reads 0 (little-endian), which the producer's legacy 4-byte reads
// honour; with the device module's "DeviceEndianessMechanism" "Standard" the
// reads are memory reads, and the width is the one aravis' own tool reads.
TEST(DeviceOnAravisFakeCamera, CreatedAndReadByName) {
    constexpr const char* kTool = "/usr/bin/arv-tool-0.8";
    if (!tavric::testing::AravisFakeCameraInstalled() || access(kTool, X_OK) != 0)
        GTEST_SKIP() << "aravis tools are not installed";
    std::string why;
    auto pair = NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    tavric::testing::ScopedWorkDir dir;
    const pid_t pid = tavric::testing::StartAravisFakeCamera(*pair, "PLX0042");
    ASSERT_GT(pid, 0);
    Pellix::ISystem* system = Pellix::OpenSystem();
    // The fake camera announces the mask 0.0.0.0, so the producer takes it for a
    // camera of another subnet, which it opens only when unicast discovery found it.
    system->AddUnicastDiscoveryDevice(pair->CameraAddress().c_str());
    std::vector<Pellix::DeviceInfo> devices;
    for (int round = 0; round < 10 && devices.empty(); ++round) {
        system->UpdateDevices(300);
        devices = system->GetDevices();
    }
    // aravis' tool, run here in the host namespace, with the camera's address.
    std::string toolWidth;
    if (!devices.empty()) {
        const std::string command = std::string(kTool) + " -a " + pair->CameraAddress() + " control Width 2>/dev/null";
        if (std::FILE* out = popen(command.c_str(), "r")) {
            char line[256];
            while (std::fgets(line, sizeof line, out)) toolWidth += line;
            pclose(out);
        }
    }
    int64_t width = -1;
    std::string failure;
    if (!devices.empty()) {
        try {
            Pellix::IDevice* device = system->CreateDevice(devices[0]);
            Pellix::SetNodeValue<GenICam::gcstring>(device->GetTLDeviceNodeMap(), "DeviceEndianessMechanism",
                                                    "Standard");
            device->GetNodeMap()->InvalidateNodes();
            width = Pellix::GetNodeValue<int64_t>(device->GetNodeMap(), "Width");
            system->DestroyDevice(device);
        } catch (const GenICam::GenericException& e) {
            failure = e.GetDescription();
        }
    }
    Pellix::CloseSystem(system);
    tavric::testing::StopAravisFakeCamera(pid);
    // Listed from the broadcast answer and again from the unicast one.
    ASSERT_FALSE(devices.empty());
    for (const auto& d : devices) EXPECT_EQ(d.SerialNumber(), "PLX0042");
    EXPECT_EQ(failure, "");
    const size_t at = toolWidth.find("Width = ");
    ASSERT_NE(at, std::string::npos) << toolWidth;
    EXPECT_EQ(width, std::stoll(toolWidth.substr(at + 8))) << toolWidth;
}

}  // namespace
