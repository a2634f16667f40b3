// Discovery, the vendor extension, the unicast phase and device opening, in a
// namespace pair with the camera emulator, Debian's fake camera, or a scripted peer.
// Every broadcast stays inside the pair: the HALGev's adapter list holds only the
// host end of the veth pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <chrono>
#include <thread>
#include <cstdlib>

#include "camemu/emulator.h"
#include "gentl/api/error_cache.h"
#include "gentl/gvcp/driver_comm_socket.h"
#include "gentl/gvcp/gvcp_codes.h"
#include "gentl/gvcp/gvcp_packet.h"
#include "gentl/gvcp/hal_gev.h"
#include "fake_lwf_driver.h"
#include "log_capture.h"
#include "scripted_gvcp_peer.h"
#include "netns/netns_pair.h"
#include "tests/support/camera_in_pair.h"

// POSIX leaves the declaration of environ to the program. The fake camera's posix_spawn call
// passes it on, so the child runs with this process's environment.
extern char** environ;

namespace GenTL {
namespace {

using tavric::platform::HostAdapter;
using tavric::testing::NetnsPair;
using tavric::testing::PeerReply;
using tavric::testing::ScriptedGvcpPeer;
using Clock = std::chrono::steady_clock;

// Gives the stored error's message as plain text, so tests can compare or search it. An error of
// size 0 gives an empty string, which is also what a test sees when nothing has been stored.
std::string Stored() {
    Error e{Error::EmptyTag{}};
    ErrorCache::GetInstance()->PeekError(e);
    return e.GetSize() ? e.GetMessage() : "";
}

// The test's network: a namespace pair, a HALGev that sees only the host end of the
// veth, and that interface opened.
class DiscoveryTest : public ::testing::Test {
protected:
    // A failure to build the namespace pair skips the test instead of failing it. GoogleTest still
    // runs TearDown after a skip, so at that point hal and adapter are null.
    void SetUp() override {
        ErrorCache::Destroy();
        std::string why;
        pair = NetnsPair::Create(&why);
        if (!pair) GTEST_SKIP() << why;
        const std::string veth = pair->HostInterface();
        // The lambda takes the interface name by value because the HALGev keeps the function after
        // SetUp has returned and its locals are gone.
        hal = std::make_unique<HALGev>([veth](std::vector<HostAdapter>* out) -> uint32_t {
            std::vector<HostAdapter> all;
            // A failed listing goes back to the HALGev as its own error code, with the output list
            // untouched.
            if (uint32_t e = tavric::platform::ListHostAdapters(&all)) return e;
            out->clear();
            // Only the entry with the veth's name passes. Without this filter the HALGev would see
            // the machine's other adapters, and the check for exactly one interface ID below would
            // fail.
            for (auto& a : all)
                if (a.name == veth) out->push_back(a);
            return 0;
        });
        std::vector<std::string> ids;
        ASSERT_EQ(hal->GetInterfaces(ids), 0);
        ASSERT_EQ(ids.size(), 1u) << "only the veth address";
        ASSERT_EQ(hal->OpenInterface(ids[0], &adapter), 0) << Stored();
    }
    // The null check covers a skipped or half-finished SetUp: adapter is set only by a successful
    // OpenInterface, so hal exists whenever adapter does. The error cache is emptied last, which
    // also removes what closing the interface may have stored.
    void TearDown() override {
        if (adapter) hal->CloseInterface(adapter);
        ErrorCache::Destroy();
    }
    // Discovers until at least n devices answered or the deadline passed (a peer that
    // has just been started may miss the first broadcast).
    DiscoveredDevices Discover(size_t n, uint64_t timeoutMs = 150) {
        // The caller gets the list of the last round, which can hold fewer than n devices after
        // the deadline and more than n if others answered. Tests therefore check the size
        // themselves before they index the list.
        DiscoveredDevices found;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            // GetDevices appends to the list it is given, so without clearing it a camera that
            // answered in two rounds would be counted twice and could satisfy n on its own.
            found.clear();
            EXPECT_EQ(hal->GetDevices(adapter, found, timeoutMs), 0);
            if (found.size() >= n) break;
        }
        return found;
    }
    // Members are destroyed in reverse order of declaration, so the HALGev and its sockets go
    // before the namespace pair they were opened in. Keep pair declared first.
    std::unique_ptr<NetnsPair> pair;
    std::unique_ptr<HALGev> hal;
    AdapterHandle* adapter = nullptr;
};

// The emulator on the address its settings name (the pair's camera address, or
// another address of the camera namespace).
std::unique_ptr<tavric::camemu::Emulator> StartEmulator(const NetnsPair& pair, tavric::camemu::EmulatorConfig cfg) {
    std::string err;
    // A failed start is recorded here with its reason and returns null. EXPECT does not end the
    // calling test, so each caller follows with its own ASSERT_TRUE on the result.
    auto cam = tavric::testing::StartCameraInNamespace(pair, cfg, &err);
    EXPECT_TRUE(cam) << err;
    return cam;
}

// Checks the way from the camera's settings through the acknowledge into the interface's records,
// then opens the device by its serial number. The getters called with the adapter and an ID read
// the discovery record, while those called with the device handle ask the opened device.
TEST_F(DiscoveryTest, BroadcastFindsTheEmulatorWithItsFields) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = pair->CameraAddress();
    cfg.serial = "EMU0042";
    cfg.user_name = "bench left";
    // The getters return a MAC address as one number with the first byte highest, so these six
    // bytes are expected back as 0x02544156002A.
    cfg.mac = {0x02, 0x54, 0x41, 0x56, 0x00, 0x2A};
    auto cam = StartEmulator(*pair, cfg);
    ASSERT_TRUE(cam);

