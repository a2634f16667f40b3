// End to end in a namespace pair: the camera emulator streams 640 x 480 beam frames
// (noise 0) to the real producer, driven through its GenTL C functions. Each
// delivered Mono12p, Mono10p, Mono12Packed and Mono10Packed buffer, unpacked within
// the rounded-down image length by the engine's unpackers, equals the beam's 12-bit
// samples (camemu/beam.h) at the top of 16 bits, sample for sample; and the direct
// converters turn delivered Bayer and packed mono frames into what the reference
// of direct_reference.h gives for the beam's own mosaic.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camemu/beam.h"
#include "camemu/emulator.h"
#include "gentl/api/gentl.h"
#include "netns/netns_pair.h"
#include "sdk/convert/MonoPacking.h"
#include "tests/sdk/convert/direct_reference.h"
#include "tests/support/camera_in_pair.h"
#include "tests/support/scoped_work_dir.h"

namespace Pellix::Conversion {
namespace {

using namespace GenTL;
using tavric::camemu::BeamParams;
using tavric::testing::NetnsPair;

constexpr uint32_t kWidth = 640, kHeight = 480;

// The beam's noise-free 12-bit sample at sensor pixel (x, y), from beam.h's formula
// (Gaussian, exposure and gain at their references; the emulator keeps the field in
// single precision).
uint16_t BeamSample(const BeamParams& b, uint32_t x, uint32_t y) {
    const double cx = b.centre_x < 0 ? kWidth / 2.0 : b.centre_x, cy = b.centre_y < 0 ? kHeight / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180, dx = x + 0.5 - cx, dy = y + 0.5 - cy;
    const double u = dx * std::cos(t) + dy * std::sin(t), w = -dx * std::sin(t) + dy * std::cos(t);
    const double v =
        b.background + b.peak * std::exp(-2 * (u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y)));
    return uint16_t(std::clamp<long>(std::lround(float(v)), 0, 4095));
}

struct Format {
    const char* name;
    unsigned depth, bits;
    void (*unpack)(const uint8_t*, uint64_t, uint16_t*, uint32_t, uint32_t);
};
const Format kFormats[] = {
    {"Mono12p", 12, 12, Unpack12pTo16},
    {"Mono10p", 10, 10, Unpack10pTo16},
    {"Mono12Packed", 12, 12, Unpack12PackedTo16},
    {"Mono10Packed", 10, 12, Unpack10PackedTo16},
};

class ProducerStream : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        tavric::camemu::EmulatorConfig cfg;
        cfg.sensor_width = kWidth;
        cfg.sensor_height = kHeight;
        cfg.heartbeat_timeout_ms = 60000;
        cfg.beam.noise = 0;
        cfg.beam.peak = 3900;
        beam_ = cfg.beam;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &why);
        ASSERT_TRUE(camera_) << why;
        ASSERT_TRUE(xml_.load_string(camera_->Xml().c_str()));
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(OpenCamera());
    }
    void TearDown() override {
        if (device_) DevClose(device_);
        if (iface_) IFClose(iface_);
        if (tl_) TLClose(tl_);
        GCCloseLib();
        if (camera_) camera_->Stop();
    }

    // The host side has the loopback and the pair's link: the camera is on one of
    // the interfaces the producer lists.
    void OpenCamera() {
        ASSERT_EQ(TLUpdateInterfaceList(tl_, nullptr, 1000), GC_ERR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(TLGetNumInterfaces(tl_, &count), GC_ERR_SUCCESS);
        for (uint32_t i = 0; i < count && !device_; ++i) {
            char id[256] = {};
            size_t size = sizeof id;
            if (TLGetInterfaceID(tl_, i, id, &size) != GC_ERR_SUCCESS) continue;
            IF_HANDLE iface = nullptr;
            if (TLOpenInterface(tl_, id, &iface) != GC_ERR_SUCCESS) continue;
            bool8_t changed = 0;
            uint32_t devices = 0;
            if (IFUpdateDeviceList(iface, &changed, 1000) == GC_ERR_SUCCESS &&
                IFGetNumDevices(iface, &devices) == GC_ERR_SUCCESS && devices > 0 &&
                IFOpenDevice(iface, "EMU0001", DEVICE_ACCESS_CONTROL, &device_) == GC_ERR_SUCCESS) {
                iface_ = iface;
                break;
            }
            IFClose(iface);
        }
        ASSERT_NE(device_, nullptr) << "the producer found no camera";
        ASSERT_EQ(DevGetPort(device_, &port_), GC_ERR_SUCCESS);
    }

    // The register of a feature in the camera's description.
    uint64_t Register(const std::string& feature) const {
        const std::string reg = feature + "Reg";
        const pugi::xml_node n = xml_.find_node([&](pugi::xml_node x) { return reg == x.attribute("Name").value(); });
        return n ? std::stoull(n.child_value("Address"), nullptr, 0) : 0;
    }
    uint64_t EntryValue(const std::string& feature, const std::string& entry) const {
        const pugi::xml_node e = xml_.find_node([&](pugi::xml_node x) {
            return std::string(x.name()) == "EnumEntry" && entry == x.attribute("Name").value() &&
                   feature == x.parent().attribute("Name").value();
        });
        return e ? std::stoull(e.child_value("Value"), nullptr, 0) : ~0ull;
    }
    GC_ERROR Write(const std::string& feature, uint32_t value) {
        const uint64_t address = Register(feature);
        EXPECT_NE(address, 0u) << feature;
        const uint8_t be[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        size_t size = sizeof be;
        return GCWritePort(port_, address, be, &size);
    }
    uint32_t Read(const std::string& feature) {
        uint8_t be[4] = {};
        size_t size = sizeof be;
        EXPECT_EQ(GCReadPort(port_, Register(feature), be, &size), GC_ERR_SUCCESS) << feature;
        return uint32_t(be[0]) << 24 | uint32_t(be[1]) << 16 | uint32_t(be[2]) << 8 | be[3];
    }

    // One complete frame of the current format through a data stream of the device.
    std::vector<uint8_t> GrabFrame(uint64_t payload, uint64_t expectedFormat) {
        std::vector<uint8_t> frame;
        char streamId[256] = {};
        size_t size = sizeof streamId;
        EXPECT_EQ(DevGetDataStreamID(device_, 0, streamId, &size), GC_ERR_SUCCESS);
        DS_HANDLE ds = nullptr;
        EXPECT_EQ(DevOpenDataStream(device_, streamId, &ds), GC_ERR_SUCCESS);
        if (!ds) return frame;
        std::vector<BUFFER_HANDLE> buffers(4);
        for (auto& b : buffers) {
            EXPECT_EQ(DSAllocAndAnnounceBuffer(ds, size_t(payload), nullptr, &b), GC_ERR_SUCCESS);
            EXPECT_EQ(DSQueueBuffer(ds, b), GC_ERR_SUCCESS);
        }
        EVENT_HANDLE event = nullptr;
        EXPECT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
        EXPECT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
        EXPECT_EQ(Write("AcquisitionStart", 1), GC_ERR_SUCCESS);
        for (int attempt = 0; attempt < 8 && frame.empty() && event; ++attempt) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t dataSize = sizeof data;
            if (EventGetData(event, &data, &dataSize, 5000) != GC_ERR_SUCCESS) break;
            auto info = [&](BUFFER_INFO_CMD cmd, auto* value) {
                INFO_DATATYPE type = 0;
                size_t n = sizeof *value;
                return DSGetBufferInfo(ds, data.BufferHandle, cmd, &type, value, &n) == GC_ERR_SUCCESS;
            };
            void* base = nullptr;
            size_t filled = 0;
            uint64_t format = 0;
            bool8_t incomplete = 1;
            if (info(BUFFER_INFO_BASE, &base) && info(BUFFER_INFO_SIZE_FILLED, &filled) &&
                info(BUFFER_INFO_PIXELFORMAT, &format) && info(BUFFER_INFO_IS_INCOMPLETE, &incomplete) && !incomplete) {
                EXPECT_EQ(format, expectedFormat);
                EXPECT_EQ(filled, payload);
                const auto* p = static_cast<const uint8_t*>(base);
                frame.assign(p, p + std::min<size_t>(filled, size_t(payload)));
            }
            EXPECT_EQ(DSQueueBuffer(ds, data.BufferHandle), GC_ERR_SUCCESS);
        }
        EXPECT_EQ(Write("AcquisitionStop", 1), GC_ERR_SUCCESS);
        EXPECT_EQ(DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        if (event) GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
        DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
        for (auto b : buffers)
            if (b) DSRevokeBuffer(ds, b, nullptr, nullptr);
        EXPECT_EQ(DSClose(ds), GC_ERR_SUCCESS);
        return frame;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    tavric::testing::ScopedWorkDir dir_;
    pugi::xml_document xml_;
    BeamParams beam_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE iface_ = nullptr;
    DEV_HANDLE device_ = nullptr;
    PORT_HANDLE port_ = nullptr;
};

TEST_F(ProducerStream, PackedMonoFramesUnpackToTheBeamSamples) {
    std::vector<uint16_t> s12(size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) s12[size_t(y) * kWidth + x] = BeamSample(beam_, x, y);
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const uint64_t code = EntryValue("PixelFormat", f.name);
        ASSERT_EQ(Write("PixelFormat", uint32_t(code)), GC_ERR_SUCCESS);
        const uint64_t length = PackedBytesRoundedDown(uint64_t(kWidth) * kHeight, f.bits);
        ASSERT_EQ(Read("PayloadSize"), length);
        const std::vector<uint8_t> frame = GrabFrame(length, code);
        ASSERT_EQ(frame.size(), length) << "no complete frame";
        std::vector<uint16_t> samples(s12.size());
        f.unpack(frame.data(), length, samples.data(), kWidth, kHeight);
        int mismatches = 0;
        for (size_t i = 0; i < samples.size() && mismatches < 5; ++i) {
            const uint16_t expected = uint16_t((s12[i] >> (12 - f.depth)) << (16 - f.depth));
            if (samples[i] != expected) {
                ADD_FAILURE() << "pixel " << i << " is " << samples[i] << ", the beam gives " << expected;
                ++mismatches;
            }
        }
    }
}

// The emulator shows the beam's sample at every site of a mosaic, so the frames
// are mosaics of a smooth grey scene whose converted images the reference knows.
// (BayerRG12p to Mono12 has no direct converter: it goes through BGRa8.)
TEST_F(ProducerStream, DeliveredFramesConvertDirectly) {
    namespace Code = PixelFormatCode;
    struct Run {
        const char* format;
        std::vector<uint32_t> targets;
    };
    const Run runs[] = {
        {"BayerRG8", {Code::Mono8}},
        {"BayerGB8", {Code::Mono8}},
        {"BayerRG12", {Code::Mono12, Code::Mono16, Code::RGB16, Code::BGR16}},
        {"BayerRG12p", {Code::Mono16, Code::Mono12p, Code::RGB16, Code::BGR16}},
        {"BayerRG10Packed", {Code::Mono12, Code::Mono16, Code::RGB16, Code::BGR16}},
        {"Mono12p", {Code::Mono16, Code::RGB16}},
    };
    const uint64_t n = uint64_t(kWidth) * kHeight;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.format);
        const uint64_t code = EntryValue("PixelFormat", run.format);
        ASSERT_EQ(Write("PixelFormat", uint32_t(code)), GC_ERR_SUCCESS);
        const reference::Format& s = reference::FormatOf(uint32_t(code));
        const uint64_t length = reference::ImageBytesOf(s, n);
        ASSERT_EQ(Read("PayloadSize"), length);
        std::vector<uint32_t> mosaic(n);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                mosaic[size_t(y) * kWidth + x] = uint32_t(BeamSample(beam_, x, y)) >> (12 - s.depth);
        const std::vector<uint8_t> sent = reference::Encode(s, mosaic, length);
        const std::vector<uint8_t> frame = GrabFrame(length, code);
        ASSERT_EQ(frame.size(), length) << "no complete frame";
        ASSERT_TRUE(frame == sent) << "the delivered frame is not the beam's mosaic";
        for (const uint32_t target : run.targets) {
            const reference::Format& t = reference::FormatOf(target);
            reference::Guarded dst(reference::ImageBytesOf(t, n));
            const ConverterKey key = MakeConverterKey(s.code, t.code);
            if (s.family == reference::Family::Bayer)
                BayerConverters().at(key)(frame.data(), dst.data(), kWidth, kHeight, BayerCfaInterpolation);
            else
                MonoConverters().at(key)(frame.data(), dst.data(), kWidth, kHeight);
            reference::ExpectConverted(t, reference::Reference(s, t, sent, {kWidth, kHeight}, false), dst,
                                       reference::ConverterNameOf(s.name, t.name));
        }
    }
}

}  // namespace
}  // namespace Pellix::Conversion
