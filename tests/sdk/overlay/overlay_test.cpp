// The overlay information read from a colour and a 3-D camera whose node maps
// come from a description of the test's own over memory ports (selected values
// through pIndex), and the overlay of colour onto 3-D points against the test's
// own pinhole projection.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <GenApi/GenApi.h>
#include <GenApi/NodeMapFactory.h>
#include <Pellix/GenApiCustom.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/OverlayInfo.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/image/buffer_fixture.h"
#include "tests/sdk/support/device_double.h"

namespace overlay_test {
namespace {

using tavric::testing::MessageOf;
using Bytes = std::vector<uint8_t>;

// Bits 16 to 23 of a format hold the bits per pixel: 0x18 is 24 for three colour bytes, 0x30 is 48
// for three 16-bit coordinates and 0x40 is 64 for four.
constexpr uint64_t kRgb8 = 0x02180014, kBayerRG8 = 0x01080009, kAbc16 = 0x023000B9, kAbcy16 = 0x82400403;

// Addresses of the values in both cameras' register space.
enum Address : int64_t {
    kFocalX = 0x000,
    kFocalY = 0x008,
    kCenterX = 0x010,
    kCenterY = 0x018,
    kModel = 0x020,
    kDistortionSelector = 0x040,
    // Indexed values take eight bytes each from their base, so the eight distortion values fill
    // 0x050 to 0x08F and the six transform values 0x108 to 0x137. A new address must keep clear of
    // these runs.
    kDistortion = 0x050,
    kTransformSelector = 0x100,
    kTransform = 0x108,
    kBinningH = 0x140,
    kBinningV = 0x144,
    kScale = 0x150,
    kCoordinateSelector = 0x160,
    kCoordinate = 0x168,
};

// Describes an eight-byte float at a fixed address or, with an index, at that address plus eight
// times the index node's value: distortion selector 2 reads 0x050 + 16 = 0x060. NoCache matters
// because the tests change the memory directly, and a cached node could go on giving the old
// value.
std::string FloatReg(const char* name, int64_t address, const char* index = nullptr) {
    std::string x =
        std::string("<FloatReg Name=\"") + name + "\"><Address>" + std::to_string(address) +
        "</Address><Length>8</Length><AccessMode>RO</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable>";
    if (index) x += std::string("<pIndex Offset=\"8\">") + index + "</pIndex>";
    return x + "<Endianess>LittleEndian</Endianess></FloatReg>";
}
// Writable, unlike the floats, because the selectors are built on it and reading an indexed value
// means setting its selector first.
std::string IntReg(const char* name, int64_t address) {
    return std::string("<IntReg Name=\"") + name + "\"><Address>" + std::to_string(address) +
           "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>"
           "<Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>";
}
// Builds an enumeration whose entries take their position as value, kept in a register named after
// it with Reg added. The indexed float names that register as its index, so the order of the
// entries decides which address each one selects.
std::string Selector(const char* name, const std::vector<std::string>& entries, int64_t address) {
    std::string x = std::string("<Enumeration Name=\"") + name + "\">";
    for (size_t i = 0; i < entries.size(); ++i)
        x += "<EnumEntry Name=\"" + entries[i] + "\"><Value>" + std::to_string(i) + "</Value></EnumEntry>";
    const std::string reg = std::string(name) + "Reg";
    return x + "<pValue>" + reg + "</pValue></Enumeration>" + IntReg(reg.c_str(), address);
}

// Every node the overlay reads; `withoutTransform` leaves out the value behind
// the 3-D camera's transform selector (the 14th read).
std::string Description(bool withoutTransform) {
    std::string x = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="M" VendorName="V" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="0" VersionGuid="0">)";
    x += FloatReg("CalibFocalLengthX", kFocalX) + FloatReg("CalibFocalLengthY", kFocalY) +
         FloatReg("CalibOpticalCenterX", kCenterX) + FloatReg("CalibOpticalCenterY", kCenterY);
    x += "<StringReg Name=\"CalibLensDistortionModel\"><Address>" + std::to_string(kModel) +
         "</Address><Length>32</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></StringReg>";
    x +=
        Selector("CalibLensDistortionValueSelector",
                 {"Value0", "Value1", "Value2", "Value3", "Value4", "Value5", "Value6", "Value7"}, kDistortionSelector);
    x += FloatReg("CalibLensDistortionValue", kDistortion, "CalibLensDistortionValueSelectorReg");
    // This order fixes the layout behind kTransform: rotation at offsets 0, 8 and 16, translation
    // at 24, 32 and 40.
    x += Selector("DeviceGroupMemberTransformValueSelector",
                  {"RotationAxisAngleVector0", "RotationAxisAngleVector1", "RotationAxisAngleVector2", "TranslationX",
                   "TranslationY", "TranslationZ"},
                  kTransformSelector);
    if (!withoutTransform)
        x += FloatReg("DeviceGroupMemberTransformValue", kTransform, "DeviceGroupMemberTransformValueSelectorReg");
    x += IntReg("BinningHorizontal", kBinningH) + IntReg("BinningVertical", kBinningV);
    x += FloatReg("Scan3dCoordinateScale", kScale);
    x += Selector("Scan3dCoordinateSelector", {"CoordinateA", "CoordinateB", "CoordinateC"}, kCoordinateSelector);
    x += FloatReg("Scan3dCoordinateOffset", kCoordinate, "Scan3dCoordinateSelectorReg");
    // The port name must match each pPort above and the name given to Connect, or the registers
    // have no memory behind them.
    return x + "<Port Name=\"Device\"/></RegisterDescription>";
}

// A register space in memory.
struct RegisterSpace : GenApi::IPort {
    GenApi::EAccessMode GetAccessMode() const override { return GenApi::RW; }
    void Read(void* buffer, int64_t address, int64_t length) override {
        // Addresses are plain offsets into bytes, so each register described must end within
        // 0x200; the last one, the third coordinate offset, ends at 0x180.
        std::memcpy(buffer, bytes.data() + address, size_t(length));
    }
    void Write(const void* buffer, int64_t address, int64_t length) override {
        std::memcpy(bytes.data() + address, buffer, size_t(length));
    }
    Bytes bytes = Bytes(0x200, 0);
};

// A camera: its register space and the node map over it.
class Camera : public tavric::testing::DeviceDouble {
public:
    explicit Camera(bool withoutTransform = false) : xml_(Description(withoutTransform)) {}
    // Builds the map on the first call and hands out the same one afterwards, so Entry sees the
    // selectors as the code under test left them.
    GenApi::INodeMap* GetNodeMap() override {
        if (!map_) {
            GenApi::CNodeMapFactory factory(GenApi::ContentType_Auto, xml_.data(), xml_.size());
            map_ = factory.CreateNodeMap("Device", true);
            map_->Connect(&port, "Device");
        }
        return map_;
    }
    ~Camera() override {
        // The map is destroyed while port still exists, since members go only after this body. A
        // camera whose map was never asked for has nothing to destroy.
        if (map_) dynamic_cast<GenApi::IDestroy*>(map_)->Destroy();
    }
    void Double(int64_t address, double v) { std::memcpy(port.bytes.data() + address, &v, 8); }
    void Int(int64_t address, uint32_t v) { std::memcpy(port.bytes.data() + address, &v, 4); }
    std::string Entry(const char* selector) {
        return Pellix::GetNodeValue<GenICam::gcstring>(GetNodeMap(), selector).c_str();
    }
    RegisterSpace port;

private:
    std::string xml_;
    GenApi::INodeMap* map_ = nullptr;
};

// GoogleTest makes a new fixture for each test, so values put into the cameras do not reach the
// next one. Registers that SetUp leaves alone are 0, which means no distortion, rotation or
// translation.
class Overlay : public ::testing::Test {
protected:
    void SetUp() override {
        Pellix::SetSdkInitialized();
        // A pinhole colour camera (f = 1, centre 0) and a 3-D camera whose points are
        // A - 1000, B - 1000, C.
        colour.Double(kFocalX, 1);
        colour.Double(kFocalY, 1);
        colour.Int(kBinningH, 1);
        colour.Int(kBinningV, 1);
        depth.Double(kScale, 1);
        // The offset lets unsigned 16-bit values carry negative coordinates: X = -4 is stored as
        // 996 and comes back as 996 x 1 - 1000.
        depth.Double(kCoordinate, -1000);
        depth.Double(kCoordinate + 8, -1000);
    }
    void TearDown() override { Pellix::ClearSdkInitialized(); }

