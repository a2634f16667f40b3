// Unicast discovery targets over the scripted producer, routed in a private network
// namespace with only lo: which interface a target goes to and in which byte order,
// what fails before any producer call, refusals, and the listing.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/Pellix.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>

#include "netns/netns_pair.h"
#include "sdk/system/System.h"
#include "tests/sdk/support/fake_producer.h"
#include "tests/support/scoped_work_dir.h"
#include "tests/sdk/support/outcome.h"

namespace {

using tavric::testing::Outcome;
using namespace GenTL;
using tavric::testing::FakeProducer;

// Drives the Pellix system through a fixture that registers two scripted interfaces, eth1 and then
// lo, and compares its results with what the fake producer recorded. Each test calls Open itself
// rather than leaving it to SetUp, so that it can first change the interface list or an
// interface's description. The route comes from the kernel of the private namespace, while the
// interfaces and their addresses come from the fake, and several cases rest on the two
// disagreeing. Addresses are host-order numbers here and pass through htonl when a test calls a
// wrapper directly.
constexpr uint32_t kLoopback = 0x7F000001;

class UnicastTargets : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        fake_.AddInterface("eth1", 0x02AB0C0D0E10, 0x0A000001, 0xFF000000);
        fake_.AddInterface("lo", 0x000000000000, kLoopback, 0xFF000000);
    }
    void Open() {
        isystem_ = Pellix::OpenSystem();
        system_ = dynamic_cast<Pellix::System*>(isystem_);
        isystem_->GetInterfaces();  // the producer's list as last reported
        // Opening and listing call the producer themselves, so the record is emptied here; a later
        // check for no calls then covers only the operation under test.
        fake_.ClearCalls();
    }
    void TearDown() override {
        // Also runs after a skipped SetUp or a failed Open, when the pointer may still be null.
        if (isystem_) Pellix::CloseSystem(isystem_);
    }
    // Reaches one interface directly, bypassing the system's route lookup. The lock covers only
    // the lookup, not the use of the returned pointer, and an index past the list throws from
    // at().
    Pellix::TLInterface* Wrapper(size_t index) {
        std::lock_guard<std::mutex> lock(system_->InnerMutex());
        return system_->Interfaces().at(index)->GetTLInterface();
    }

    tavric::testing::ScopedWorkDir dir_;
    FakeProducer fake_;
    Pellix::ISystem* isystem_ = nullptr;
    Pellix::System* system_ = nullptr;
};

TEST_F(UnicastTargets, ATargetGoesToTheRoutedInterfaceInNetworkOrder) {
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.5"), 0);
    const auto adds = fake_.UnicastAdds();
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].first, "lo");
    unsigned char bytes[4];
    // Copying the bytes out checks the order in memory, so the expectation is the same on a
    // little-endian or big-endian host.
    std::memcpy(bytes, &adds[0].second, 4);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 4), (std::vector<int>{0x7F, 0x00, 0x00, 0x05}));
    EXPECT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.5"), 0);  // twice: listed once
    EXPECT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.6"), 0);
    // The listing comes back in host order, unlike the value handed to the producer.
    EXPECT_EQ(isystem_->GetUnicastDiscoveryDevices(), (std::vector<uint32_t>{0x7F000005, 0x7F000006}));
    isystem_->RemoveUnicastDiscoveryDevice("127.0.0.5");
    isystem_->RemoveUnicastDiscoveryDevice("127.0.0.9");  // never added: no error
    EXPECT_EQ(isystem_->GetUnicastDiscoveryDevices(), (std::vector<uint32_t>{0x7F000006}));
}

TEST_F(UnicastTargets, ARouteThatFailsStopsBeforeTheProducer) {
    ASSERT_NO_FATAL_FAILURE(Open());
    const std::string route = " (System, `anonymous-namespace'::GetBestRouteInterface)";
    const std::string invalid =
        "InvalidArgumentException|InvalidArgumentException: Invalid IP address specified." + route;
    // The whole message is compared, including the suffix naming the route lookup as the place
    // that threw.
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("0.0.0.0"); }), invalid);
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("255.255.255.255"); }), invalid);
    EXPECT_EQ(Outcome([&] { isystem_->RemoveUnicastDiscoveryDevice("0.0.0.0"); }), invalid);
    for (const char* text : {"x", "1.2.3"}) {
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with this prefix; whatever follows is not checked.
        EXPECT_EQ(Outcome([&] {
                      isystem_->AddUnicastDiscoveryDevice(text);
                  }).rfind("InvalidArgumentException|InvalidArgumentException: Unable to parse remote IP address.", 0),
                  0u)
            << text;
    }
    EXPECT_EQ(Outcome([&] {
                  isystem_->AddUnicastDiscoveryDevice(nullptr);
              }).rfind("InvalidArgumentException|InvalidArgumentException: Unable to parse remote IP address.", 0),
              0u);
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("10.1.2.3"); }),
              "RuntimeException|RuntimeException: Unable to determine appropriate interface" + route);
    EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(UnicastTargets, RefusalsNameTheOperationAndTheCode) {
    ASSERT_NO_FATAL_FAILURE(Open());
    // -1006 is GC_ERR_INVALID_HANDLE. The message carries the code but not the producer's own
    // text, "refused".
    const std::string tail = "() failed. Error: [-1006]. (System, Pellix::System::";
    fake_.Fail("IFAddUnicastDiscoveryDevice", GC_ERR_INVALID_HANDLE, "refused");
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("127.0.0.5"); }),
              "RuntimeException|RuntimeException: GenTL::System::AddUnicastDiscoveryDevice" + tail +
                  "AddUnicastDiscoveryDevice)");
    fake_.Fail("IFRemoveUnicastDiscoveryDevice", GC_ERR_INVALID_HANDLE, "refused");
    EXPECT_EQ(Outcome([&] { isystem_->RemoveUnicastDiscoveryDevice("127.0.0.5"); }),
              "RuntimeException|RuntimeException: GenTL::System::RemoveUnicastDiscoveryDevice" + tail +
                  "RemoveUnicastDiscoveryDevice)");
    fake_.Fail("IFGetUnicastDiscoveryDevices", GC_ERR_INVALID_HANDLE, "refused");
    EXPECT_EQ(Outcome([&] { isystem_->GetUnicastDiscoveryDevices(); }),
              "RuntimeException|RuntimeException: GenTL::System::GetUnicastDiscoveryDevices" + tail +
                  "GetUnicastDiscoveryDevices)");
}

