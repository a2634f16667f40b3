// Node maps from the camera emulator's description: it loads plain and zipped,
// and, read through a port over the running emulator's registers, every
// feature shows the value the emulator holds for it.

#include "MemoryPort.h"
#include "ZipFixture.h"
#include "camemu/emulator.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"

#include <gtest/gtest.h>

using namespace GenApi;
using tavric::testing::NodeMapHolder;

namespace {

// Reads the emulator's registers from the test side; 32-bit big-endian words.
class EmulatorRegisterPort : public IPort {
public:
    // Keeps only a reference, so the emulator must outlive the port.
    explicit EmulatorRegisterPort(const tavric::camemu::Emulator& cam) : cam_(cam) {}
    EAccessMode GetAccessMode() const override { return RO; }
    // Serves any address and length, aligned or not, by fetching the word around each byte. For
    // address 0x102 it reads the word at 0x100 and shifts right by 8 * (3 - 2) = 8, which gives
    // the third byte in big-endian order.
    void Read(void* buffer, int64_t address, int64_t length) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (int64_t i = 0; i < length; ++i) {
            int64_t a = address + i;
            uint32_t word = cam_.ReadRegister(static_cast<uint32_t>(a & ~int64_t(3)));
            out[i] = static_cast<uint8_t>(word >> (8 * (3 - (a & 3))));
        }
    }
    void Write(const void*, int64_t, int64_t) override {
        throw GenICam::AccessException("EmulatorRegisterPort is read-only", __FILE__, __LINE__);
    }

private:
    const tavric::camemu::Emulator& cam_;
};

TEST(EmulatorDescription, LoadsPlainAndZipped) {
    // The emulator is not started here; its description is available without any network.
    tavric::camemu::Emulator cam({});
    std::string xml = cam.Xml();
    ASSERT_NE(xml.find("RegisterDescription"), std::string::npos);
    std::string zipped = tavric::testing::Zip({{"camera.xml", xml}});
    for (const std::string* bytes : {&xml, &zipped}) {
        NodeMapHolder map(*bytes);
        for (const char* name : {"Root", "Width", "Height", "PixelFormat", "PayloadSize", "ExposureTime", "Gain",
                                 "AcquisitionStart", "DeviceSerialNumber"})
            EXPECT_NE(map->GetNode(name), nullptr) << name;
    }
}

TEST(EmulatorDescription, FeaturesReadWhatTheEmulatorHolds) {
    std::string why;
    auto pair = tavric::testing::NetnsPair::Create(&why);
    // Without a namespace pair the test is skipped with the reason, not failed. A camera that does
    // not start in an existing pair is a failure.
    if (!pair) GTEST_SKIP() << why;
    const tavric::camemu::EmulatorConfig cfg;
    auto cam = tavric::testing::StartCameraInPair(*pair, cfg, &why);
    ASSERT_TRUE(cam) << why;

    NodeMapHolder map(cam->Xml());
    EmulatorRegisterPort port(*cam);
    ASSERT_TRUE(map->Connect(&port, "Device"));
    NodeList_t nodes;
    map->GetNodes(nodes);
    int compared = 0;
    for (INode* n : nodes) {
        if (!n->IsFeature() || !IsReadable(n)) continue;
        std::string name = n->GetName().str();
        int64_t iv;
        double fv;
        std::string entry;
        // Each branch needs both the node's interface and a value of that type from the emulator.
        // If either is lacking, the next type is tried, and a feature the emulator does not report
        // is passed over.
        if (CEnumerationPtr e = n; e.IsValid() && cam->FeatureEnum(name, &entry)) {
            EXPECT_EQ(e->ToString().str(), entry) << name;
            ++compared;
        } else if (CFloatPtr f = n; f.IsValid() && cam->FeatureFloat(name, &fv)) {
            EXPECT_DOUBLE_EQ(f->GetValue(), fv) << name;
            ++compared;
        } else if (CIntegerPtr i = n; i.IsValid() && cam->FeatureInt(name, &iv)) {
            EXPECT_EQ(i->GetValue(), iv) << name;
            ++compared;
        }
    }
    // Guards against an empty success: without it the test would pass if no feature matched at
    // all.
    EXPECT_GT(compared, 5);
    // Strings have no branch in the loop, so one is checked here against the configuration.
    EXPECT_EQ(CStringPtr(map->GetNode("DeviceSerialNumber"))->GetValue(), cfg.serial);
    cam->Stop();
}

}  // namespace