    // The colour image: R = row, G = column, B = 7.
    static Bytes Colours(uint32_t w, uint32_t h) {
        Bytes b(size_t(w) * h * 3);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                uint8_t* p = &b[(size_t(y) * w + x) * 3];
                // Each colour names its own pixel: 8, 13, 7 means row 8, column 13. The constant 7
                // tells row 0, column 0 from the black of a point without colour. Rows and columns
                // must stay below 256, or the bytes wrap and repeat.
                p[0] = uint8_t(y), p[1] = uint8_t(x), p[2] = 7;
            }
        return b;
    }
    // The overlay of one row of points (X, Y, Z) in the 3-D camera's frame.
    Bytes OverlayOf(const std::vector<std::array<int, 3>>& points, uint32_t cw, uint32_t ch, uint64_t format = kAbc16) {
        const size_t n = format == kAbcy16 ? 4 : 3;
        std::vector<uint16_t> values;
        for (const auto& p : points) {
            values.insert(values.end(), {uint16_t(p[0] + 1000), uint16_t(p[1] + 1000), uint16_t(p[2])});
            if (n == 4) values.push_back(0xFFFF);
        }
        Pellix::IImage* d = Pellix::ImageFactory::Create(reinterpret_cast<const uint8_t*>(values.data()),
                                                         values.size() * 2, points.size(), 1, format);
        const Bytes cb = Colours(cw, ch);
        Pellix::IImage* c = Pellix::ImageFactory::Create(cb.data(), cb.size(), cw, ch, kRgb8);
        // Made anew on each call, so register changes between two overlays take effect in the
        // second.
        Pellix::OverlayInfo* info = Pellix::ImageFactory::CreateOverlayInfo(&colour, &depth);
        Pellix::IImage* out = Pellix::ImageFactory::Overlay(d, c, info);
        EXPECT_EQ(out->GetPixelFormat(), kRgb8);
        EXPECT_EQ(out->GetWidth(), points.size());
        EXPECT_EQ(out->GetHeight(), 1u);
        Bytes result(out->GetData(), out->GetData() + out->GetBufferSize());
        for (Pellix::IImage* i : {d, c, out}) Pellix::ImageFactory::Destroy(i);
        Pellix::ImageFactory::DestroyOverlayInfo(info);
        return result;
    }