// Removing all empties every interface, whatever one of them answers.
TEST_F(UnicastTargets, RemovingAllAsksEveryInterface) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_EQ(Wrapper(0)->IFAddUnicastDiscoveryDevice(htonl(0x0A000002)), GC_ERR_SUCCESS);
    ASSERT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.5"), 0);
    fake_.Fail("IFRemoveUnicastDiscoveryDevice", GC_ERR_INVALID_HANDLE, "refused");  // eth1's
    EXPECT_EQ(Outcome([&] { isystem_->RemoveUnicastDiscoveryDevice(nullptr); }), "ok");
    EXPECT_EQ(isystem_->GetUnicastDiscoveryDevices(), (std::vector<uint32_t>{0x0A000002}));
}

TEST_F(UnicastTargets, EachInterfaceListsAtMost256) {
    ASSERT_NO_FATAL_FAILURE(Open());
    for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(Wrapper(1)->IFAddUnicastDiscoveryDevice(htonl(0x7F010000 + i)), 0);
    ASSERT_EQ(Wrapper(0)->IFAddUnicastDiscoveryDevice(htonl(0x0A000009)), 0);
    ASSERT_EQ(Wrapper(0)->IFAddUnicastDiscoveryDevice(htonl(0x0A000008)), 0);
    const auto targets = isystem_->GetUnicastDiscoveryDevices();
    // 2 from eth1 plus 256 of lo's 300. lo's entries fill indexes 2 to 257, so the last is
    // 0x7F010000 + 255 = 0x7F0100FF.
    ASSERT_EQ(targets.size(), 258u);
    // 9 was added before 8 and stays ahead of it, which shows that the list is not sorted.
    EXPECT_EQ(targets[0], 0x0A000009u);  // eth1's first, in the producer's order
    EXPECT_EQ(targets[1], 0x0A000008u);
    EXPECT_EQ(targets[2], 0x7F010000u);
    EXPECT_EQ(targets[257], 0x7F0100FFu);
}

// A route through an address that is none of the interfaces', or no interfaces:
// nothing happens.
TEST_F(UnicastTargets, NoInterfaceOfTheRouteNothingHappens) {
    fake_.SetInterfaces({"eth1"});
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.5"), 0);
    EXPECT_EQ(Outcome([&] { isystem_->RemoveUnicastDiscoveryDevice("127.0.0.5"); }), "ok");
    EXPECT_TRUE(fake_.UnicastAdds().empty());
    fake_.SetInterfaces({});
    // The system works from the list it last fetched, so the now empty list has to be fetched
    // before it counts.
    isystem_->GetInterfaces();
    fake_.ClearCalls();
    EXPECT_EQ(isystem_->AddUnicastDiscoveryDevice("127.0.0.5"), 0);
    EXPECT_TRUE(isystem_->GetUnicastDiscoveryDevices().empty());
    EXPECT_TRUE(fake_.Calls().empty());
}

TEST_F(UnicastTargets, AnInterfaceWithoutMapOrAddressEndsTheWalk) {
    // eth1 comes before lo in the walk, so its missing node map throws before lo, the interface
    // that would match, is reached.
    fake_.InterfaceModule("eth1").url = "file:///no/such/SFNC_GenTLInterface.xml";
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("127.0.0.5"); }),
              "RuntimeException|RuntimeException: TL Interface nodemap is null. (System, "
              "Pellix::System::AddUnicastDiscoveryDevice)");
    EXPECT_EQ(Outcome([&] { isystem_->RemoveUnicastDiscoveryDevice("127.0.0.5"); }),
              "RuntimeException|RuntimeException: TL Interface nodemap is null. (System, "
              "Pellix::System::RemoveUnicastDiscoveryDevice)");
    Pellix::CloseSystem(isystem_);
    // Keeps TearDown from closing the same system a second time if the test stops before Open sets
    // a new one.
    isystem_ = nullptr;

    auto& xml = fake_.InterfaceModule("eth1").xml;
    fake_.InterfaceModule("eth1").url.clear();
    const std::string name = "Name=\"GevInterfaceSubnetIPAddress\"";
    // The node is renamed on eth1 only, so its map loads but has no subnet address to compare. If
    // the name were not in the XML, find would return npos and replace would throw.
    xml.replace(xml.find(name), name.size(), "Name=\"Other\"");
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(Outcome([&] { isystem_->AddUnicastDiscoveryDevice("127.0.0.5"); }),
              "LogicalErrorException|NULL pointer dereferenced");
    // Neither failure let the walk go on to lo, so no target reached the producer.
    EXPECT_TRUE(fake_.UnicastAdds().empty());
}

}  // namespace