    auto found = Discover(1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "EMU0042");
    EXPECT_EQ(ntohl(found[0].first), 0xA9FE0A02u);  // network order as in the acknowledge

    uint64_t mac = 0, ip = 0, mask = 0;
    std::string vendor, model, version, serial, user;
    bool dhcp = true, lla = false, persistent = true;
    EXPECT_EQ(hal->GetDevMACAddress(adapter, "EMU0042", mac), 0);
    EXPECT_EQ(hal->GetDevIPAddress(adapter, "EMU0042", ip), 0);
    EXPECT_EQ(hal->GetDevSubnetMask(adapter, "EMU0042", mask), 0);
    EXPECT_EQ(hal->GetVendorName(adapter, "EMU0042", vendor), 0);
    EXPECT_EQ(hal->GetModelName(adapter, "EMU0042", model), 0);
    EXPECT_EQ(hal->GetDeviceVersion(adapter, "EMU0042", version), 0);
    EXPECT_EQ(hal->GetSerialNumber(adapter, "EMU0042", serial), 0);
    EXPECT_EQ(hal->GetUserDefinedName(adapter, "EMU0042", user), 0);
    EXPECT_EQ(hal->GetDevIpConfigDHCP(adapter, "EMU0042", dhcp), 0);
    EXPECT_EQ(hal->GetDevIpConfigLLA(adapter, "EMU0042", lla), 0);
    EXPECT_EQ(hal->GetDevIpConfigPersistentIp(adapter, "EMU0042", persistent), 0);
    EXPECT_EQ(mac, 0x02544156002Au);
    EXPECT_EQ(ip, 0xA9FE0A02u);
    EXPECT_EQ(mask, 0xFFFF0000u);
    EXPECT_EQ(vendor, cfg.vendor);
    EXPECT_EQ(model, cfg.model);
    EXPECT_EQ(version, cfg.device_version);
    EXPECT_EQ(serial, "EMU0042");
    EXPECT_EQ(user, "bench left");
    // The three flags are compared with the camera's own register instead of fixed values: bit
    // value 1 is the persistent address, 2 is DHCP and 4 is the link-local address. A register
    // value of 6, for example, means DHCP and link-local on, persistent off.
    const uint32_t ipConfig = cam->ReadRegister(0x0014);  // current IP configuration
    EXPECT_EQ(persistent, (ipConfig & 1) != 0);
    EXPECT_EQ(dhcp, (ipConfig & 2) != 0);
    EXPECT_EQ(lla, (ipConfig & 4) != 0);