    Camera colour, depth;
};

// The steps build on each other: defaults, a full read, a copy, a read that stops half way, then
// refused arguments. Later steps rely on values set by earlier ones, such as the focal length 99.
TEST_F(Overlay, TheInformationIsReadFromBothCamerasInItsOrder) {
    const Pellix::OverlayInfo defaults;
    EXPECT_EQ(defaults.GetFocalLengthX(), 0);
    EXPECT_EQ(defaults.GetOpticalCenterY(), 0);
    EXPECT_EQ(defaults.GetDistortionModel(), "");
    EXPECT_EQ(defaults.GetLensDistortionValues(), std::vector<double>(8, 0));
    EXPECT_EQ(defaults.GetRotationValues(), std::vector<double>(3, 0));
    EXPECT_EQ(defaults.GetTranslationValues(), std::vector<double>(3, 0));
    EXPECT_EQ(defaults.GetBinningHorizointal(), 1u);
    EXPECT_EQ(defaults.GetBinningVertical(), 1u);
    EXPECT_EQ(defaults.GetScale(), 0.25);
    EXPECT_EQ(defaults.GetCoordinateOffsetA(), -8192);
    EXPECT_EQ(defaults.GetCoordinateOffsetB(), -8192);
    EXPECT_EQ(defaults.GetCoordinateOffsetC(), 0);
    const Pellix::OverlayInfo copied(defaults);  // nothing to load from: the values
    EXPECT_EQ(copied.GetScale(), 0.25);

    colour.Double(kFocalX, 1500.5);
    colour.Double(kCenterY, 512.25);
    // Six characters without a terminator; the zeros already in the 32-byte register end the
    // string.
    std::memcpy(colour.port.bytes.data() + kModel, "Brown5", 6);
    // The products are compared exactly, so the expected list spells out their rounding: 0.1 x 3
    // in doubles is 0.30000000000000004.
    for (int i = 0; i < 8; ++i) colour.Double(kDistortion + 8 * i, 0.1 * (i + 1));
    for (int i = 0; i < 6; ++i) depth.Double(kTransform + 8 * i, 10.0 + i);
    colour.Int(kBinningH, 2);
    colour.Int(kBinningV, 4);
    depth.Double(kScale, 0.5);
    depth.Double(kCoordinate + 16, 3);
    Pellix::OverlayInfo* info = Pellix::ImageFactory::CreateOverlayInfo(&colour, &depth);
    EXPECT_EQ(info->GetFocalLengthX(), 1500.5);
    EXPECT_EQ(info->GetOpticalCenterY(), 512.25);
    EXPECT_EQ(info->GetDistortionModel(), "Brown5");
    EXPECT_EQ(info->GetLensDistortionValues(), (std::vector<double>{0.1, 0.2, 0.30000000000000004, 0.4, 0.5,
                                                                    0.6000000000000001, 0.7000000000000001, 0.8}));
    EXPECT_EQ(info->GetRotationValues(), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(info->GetTranslationValues(), (std::vector<double>{13, 14, 15}));
    EXPECT_EQ(info->GetBinningHorizointal(), 2u);
    EXPECT_EQ(info->GetBinningVertical(), 4u);
    EXPECT_EQ(info->GetScale(), 0.5);
    EXPECT_EQ(info->GetCoordinateOffsetA(), -1000);
    EXPECT_EQ(info->GetCoordinateOffsetC(), 3);
    // Each selector is left at its last entry: the read ends there and does not put the former
    // entry back.
    EXPECT_EQ(colour.Entry("CalibLensDistortionValueSelector"), "Value7");
    EXPECT_EQ(depth.Entry("DeviceGroupMemberTransformValueSelector"), "TranslationZ");
    EXPECT_EQ(depth.Entry("Scan3dCoordinateSelector"), "CoordinateC");
    // A copy reads afresh from the devices.
    colour.Double(kFocalX, 99);
    Pellix::OverlayInfo copy(*info);
    EXPECT_EQ(copy.GetFocalLengthX(), 99);
    EXPECT_EQ(info->GetFocalLengthX(), 1500.5);
    Pellix::ImageFactory::DestroyOverlayInfo(info);

    // A node missing at the 14th read: reads 1-13 kept, the lock free again, and
    // CreateOverlayInfo leaves nothing behind (LeakSanitizer watches).
    Camera broken(true);
    Pellix::OverlayInfo partial;
    EXPECT_FALSE(MessageOf([&] { partial.SetInfo(&colour, &broken); }).empty());
    // The first 13 reads are the four pinhole values, the model and the eight distortion values,
    // all from the colour camera. The 14th is the first transform value, and what follows it keeps
    // its default, such as scale 0.25.
    EXPECT_EQ(partial.GetFocalLengthX(), 99);
    EXPECT_EQ(partial.GetLensDistortionValues()[7], 0.8);
    EXPECT_EQ(partial.GetRotationValues(), std::vector<double>(3, 0));
    EXPECT_EQ(partial.GetScale(), 0.25);
    EXPECT_FALSE(MessageOf([&] { partial.SetInfo(&colour, &broken); }).empty()) << "the lock is free";
    EXPECT_FALSE(MessageOf([&] { Pellix::ImageFactory::CreateOverlayInfo(&colour, &broken); }).empty());

    const std::string tail = " (ImageFactory, Pellix::ImageFactory::";
    EXPECT_EQ(
        MessageOf([&] { Pellix::ImageFactory::CreateOverlayInfo(&colour, nullptr); }),
        "InvalidArgumentException: Velmar device is null when creating overlay info" + tail + "CreateOverlayInfo)");
    // With both cameras null the message is about the colour camera, so the first argument is
    // checked first.
    EXPECT_EQ(
        MessageOf([&] { Pellix::ImageFactory::CreateOverlayInfo(nullptr, nullptr); }),
        "InvalidArgumentException: Ostrel device is null when creating overlay info" + tail + "CreateOverlayInfo)");
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::DestroyOverlayInfo(nullptr); }),
              "InvalidArgumentException: Overlay info is null" + tail + "DestroyOverlayInfo)");
}

