// The emulator's pixel formats on the stream channel: every format's frame, read
// back here by the PFNC and GigE Vision layouts, holds the Mono12 frame's samples
// shifted to the format's depth; the leader names the format, the payload has
// ceil(w x h x bits / 8) bytes, and PayloadSize says so.

#include <optional>
#include <string>
#include <vector>

#include "camera_fixture.h"

namespace tavric::testing {
namespace {

enum class Kind { Byte, Word, Pfnc, Gev };

struct Format {
    const char* name;
    uint32_t code;  // PFNC
    unsigned depth, bits;
    Kind kind;
};

const Format kFormats[] = {
    {"Mono8", 0x01080001, 8, 8, Kind::Byte},
    {"Mono16", 0x01100007, 16, 16, Kind::Word},
    {"Mono10p", 0x010A0046, 10, 10, Kind::Pfnc},
    {"Mono12p", 0x010C0047, 12, 12, Kind::Pfnc},
    {"Mono10Packed", 0x010C0004, 10, 12, Kind::Gev},
    {"Mono12Packed", 0x010C0006, 12, 12, Kind::Gev},
    {"BayerRG8", 0x01080009, 8, 8, Kind::Byte},
    {"BayerGB8", 0x0108000A, 8, 8, Kind::Byte},
    {"BayerRG12", 0x01100011, 12, 16, Kind::Word},
    {"BayerRG12p", 0x010C0059, 12, 12, Kind::Pfnc},
    {"BayerRG10Packed", 0x010C0027, 10, 12, Kind::Gev},
};

// Value k of `count` from a payload in the format's layout.
std::vector<uint32_t> Decode(const Format& f, const std::vector<uint8_t>& d, size_t count) {
    std::vector<uint32_t> v(count);
    for (size_t k = 0; k < count; ++k) {
        switch (f.kind) {
            case Kind::Byte:
                v[k] = d[k];
                break;
            case Kind::Word:
                v[k] = d[2 * k] | d[2 * k + 1] << 8;
                break;
            case Kind::Pfnc:  // pixel k in bits depth k .. depth k + depth - 1, least significant first
                for (unsigned j = 0; j < f.depth; ++j) {
                    const size_t bit = k * f.depth + j;
                    v[k] |= uint32_t(d[bit / 8] >> (bit % 8) & 1) << j;
                }
                break;
            case Kind::Gev: {  // high bits in byte 0 or 2 of the group, low bits in byte 1
                const size_t g = 3 * (k / 2);
                const unsigned low = f.depth - 8, nibble = (k % 2) ? 4 : 0;
                v[k] = uint32_t(d[g + (k % 2 ? 2 : 0)]) << low | (d[g + 1] >> nibble & ((1u << low) - 1));
                break;
            }
        }
    }
    return v;
}

class PixelFormats : public CameraTest {
protected:
    std::optional<Block> Grab(GvcpClient& c, GvspReceiver& r) {
        EXPECT_EQ(WriteEnum(c, "AcquisitionMode", "SingleFrame"), kOk);
        EXPECT_EQ(WriteInt(c, "AcquisitionStart", 1), kOk);
        return r.NextBlock(Ms(4000));
    }
};

TEST_F(PixelFormats, EveryFormatCarriesTheSensorSamplesInItsLayout) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.sensor_width = 320;
    cfg.sensor_height = 240;
    cfg.beam.noise = 0;
    cfg.beam.peak = 4000;  // the top bits in use
    START_CAMERA(cfg);
    GvcpClient c(camera_ip_);
    GvspReceiver r;
    SetUpStream(c, r);
    const uint32_t w = 112, h = 64;
    ASSERT_EQ(WriteInt(c, "Width", w), kOk);
    ASSERT_EQ(WriteInt(c, "Height", h), kOk);
    ASSERT_EQ(WriteInt(c, "OffsetX", 96), kOk);
    ASSERT_EQ(WriteInt(c, "OffsetY", 100), kOk);
    ASSERT_EQ(WriteEnum(c, "PixelFormat", "Mono12"), kOk);
    auto reference = Grab(c, r);
    ASSERT_TRUE(reference && reference->Complete());
    const std::vector<uint8_t> mono12 = reference->Data();
    ASSERT_EQ(mono12.size(), size_t(w) * h * 2);
    uint32_t top = 0;
    for (size_t k = 0; k < size_t(w) * h; ++k) top = std::max<uint32_t>(top, mono12[2 * k] | mono12[2 * k + 1] << 8);
    EXPECT_GT(top, 2048u) << "the region shows the beam";

    for (const Format& f : kFormats) {
        ASSERT_EQ(desc_->EntryValue("PixelFormat", f.name).value_or(-1), int64_t(f.code)) << f.name;
        ASSERT_EQ(WriteEnum(c, "PixelFormat", f.name), kOk) << f.name;
        const size_t bytes = (size_t(w) * h * f.bits + 7) / 8;
        EXPECT_EQ(ReadInt(c, "PayloadSize"), bytes) << f.name;
        auto b = Grab(c, r);
        ASSERT_TRUE(b && b->Complete()) << f.name;
        EXPECT_EQ(b->pixel_format, f.code) << f.name;
        const std::vector<uint8_t> data = b->Data();
        ASSERT_EQ(data.size(), bytes) << f.name;
        const std::vector<uint32_t> values = Decode(f, data, size_t(w) * h);
        for (size_t k = 0; k < values.size(); ++k) {
            const uint32_t s = mono12[2 * k] | mono12[2 * k + 1] << 8;
            const uint32_t expected = f.depth >= 12 ? s << (f.depth - 12) : s >> (12 - f.depth);
            ASSERT_EQ(values[k], expected) << f.name << " pixel " << k;
        }
    }
}

}  // namespace
}  // namespace tavric::testing