    // Opening uses the plain socket here: the packet filter driver is absent. That is
    // no failure: the open leaves the thread's stored error as it found it.
    ErrorCache::GetInstance()->SetError(Error(GC_ERR_IO, "before the open"));
    DeviceHandle* device = nullptr;
    ASSERT_EQ(hal->OpenDevice(adapter, "EMU0042", &device), 0);
    EXPECT_EQ(Stored(), "before the open");
    // The cast gives null for a socket of another class, which shows that the open fell back from
    // the driver's channel.
    EXPECT_EQ(dynamic_cast<DriverCommSocket*>(device->socket.get()), nullptr);
    uint16_t devPort = 0, hostPort = 0;
    EXPECT_EQ(hal->GetDevPort(device, devPort), 0);
    EXPECT_EQ(hal->GetDevPort(adapter, hostPort), 0);
    EXPECT_EQ(devPort, 3956);
    EXPECT_EQ(hostPort, 3956);
    uint64_t devMac = 0, hostMac = 0;
    EXPECT_EQ(hal->GetDevMACAddress(device, devMac), 0);
    EXPECT_EQ(devMac, 0x02544156002Au);
    EXPECT_EQ(hal->GetMACAddress(device, hostMac), 0);
    EXPECT_NE(hostMac, 0u);
    EXPECT_EQ(hal->CloseDevice(device), 0);
    cam->Stop();
}

// Runs discovery against a GigE Vision camera that does not share the emulator's code. The program
// is optional, so the test is skipped on a machine that lacks it.
TEST_F(DiscoveryTest, BroadcastFindsDebiansFakeCamera) {
    constexpr const char* kFake = "/usr/bin/arv-fake-gv-camera-0.8";
    if (access(kFake, X_OK) != 0) GTEST_SKIP() << "aravis-tools is not installed";
    pid_t pid = -1;
    // The process is spawned from inside the camera namespace because a child inherits the network
    // namespace of the thread that starts it. Spawned outside, it could not bind the camera's
    // address.
    pair->RunInCamera([&] {
        std::string address = pair->CameraAddress();
        // argv takes writable char pointers and must end with a null pointer. The address string
        // is a local of this lambda, which is long enough because the child gets its own copy of
        // the arguments.
        char* argv[] = {const_cast<char*>(kFake), const_cast<char*>("-i"),       address.data(),
                        const_cast<char*>("-s"),  const_cast<char*>("FAKE0007"), nullptr};
        // posix_spawn reports failure through its return value and then leaves pid unspecified, so
        // pid is put back to -1 for the check below.
        if (posix_spawn(&pid, kFake, nullptr, nullptr, argv, environ) != 0) pid = -1;
    });
    ASSERT_GT(pid, 0);
    auto found = Discover(1);
    // The child is stopped and reaped before the first assertion that could leave the test, so a
    // failed discovery leaves no process behind. The queries further down still work because they
    // read the stored records, not the camera.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "FAKE0007");
    uint64_t ip = 0, mask = 0, mac = 0;
    std::string serial, vendor, model;
    EXPECT_EQ(hal->GetDevIPAddress(adapter, "FAKE0007", ip), 0);
    EXPECT_EQ(hal->GetDevSubnetMask(adapter, "FAKE0007", mask), 0);
    EXPECT_EQ(hal->GetDevMACAddress(adapter, "FAKE0007", mac), 0);
    EXPECT_EQ(hal->GetSerialNumber(adapter, "FAKE0007", serial), 0);
    EXPECT_EQ(hal->GetVendorName(adapter, "FAKE0007", vendor), 0);
    EXPECT_EQ(hal->GetModelName(adapter, "FAKE0007", model), 0);
    EXPECT_EQ(ip, 0xA9FE0A02u);
    EXPECT_EQ(serial, "FAKE0007");
    EXPECT_FALSE(vendor.empty());
    EXPECT_FALSE(model.empty());
    // The fake camera leaves its MAC and mask registers at 0; they are read as sent.
    EXPECT_EQ(mac, 0u);
    EXPECT_EQ(mask, 0u);
}