TEST_F(Overlay, PointsTakeTheColourWhereTheyProject) {
    // (12.5, 7.5) rounds to column 13, row 8; (-0.4, 5) to column 0; (5, 0.2) to row 0;
    // a point behind the image's last column takes none either.
    const Bytes out = OverlayOf({{25, 15, 2}, {-4, 50, 10}, {50, 2, 10}, {400, 5, 10}}, 20, 16);
    // With f = 1 and centre 0 a point lands at X / Z, Y / Z: (25, 15, 2) gives (12.5, 7.5), then
    // column 13, row 8. Row 0 and column 0 count as outside the colour image, so those points stay
    // black, as does 400 / 10 = 40 against a width of 20.
    EXPECT_EQ(out, (Bytes{8, 13, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Four values a pixel for Coord3D_ABCY16, the fourth ignored.
    EXPECT_EQ(OverlayOf({{25, 15, 2}, {30, 20, 2}}, 20, 16, kAbcy16), (Bytes{8, 13, 7, 10, 15, 7}));
    // Binning 2 x 2: (101, 51) takes row 25, column 50.
    colour.Int(kBinningH, 2);
    colour.Int(kBinningV, 2);
    // The expected pixel fits rounding first and then dividing by the binning with the fraction
    // dropped: 101 / 2 is 50 and 51 / 2 is 25. Dividing first would give 50.5 and 25.5, which
    // round to 51 and 26.
    EXPECT_EQ(OverlayOf({{101, 51, 1}}, 64, 32), (Bytes{25, 50, 7}));
}

// A translated pinhole (f 40 and 30, centre 8 and 6): every pixel the test's own
// projection x = fx X / Z + cx puts clear of a rounding edge takes that colour; a
// Bayer colour image goes through the conversion to RGB8.
TEST_F(Overlay, EverySampledPixelIsThePinholeProjection) {
    colour.Double(kFocalX, 40);
    colour.Double(kFocalY, 30);
    colour.Double(kCenterX, 8);
    colour.Double(kCenterY, 6);
    depth.Double(kTransform + 24, 0.5);  // TranslationX
    depth.Double(kTransform + 40, 20);   // TranslationZ
    const uint32_t w = 16, h = 8, cw = 64, ch = 48;
    std::vector<uint16_t> values;
    uint32_t seed = 5;
    for (uint32_t k = 0; k < w * h; ++k)
        for (int i = 0; i < 3; ++i) values.push_back(uint16_t(1000 + ((seed = seed * 1664525u + 1013904223u) >> 28)));
    Pellix::IImage* d =
        Pellix::ImageFactory::Create(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 2, w, h, kAbc16);
    Bytes mosaic(size_t(cw) * ch);
    for (size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = uint8_t(i * 13);
    Pellix::IImage* bayer = Pellix::ImageFactory::Create(mosaic.data(), mosaic.size(), cw, ch, kBayerRG8);
    // The expected colours come from converting the same mosaic separately, so the comparison
    // holds only while Overlay converts a Bayer image with this same algorithm.
    Pellix::IImage* rgb = Pellix::ImageFactory::Convert(bayer, kRgb8, Pellix::BayerCfaInterpolation);
    Pellix::OverlayInfo* info = Pellix::ImageFactory::CreateOverlayInfo(&colour, &depth);
    Pellix::IImage* out = Pellix::ImageFactory::Overlay(d, bayer, info);
    int sampled = 0;
    for (uint32_t k = 0; k < w * h; ++k) {
        const double X = values[3 * k] - 1000.0 + 0.5, Y = values[3 * k + 1] - 1000.0, Z = values[3 * k + 2] + 20.0;
        // Stored values 1015, 1000, 1000 give X = 15.5, Y = 0 and Z = 1020, so x = 620 / 1020 + 8
        // = 8.61, which is column 9, and y = 6, which is row 6.
        const double x = 40 * X / Z + 8, y = 30 * Y / Z + 6;
        // Within 0.001 of a half, a tiny difference in arithmetic could round the other way, so
        // such points are skipped.
        if (std::abs(x - std::floor(x) - 0.5) < 1e-3 || std::abs(y - std::floor(y) - 0.5) < 1e-3) continue;
        const long col = std::lround(x), row = std::lround(y);
        const uint8_t* got = out->GetData() + 3 * k;
        if (col >= 1 && col < long(cw) && row >= 1 && row < long(ch)) {
            EXPECT_EQ(std::memcmp(got, rgb->GetData() + (size_t(row) * cw + size_t(col)) * 3, 3), 0) << k;
            ++sampled;
        } else {
            EXPECT_EQ(got[0] | got[1] | got[2], 0) << k;
        }
    }
    // More than 64 of the 128 points must have been compared, so the test cannot pass by skipping
    // nearly everything.
    EXPECT_GT(sampled, int(w * h) / 2);
    for (Pellix::IImage* i : {d, bayer, rgb, out}) Pellix::ImageFactory::Destroy(i);
    Pellix::ImageFactory::DestroyOverlayInfo(info);
}

TEST_F(Overlay, BadArgumentsAreRefused) {
    const Bytes cb = Colours(4, 4);
    Pellix::IImage* c = Pellix::ImageFactory::Create(cb.data(), cb.size(), 4, 4, kRgb8);
    // Two bytes of Mono8 where two points need twelve.
    Pellix::IImage* shortDepth = Pellix::ImageFactory::CreateEmpty(2, 2, 1, 0x01080001);
    Pellix::IImage* d = Pellix::ImageFactory::CreateEmpty(12, 2, 1, kAbc16);
    Pellix::OverlayInfo* info = Pellix::ImageFactory::CreateOverlayInfo(&colour, &depth);
    const std::string tail = " (ImageFactory, Pellix::ImageFactory::Overlay)";
    // These three calls each make one more argument valid, so the messages also show the order of
    // the checks: depth image, colour image, information.
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::Overlay(nullptr, nullptr, nullptr); }),
              "InvalidArgumentException: Depth image is null when overlaying image" + tail);
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::Overlay(d, nullptr, nullptr); }),
              "InvalidArgumentException: RGB image is null when overlaying image" + tail);
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::Overlay(d, c, nullptr); }),
              "InvalidArgumentException: Overlay info is null" + tail);
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::Overlay(shortDepth, c, info); }),
              "InvalidArgumentException: Depth image holds fewer values than its size needs" + tail);
    colour.Int(kBinningV, 0);
    // The information keeps what it last read, so it must be read again to pick up the 0. That
    // read succeeds, and the value is refused only when overlaying.
    info->SetInfo(&colour, &depth);
    EXPECT_EQ(MessageOf([&] { Pellix::ImageFactory::Overlay(d, c, info); }),
              "InvalidArgumentException: Colour camera binning is 0" + tail);
    for (Pellix::IImage* i : {c, shortDepth, d}) Pellix::ImageFactory::Destroy(i);
    Pellix::ImageFactory::DestroyOverlayInfo(info);
    // With the flag cleared even two valid cameras are refused. This comes after the images and
    // the information are destroyed, and TearDown then clears the flag a second time.
    Pellix::ClearSdkInitialized();
    EXPECT_NE(MessageOf([&] { Pellix::ImageFactory::CreateOverlayInfo(&colour, &depth); }).find("never initialized"),
              std::string::npos);
}

}  // namespace
}  // namespace overlay_test
