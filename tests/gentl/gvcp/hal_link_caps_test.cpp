// Link capabilities: GVRSP from the camera's capability registers, RDMA through
// the Network Direct provider seam, the packet filter driver through its control
// device.
#include <gtest/gtest.h>

#include <cstring>

#include "gentl/gvcp/lwf_controls.h"
#include "platform/control_device.h"
#include "platform/network_direct.h"
#include "platform/tcp_rdma_provider.h"
#include "transaction_fixture.h"

namespace GenTL {
namespace {

namespace plat = tavric::platform;
using tavric::testing::Bytes;
using tavric::testing::PeerCommand;
using tavric::testing::PeerReply;
using P = tavric::testing::ScriptedGvcpPeer;

// Gives these tests a suite of their own. hal_, peer_, device_, adapter_ and log_ come from the
// base class.
class LinkCaps : public tavric::testing::LoopbackTest {};

// Reads the register address from bytes 8 to 11 of the command, highest byte first: 00 00 09 2C
// gives 0x092C.
uint32_t AddressOf(const Bytes& c) { return uint32_t(c[8] << 24 | c[9] << 16 | c[10] << 8 | c[11]); }

TEST_F(LinkCaps, GvrspNeedsBothCapabilityBits) {
    // Only bit 0x04000000 of the first register and bit 0x80 of the second count. 0x0000007F and
    // 0xFBFFFFFF set the bits around them and still give false. reads is the number of registers
    // asked for, which falls to 1 when the first bit already rules the feature out.
    const struct {
        uint32_t gvsp, channel;
        bool available;
        size_t reads;
    } cases[] = {
        {0x04000000, 0x00000080, true, 2},  {0xFFFFFFFF, 0x00000080, true, 2},  {0x04000000, 0x80000000, false, 2},
        {0x04000000, 0x0000007F, false, 2}, {0xFBFFFFFF, 0x00000080, false, 1},  // the stream channel is not asked
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.gvsp << " " << c.channel);
        StartDevice(
            [&](const PeerCommand& cmd, int) -> std::vector<PeerReply> {
                const uint32_t v = AddressOf(cmd.bytes) == 0x092C   ? c.gvsp
                                   : AddressOf(cmd.bytes) == 0x0D20 ? c.channel
                                                                    : 0;
                // The reply carries the request ID of the command, which ties it to the read that
                // is waiting.
                return {{P::Ack(0, 0x0081, P::RequestId(cmd.bytes), P::Words({v}))}};
            },
            250);
        EXPECT_EQ(hal_->IsGvrspAvailableOnDevice(device_.get()), c.available);
        const auto sent = peer_->Commands();
        // Stops the test here if the count is wrong, since the lines below index into sent.
        ASSERT_EQ(sent.size(), c.reads);
        EXPECT_EQ(AddressOf(sent[0].bytes), 0x092Cu);
        if (c.reads == 2) {
            EXPECT_EQ(AddressOf(sent[1].bytes), 0x0D20u);
        }
    }
}

TEST_F(LinkCaps, GvrspIsFalseWhenTheCapabilityCannotBeRead) {
    // An empty list of replies keeps the peer silent, so every attempt runs into its time-out.
    StartDevice([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; }, 5);
    EXPECT_FALSE(hal_->IsGvrspAvailableOnDevice(device_.get()));
    // The last attempt, unanswered, may still be on its way to the peer.
    ASSERT_TRUE(peer_->WaitForCommands(4, std::chrono::seconds(2)));
    EXPECT_EQ(peer_->Commands().size(), 4u);  // the full retry cycle
    // 2348 is register 0x092C in decimal, the first of the two reads. Its failure alone settles
    // the answer.
    EXPECT_TRUE(log_->Contains(hal_log::Level::kError,
                               "GenTL::HALGvsp::IsGvrspAvailableOnDevice ReadReg 2348 with err: -1011"));
    EXPECT_FALSE(hal_->IsGvrspAvailableOnDevice(nullptr));
}

// A provider that records what it was asked and answers as told.
class TestProvider : public plat::NetworkDirectProvider {
public:
    // Public, so that a test can change the answers between calls and read the counts afterwards.
    plat::NdStatus startup = plat::kNdSuccess, open = plat::kNdSuccess;
    int startups = 0, cleanups = 0;
    plat::NdInterfaceId askedId;
    plat::Ipv4Endpoint askedLocal;
    plat::NdStatus Startup() override {
        ++startups;
        return startup;
    }
    plat::NdStatus Cleanup() override {
        ++cleanups;
        return plat::kNdSuccess;
    }
    plat::NdStatus OpenAdapter(const plat::NdInterfaceId& iid, const plat::Ipv4Endpoint& local,
                               std::unique_ptr<plat::NdAdapter>* adapter) override {
        // Recorded before the status is looked at, so that the request can be checked even when
        // the open is told to fail.
        askedId = iid;
        askedLocal = local;
        if (plat::NdFailed(open)) return open;
        // Any adapter will do: the stand-in's, listing the address asked for.
        plat::TcpRdmaAdapter listed;
        // The listed adapter takes on whatever address was asked for, so the open does not depend
        // on the address the fixture uses.
        listed.addressNbo = local.addressNbo;
        plat::TcpRdmaProvider opener({listed});
        opener.Startup();
        return opener.OpenAdapter(iid, local, adapter);
    }
};

TEST_F(LinkCaps, RdmaFollowsTheProvider) {
    StartAdapter([](const PeerCommand&, int) -> std::vector<PeerReply> { return {}; });
    // No provider on this machine.
    EXPECT_FALSE(hal_->IsRdmaEnabledOnInterface(adapter_.get()));
    EXPECT_TRUE(log_->Contains(hal_log::Level::kVerbose,
                               "HALGvspRDMA::IsRdmaEnabledOnInterface():  Failed to open adapter. Err: "
                               "ND_INVALID_ADDRESS: -1015"));
    EXPECT_TRUE(log_->Contains(hal_log::Level::kVerbose,
                               "GenTL::HALGvspRDMA::IsRdmaEnabledOnInterface() Confirm the NIC supports RDMA."));

    // The test keeps its own shared pointer to change the answers and read the counts after the
    // provider has been handed over.
    auto provider = std::make_shared<TestProvider>();
    plat::SetNetworkDirectProvider(provider);
    EXPECT_TRUE(hal_->IsRdmaEnabledOnInterface(adapter_.get()));
    EXPECT_EQ(provider->askedId, plat::kNdAdapterInterfaceId);
    EXPECT_EQ(provider->askedLocal, adapter_->socket->Local());
    EXPECT_FALSE(hal_->IsRdmaEnabledOnInterface(nullptr));
    // Every successful start-up must be matched by a clean-up, and the call with a null adapter
    // must not upset the balance.
    EXPECT_EQ(provider->startups, provider->cleanups);

    // The provider counts the start-up before it returns this failure, which is why the two counts
    // differ by one below.
    provider->startup = static_cast<plat::NdStatus>(0xC0000017u);
    EXPECT_FALSE(hal_->IsRdmaEnabledOnInterface(adapter_.get()));
    EXPECT_TRUE(log_->Contains(hal_log::Level::kVerbose,
                               "HALGvspRDMA::IsRdmaEnabledOnInterface(): NdStartup Failed. Err: ND_NO_MEMORY: -1001"));
    EXPECT_EQ(provider->startups, provider->cleanups + 1);  // a failed start-up is not cleaned up
    // The provider is set for the whole process, so it is taken out again before other tests run.
    plat::SetNetworkDirectProvider(nullptr);
    EXPECT_EQ(StoredCode(), 0);  // nothing recorded for the thread
}

// A control device that answers the active-interface query for one adapter.
class QueryOnlyDriver : public plat::ControlDeviceBackend {
public:
    explicit QueryOnlyDriver(uint64_t activeKey) : key_(activeKey) {}
    // Counts only opens under the expected device name, because other names are turned away first.
    int opened = 0;
    std::unique_ptr<plat::ControlDevice> Open(const std::string& name, uint32_t* error) override {
        if (name != kLwfControlDeviceName) {
            *error = plat::kSysFileNotFound;
            return nullptr;
        }
        ++opened;
        // The device keeps its own copy of the key and so does not refer back to the driver that
        // opened it.
        class Device : public plat::ControlDevice {
        public:
            explicit Device(uint64_t key) : key_(key) {}
            uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void*, size_t,
                               size_t* returned) override {
                *returned = 0;
                uint64_t asked = 0;
                // The query must pass exactly the eight bytes of a key. Any other code or length
                // is refused before the input is read.
                if (code != kIoctlQueryActiveInterface || inLength != sizeof asked) return plat::kSysInvalidParameter;
                std::memcpy(&asked, in, sizeof asked);
                // Another adapter's key gets an error status, which the layer reports as not
                // active.
                return asked == key_ ? plat::kSysOk : plat::kSysNotSupported;
            }

        private:
            uint64_t key_;
        };
        return std::make_unique<Device>(key_);
    }

private:
    uint64_t key_;
};

TEST_F(LinkCaps, FilterDriverIsAskedForTheAdapterKey) {
    EXPECT_FALSE(hal_->IsLwfActiveOnInterface(0x0A1B2C3D4E5Full));  // no driver here
    auto driver = std::make_shared<QueryOnlyDriver>(0x0A1B2C3D4E5Full);
    // The previous backend is kept so that the last line can put it back for later tests.
    auto before = plat::SetControlDeviceBackend(driver);
    EXPECT_TRUE(hal_->IsLwfActiveOnInterface(0x0A1B2C3D4E5Full));
    EXPECT_FALSE(hal_->IsLwfActiveOnInterface(0x0A1B2C3D4E60ull));
    // Each query with a non-zero key opens the device anew, so the two calls above make two opens,
    // even though one of them was answered with an error.
    EXPECT_EQ(driver->opened, 2);
    EXPECT_FALSE(hal_->IsLwfActiveOnInterface(0));
    EXPECT_EQ(driver->opened, 2);  // key 0 does not open the device
    plat::SetControlDeviceBackend(before);
}

}  // namespace
}  // namespace GenTL