// A camera on another subnet answers the broadcast by broadcast (it cannot reach
// the host otherwise); opening it from that answer is refused, opening it from a
// unicast answer works.
TEST_F(DiscoveryTest, OtherSubnetIsRefusedUnicastRecordOpens) {
    ASSERT_TRUE(pair->AddCameraAddress("10.1.0.2/16"));
    ASSERT_EQ(std::system(("ip route add 10.1.0.0/16 dev " + pair->HostInterface() + " >/dev/null 2>&1").c_str()), 0);
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = "10.1.0.2";
    cfg.netmask = "255.255.0.0";
    cfg.serial = "FAR0001";
    auto cam = StartEmulator(*pair, cfg);
    ASSERT_TRUE(cam);

    auto found = Discover(1);
    ASSERT_EQ(found.size(), 1u) << "the broadcast answer reached the interface socket";
    EXPECT_EQ(ntohl(found[0].first), 0x0A010002u);

    // The capture must exist before the open, as it is the open that writes the expected log line.
    tavric::testing::LogCapture log;
    DeviceHandle* device = nullptr;
    EXPECT_EQ(hal->OpenDevice(adapter, "FAR0001", &device), GC_ERR_INVALID_ADDRESS);
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(Stored().find("GenTL::HALGev::OpenDevice():"), std::string::npos);
    EXPECT_NE(Stored().find(": failed to open device ID=FAR0001 because device is on a different subnet"),
              std::string::npos)
        << Stored();
    EXPECT_TRUE(log.Contains(hal_log::Level::kError,
                             "GenTL::HALGev::OpenDevice cannot open device on different subnet. Host: 169.254.0.0 "
                             "Device: 10.1.0.0"));

    // The address is handed over in network order, hence htonl. It takes part from the next
    // GetDevices call on, after the broadcast phase.
    ASSERT_EQ(hal->AddUnicastDiscoveryDevice(adapter, htonl(0x0A010002)), 0);
    // The same camera is expected twice, once for each phase. The merging of repeated answers that
    // holds among broadcast answers does not join a broadcast record with a unicast one.
    found = Discover(2);
    ASSERT_EQ(found.size(), 2u);  // broadcast answer first, then the unicast one
    EXPECT_EQ(found[1].second, "FAR0001");
    // Two records now carry this ID, and the first of them was refused above. The open succeeds
    // only because the unicast record is taken into account as well.
    ASSERT_EQ(hal->OpenDevice(adapter, "FAR0001", &device), 0) << Stored();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->socket->Remote().HostAddress(), 0x0A010002u);
    hal->CloseDevice(device);
    cam->Stop();
}

// An extension names no device, so its place in the sequence decides whose it is. Here the value 4
// comes after CAM-B's acknowledge and belongs to CAM-B, although CAM-A is listed too.
TEST_F(DiscoveryTest, ExtensionAttachesToTheRecordAppendedLast) {
    // The peer binds the wildcard address because a Linux socket bound to one unicast address does
    // not receive broadcasts. The replies must go out in the order listed, since the test depends
    // on that order.
    ScriptedGvcpPeer peer(*pair, "0.0.0.0", [](const tavric::testing::PeerCommand& command, int) {
        const auto& cmd = command.bytes;
        const uint16_t id = ScriptedGvcpPeer::RequestId(cmd);
        return std::vector<PeerReply>{
            {ScriptedGvcpPeer::Extension(id, 9)},  // before any acknowledge: ignored
            {ScriptedGvcpPeer::DiscoveryAck(id, "CAM-A", 0xA9FE0A02, 0xFFFF0000)},
            {ScriptedGvcpPeer::DiscoveryAck(id, "CAM-B", 0xA9FE0A03, 0xFFFF0000)},
            {ScriptedGvcpPeer::Extension(id, 4)},
            {ScriptedGvcpPeer::Extension(id + 1, 7)},  // another request's: ignored
        };
    });
    ASSERT_TRUE(peer.Ok());
    auto found = Discover(2);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second, "CAM-A");
    EXPECT_EQ(found[1].second, "CAM-B");
    // The starting values differ from the expected ones, so a getter that returned 0 without
    // writing its output would be noticed: 99 must become 0, and 0 must become 4.
    uint64_t a = 99, b = 0;
    ASSERT_EQ(hal->GetDevGroupMemberCount(adapter, "CAM-A", a), 0);
    ASSERT_EQ(hal->GetDevGroupMemberCount(adapter, "CAM-B", b), 0);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 4u);
}

