// The typed information queries against the scripted producer: argument checks
// before any call, answers narrower or of other signedness than the result, and
// the producer's refusals translated.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <functional>
#include <string>

#include "sdk/system/InfoQueries.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using tavric::testing::StartsWith;
using namespace GenTL;
using tavric::testing::FakeProducer;

// Runs the queries on a real system object that is opened over the scripted producer with one
// interface and one camera. The tests call GetInfo on the interface itself, so what they see is
// the query and not the listing around it.
class InfoQueries : public ::testing::Test {
protected:
    void SetUp() override {
        fake_.AddInterface("eth0", 0x02AB0C0D0E0F, 0xC0A80001, 0xFFFFFF00);
        auto& cam = fake_.AddDevice("eth0", "cam1");
        cam.ip = 0xC0A80017;
        cam.mac = 0x00FFEEDDCCBB;
        cam.dhcp = true;
        isystem_ = Pellix::OpenSystem();
        // The queries name the camera by its ID, so a discovery has to run before them.
        isystem_->UpdateDevices(100);
        auto* system = dynamic_cast<Pellix::System*>(isystem_);
        // The lock covers only the reading of the list. The pointer is kept after it is released,
        // which holds as long as no test makes the system drop or reopen its interfaces.
        std::lock_guard<std::mutex> lock(system->InnerMutex());
        iface_ = system->Interfaces().at(0)->GetTLInterface();
    }
    // TearDown runs before the members are destroyed, so fake_ is still there to answer the
    // closing calls.
    void TearDown() override { Pellix::CloseSystem(isystem_); }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* isystem_ = nullptr;
    Pellix::TLInterface* iface_ = nullptr;
};

TEST_F(InfoQueries, NullArgumentsAreRefusedBeforeAnyCall) {
    const std::string prefix = "InvalidArgumentException|InvalidArgumentException: ";
    const std::string suffix = " (System, `anonymous-namespace'::GetInfo)";
    // Drops the calls SetUp made, so the empty list at the end speaks for the three refusals
    // alone.
    fake_.ClearCalls();
    // Both pointers are null here, and the text shows that the interface is checked before the
    // device ID.
    EXPECT_EQ(Outcome([] { Pellix::GetInfo<uint32_t>(nullptr, nullptr, DEVICE_INFO_GEV_IP_ADDRESS); }),
              prefix + "Interface is null" + suffix);
    EXPECT_EQ(Outcome([&] { Pellix::GetInfo<bool>(iface_, nullptr, DEVICE_INFO_GEV_CONFIG_DHCP); }),
              prefix + "pDevId is null" + suffix);
    EXPECT_EQ(Outcome([] { Pellix::GetInfo<uint64_t>(nullptr, INTERFACE_INFO_GEV_MAC_ADDRESS); }),
              prefix + "Interface is null" + suffix);
    EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(InfoQueries, AnswersAreTakenBitForBit) {
    EXPECT_EQ(Pellix::GetInfo<uint32_t>(iface_, "cam1", DEVICE_INFO_GEV_IP_ADDRESS), 0xC0A80017u);
    // A one-byte flag into four bytes: the low byte, the others stay 0.
    EXPECT_EQ(Pellix::GetInfo<uint32_t>(iface_, "cam1", DEVICE_INFO_GEV_CONFIG_DHCP), 1u);
    // SetUp leaves this flag unset, so the answer is a plain 0 in all four bytes.
    EXPECT_EQ(Pellix::GetInfo<uint32_t>(iface_, "cam1", DEVICE_INFO_GEV_CONFIG_LLA), 0u);
    EXPECT_TRUE(Pellix::GetInfo<bool>(iface_, "cam1", DEVICE_INFO_GEV_CONFIG_DHCP));
    // A signed 64-bit MAC answer as unsigned: the same bits.
    EXPECT_EQ(Pellix::GetInfo<uint64_t>(iface_, "cam1", DEVICE_INFO_GEV_MAC_ADDRESS), 0x00FFEEDDCCBBu);
    // The top bit of the 32-bit address is set: widened with its sign it would become
    // 0xFFFFFFFFC0A80001.
    EXPECT_EQ(Pellix::GetInfo<uint64_t>(iface_, INTERFACE_INFO_GEV_SUBNET_IP_ADDRESS), 0xC0A80001u);
    EXPECT_EQ(Pellix::GetInfo<uint64_t>(iface_, INTERFACE_INFO_GEV_MAC_ADDRESS), 0x02AB0C0D0E0Fu);
}

TEST_F(InfoQueries, RefusalsAreTranslated) {
    // The part shared by the device queries. It ends where the producer's own text begins, which
    // is why the cases compare only the start.
    const std::string device =
        "Unable to get device information (System, `anonymous-namespace'::GetInfo; "
        "GenTL::IFGetDeviceInfo); ";
    struct Case {
        const char* name;
        std::function<void()> query;
        std::string prefix;
    };
    // The GenTL error picks the exception type: a short buffer and an unknown ID become
    // InvalidArgumentException, an unanswered command becomes OutOfRangeException. The last case
    // goes through the interface overload, so its text names IFGetInfo.
    const Case cases[] = {
        {"a four-byte answer into one byte", [&] { Pellix::GetInfo<bool>(iface_, "cam1", DEVICE_INFO_GEV_IP_ADDRESS); },
         "InvalidArgumentException|InvalidArgumentException (GC_ERR_BUFFER_TOO_SMALL): " + device},
        {"a device the interface no longer lists",
         [&] { Pellix::GetInfo<uint32_t>(iface_, "cam9", DEVICE_INFO_GEV_IP_ADDRESS); },
         "InvalidArgumentException|InvalidArgumentException (GC_ERR_INVALID_ID): " + device},
        {"a command not answered", [&] { Pellix::GetInfo<uint64_t>(iface_, "cam1", 1010); },
         "OutOfRangeException|OutOfRangeException (GC_ERR_INVALID_INDEX): " + device},
        {"an interface command not answered", [&] { Pellix::GetInfo<uint64_t>(iface_, 1099); },
         "OutOfRangeException|OutOfRangeException (GC_ERR_INVALID_INDEX): Unable to get interface information (System, "
         "`anonymous-namespace'::GetInfo; GenTL::IFGetInfo); "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = Outcome(c.query);
        EXPECT_TRUE(StartsWith(outcome, c.prefix)) << outcome;
        EXPECT_NE(outcome.find("Error Stack:"), std::string::npos) << outcome;
    }
}

}  // namespace