// A discovery acknowledge is 256 bytes, 8 of header and 248 of payload, so the 300-byte datagram
// is larger than a valid answer. Receiving it must not end the round, or AFTER would be lost.
TEST_F(DiscoveryTest, OversizedForeignDatagramIsSkippedNotTheEnd) {
    ScriptedGvcpPeer peer(*pair, "0.0.0.0", [](const tavric::testing::PeerCommand& command, int) {
        const auto& cmd = command.bytes;
        const uint16_t id = ScriptedGvcpPeer::RequestId(cmd);
        return std::vector<PeerReply>{
            {ScriptedGvcpPeer::DiscoveryAck(id, "BEFORE", 0xA9FE0A02, 0xFFFF0000)},
            {std::vector<uint8_t>(300, 0x77)},
            {ScriptedGvcpPeer::DiscoveryAck(id, "AFTER", 0xA9FE0A02, 0xFFFF0000)},
        };
    });
    ASSERT_TRUE(peer.Ok());
    auto found = Discover(2);
    // BEFORE and AFTER carry the same IP address and are still two entries, so the address is not
    // what tells devices apart.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].second, "AFTER");
}

// Broadcast answers are believed as unicast ones are: this request's id, success,
// the whole payload with its length field, from port 3956; one record per device.
TEST_F(DiscoveryTest, BogusBroadcastAnswersAreAbsentAndTheCameraIsListedOnce) {
    tavric::testing::LogCapture log;
    using S = ScriptedGvcpPeer;
    // The rejected answers come before the real one, so any of them that was believed would show
    // up as an extra device. Each of them breaks a different rule and is otherwise a proper
    // acknowledge.
    ScriptedGvcpPeer peer(*pair, "0.0.0.0", [](const tavric::testing::PeerCommand& command, int) {
        const auto& cmd = command.bytes;
        const uint16_t id = S::RequestId(cmd);
        auto errorStatus = S::DiscoveryAck(id, "ERRSTATUS", 0xA9FE0A04, 0xFFFF0000);
        // Bytes 0 and 1 of the header are the status. 0x8006 is not 0, so the answer is not a
        // success even though its payload is complete.
        errorStatus[0] = 0x80;
        errorStatus[1] = 0x06;
        auto shortLength = S::DiscoveryAck(id, "SHORTLEN", 0xA9FE0A05, 0xFFFF0000);
        // Bytes 4 and 5 are the length field. It now announces 100 bytes while the full payload
        // still follows, so the datagram has its usual size and only the field is wrong.
        shortLength[4] = 0;
        shortLength[5] = 100;
        auto cut = S::DiscoveryAck(id, "CUT", 0xA9FE0A06, 0xFFFF0000);
        // The opposite case: the length field still announces the full payload, but the datagram
        // ends after 200 bytes.
        cut.resize(200);
        // A bare 8-byte header whose length field says 0 agrees with itself, but it carries no
        // device data and must not become a record with empty fields.
        auto header = S::DiscoveryAck(id, "", 0, 0);
        header.resize(8);
        header[5] = 0;
        auto changed = S::DiscoveryAck(id, "REAL", 0xA9FE0A09, 0xFFFF0000);  // same MAC, other data
        std::vector<PeerReply> r = {
            {S::DiscoveryAck(uint16_t(id - 1), "PREVIOUS", 0xA9FE0A03, 0xFFFF0000)},
            {S::DiscoveryAck(uint16_t(id + 5), "OTHERID", 0xA9FE0A03, 0xFFFF0000)},
            {errorStatus},
            {shortLength},
            {cut},
            {header},
            {S::DiscoveryAck(id, "OTHERPORT", 0xA9FE0A07, 0xFFFF0000), std::chrono::milliseconds(0), true},
            {S::DiscoveryAck(id, "REAL", 0xA9FE0A02, 0xFFFF0000)},
            {S::DiscoveryAck(id, "REAL", 0xA9FE0A02, 0xFFFF0000)},
            {changed},
        };
        // A flood of answers to other requests.
        for (int i = 0; i < 300; ++i)
            r.push_back(
                {S::DiscoveryAck(uint16_t(id + 100 + i), "FLOOD" + std::to_string(i), 0xA9FE0B00 + i, 0xFFFF0000)});
        // The script sends 310 datagrams for each request: ten single cases and 300 flood answers.
        // The casts to uint16_t let the ids wrap as they do on the wire, so id 0 minus 1 becomes
        // 65535.
        return r;
    });
    ASSERT_TRUE(peer.Ok());
    auto found = Discover(1, 300);
    // REAL is sent three times for this request, twice alike and once with another address, and
    // must still give one entry.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "REAL");
    EXPECT_EQ(found[0].first, htonl(0xA9FE0A02));  // the first answer is kept
    uint64_t ip = 0;
    ASSERT_EQ(hal->GetDevIPAddress(adapter, "REAL", ip), 0);
    EXPECT_EQ(ip, 0xA9FE0A02u);
    EXPECT_TRUE(log.ContainsAll(hal_log::Level::kWarning,
                                {"GenTL::HALGev::GetDevices the device ", " answered again with other data from ",
                                 "; its first answer is kept"}));
}

TEST_F(DiscoveryTest, QuietNetworkAndZeroTimeOutReturnPromptly) {
    for (uint64_t timeoutMs : {uint64_t{0}, uint64_t{60}}) {
        // The list starts with an entry of the caller's own, which must survive: GetDevices adds
        // to the list and does not clear it.
        DiscoveredDevices found = {{1, "kept"}};
        const auto t0 = Clock::now();
        EXPECT_EQ(hal->GetDevices(adapter, found, timeoutMs), 0);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2)) << timeoutMs;
        EXPECT_EQ(found.size(), 1u);  // nothing appended
        std::string model;
        // Queries by ID look in the interface's records and not in the caller's list, so an entry
        // that exists only in the list is an unknown ID.
        EXPECT_EQ(hal->GetModelName(adapter, "kept", model), GC_ERR_INVALID_ID);  // records emptied
    }
}

// In the unicast phase only the DISCOVERY_ACK of this request from the asked
// device's GVCP port is taken.
TEST_F(DiscoveryTest, UnicastPhaseTakesOnlyTheRightAnswer) {
    ASSERT_TRUE(pair->AddCameraAddress("169.254.10.3/16"));
    // The peer binds only the added address, so the one thing that reaches it is the unicast
    // request. Four wrong answers precede the right one, and the receive loop has to go past each
    // of them within the same wait.
    ScriptedGvcpPeer peer(*pair, "169.254.10.3", [](const tavric::testing::PeerCommand& command, int) {
        const auto& cmd = command.bytes;
        const uint16_t id = ScriptedGvcpPeer::RequestId(cmd);
        auto cut = ScriptedGvcpPeer::DiscoveryAck(id, "SHORT", 0xA9FE0A03, 0xFFFF0000);
        cut.resize(100);
        return std::vector<PeerReply>{
            {ScriptedGvcpPeer::DiscoveryAck(id + 1, "WRONGID", 0xA9FE0A03, 0xFFFF0000)},
            {ScriptedGvcpPeer::DiscoveryAck(id, "WRONGCODE", 0xA9FE0A03, 0xFFFF0000, 0x0005)},
            {ScriptedGvcpPeer::DiscoveryAck(id, "OTHERPORT", 0xA9FE0A03, 0xFFFF0000), std::chrono::milliseconds(0),
             true},
            {cut},
            {ScriptedGvcpPeer::DiscoveryAck(id, "RIGHT", 0xA9FE0A03, 0xFFFF0000)},
        };
    });
    ASSERT_TRUE(peer.Ok());
    ASSERT_EQ(hal->AddUnicastDiscoveryDevice(adapter, htonl(0xA9FE0A03)), 0);
    DiscoveredDevices found;
    ASSERT_EQ(hal->GetDevices(adapter, found, 300), 0);  // the peer is bound to one address: no broadcast answer
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].second, "RIGHT");
}

// A silent unicast address does not fail the whole discovery. GetDevices still returns 0 with an
// empty list, and the log line is the only trace of the missing answer.
TEST_F(DiscoveryTest, UnicastAddressThatDoesNotAnswerIsLoggedAndSkipped) {
    ASSERT_EQ(hal->AddUnicastDiscoveryDevice(adapter, htonl(0xA9FE0A09)), 0);
    tavric::testing::LogCapture log;
    DiscoveredDevices found;
    EXPECT_EQ(hal->GetDevices(adapter, found, 50), 0);
    EXPECT_TRUE(found.empty());
    EXPECT_TRUE(
        log.Contains(hal_log::Level::kError,
                     "GenTL::HALGev::GetDevices(): Unicast discovery receive failed. Remote IP: [169.254.10.9]: "
                     "-1011"));
}

// With the packet filter driver present the device gets the driver's channel,
// set up with both MAC keys and both ends' addresses.
TEST_F(DiscoveryTest, WithTheDriverTheDeviceUsesItsChannel) {
    tavric::camemu::EmulatorConfig cfg;
    cfg.address = pair->CameraAddress();
    cfg.serial = "EMU0043";
    cfg.mac = {0x02, 0x54, 0x41, 0x56, 0x00, 0x2B};
    auto cam = StartEmulator(*pair, cfg);
    ASSERT_TRUE(cam);
    // Discovery runs before the driver is installed and so needs only plain sockets. The fake
    // driver has to be in place before OpenDevice, which is where the channel is chosen.
    ASSERT_EQ(Discover(1).size(), 1u);
    auto driver = tavric::testing::FakeLwfDriver::Install();
    // The device answers through the driver (the open reads its CCP register there
    // first): every READREG with 0.
    driver->SetResponder(
        [](const tavric::testing::FakeLwfDriver::Bytes& cmd) -> std::optional<tavric::testing::FakeLwfDriver::Bytes> {
            // Commands other than READREG get no answer at all, and neither does one whose header
            // cannot be decoded.
            GvcpCommandHeader h;
            if (!DecodeCommandHeader(cmd.data(), cmd.size(), &h) || h.command != kGvcpReadRegCmd) return std::nullopt;
            // The reply is a READREG acknowledge: status 0, code 0x0081, length 4, the request's
            // id and a register value of 0. The id goes high byte first, so 0x1234 is sent as
            // 0x12, 0x34. With another id the answer would not match its request.
            return tavric::testing::FakeLwfDriver::Bytes{
                0, 0, 0, 0x81, 0, 4, static_cast<uint8_t>(h.reqId >> 8), static_cast<uint8_t>(h.reqId), 0, 0, 0, 0};
        });
    DeviceHandle* device = nullptr;
    ASSERT_EQ(hal->OpenDevice(adapter, "EMU0043", &device), 0);
    EXPECT_NE(dynamic_cast<DriverCommSocket*>(device->socket.get()), nullptr);
    auto channel = driver->Channel();
    // Without a channel the comparisons below would read through an empty result, so the test ends
    // here.
    ASSERT_TRUE(channel);
    uint64_t hostMac = 0;
    ASSERT_EQ(hal->GetMACAddress(adapter, hostMac), 0);
    EXPECT_EQ(channel->hostMac, hostMac);
    EXPECT_EQ(channel->deviceMac, 0x02544156002Bu);
    EXPECT_EQ(channel->host, device->socket->Local());
    EXPECT_EQ(channel->device.ToString(), "169.254.10.2:3956");
    hal->CloseDevice(device);
    cam->Stop();
}

// Queries by ID read the records while a discovery on the same interface rewrites
// them; under ThreadSanitizer this shows the records are guarded.
TEST_F(DiscoveryTest, QueriesWhileDiscoveryRewritesTheRecords) {
    ScriptedGvcpPeer peer(*pair, "0.0.0.0", [](const tavric::testing::PeerCommand& command, int) {
        const auto& cmd = command.bytes;
        const uint16_t id = ScriptedGvcpPeer::RequestId(cmd);
        std::vector<PeerReply> r;
        // The five cameras share one address and differ by serial number, which gives the records
        // several entries to rewrite in each round.
        for (int i = 0; i < 5; ++i)
            r.push_back({ScriptedGvcpPeer::DiscoveryAck(id, "CAM" + std::to_string(i), 0xA9FE0A02, 0xFFFF0000)});
        return r;
    });
    ASSERT_TRUE(peer.Ok());
    std::atomic<bool> done{false};
    // The thread captures locals by reference, so it must be joined before the test returns. No
    // ASSERT may stand between here and the join: an early return would destroy a joinable
    // std::thread, which ends the process.
    std::thread discoverer([&] {
        for (int i = 0; i < 5; ++i) {
            DiscoveredDevices found;
            hal->GetDevices(adapter, found, 30);
        }
        // Set after the last round, so the queries overlap all five discoveries. The loop below
        // has no other way to end.
        done = true;
    });
    int answered = 0;
    while (!done) {
        std::string model;
        uint64_t ip = 0;
        // A miss is allowed here, because the query can fall into the moment when the records have
        // been emptied and CAM3 has not answered yet. The number of hits is therefore only
        // reported and not checked.
        if (hal->GetModelName(adapter, "CAM3", model) == 0) ++answered;
        hal->GetDevIPAddress(adapter, "CAM1", ip);
    }
    discoverer.join();
    SUCCEED() << answered << " answers during discovery";
}

// Needs no namespace or camera: the adapter list is empty and the calls are expected to fail on
// their arguments. The codes keep a null handle apart from a valid handle with an unknown ID.
TEST(DiscoveryHandles, NullHandles) {
    ErrorCache::Destroy();
    HALGev hal([](std::vector<HostAdapter>* a) -> uint32_t {
        a->clear();
        return 0;
    });
    DiscoveredDevices found;
    EXPECT_EQ(hal.GetDevices(nullptr, found, 10), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(Stored().find(": failed to cast phAdapter to AdapterHandle*"), std::string::npos);
    DeviceHandle* d = nullptr;
    EXPECT_EQ(hal.OpenDevice(nullptr, "X", &d), GC_ERR_INVALID_HANDLE);
    // A fresh handle has no discovery records, so the ID cannot be found and the code is
    // INVALID_ID instead of INVALID_HANDLE.
    AdapterHandle a;
    EXPECT_EQ(hal.OpenDevice(&a, "X", &d), GC_ERR_INVALID_ID);
    EXPECT_NE(Stored().find(": failed to open device ID=X because device is not found"), std::string::npos);
    // X is as unknown here as in the call before, yet the code is INVALID_PARAMETER, so the output
    // pointer is checked before the ID is looked up.
    EXPECT_EQ(hal.OpenDevice(&a, "X", nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(hal.CloseDevice(nullptr), GC_ERR_INVALID_HANDLE);
    EXPECT_NE(Stored().find(": failed to cast phDevice to DeviceHandle*"), std::string::npos);
    EXPECT_EQ(hal.SetDeviceTimeout(nullptr, 5), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(hal.CloseSocket(nullptr), GC_ERR_INVALID_HANDLE);
    ErrorCache::Destroy();
}

}  // namespace
}  // namespace GenTL
