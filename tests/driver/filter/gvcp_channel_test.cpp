// GVCP through the driver over a loop wire: the command frame byte for byte, each
// request's refusals, the captured replies and their wakes, the receive path's
// choice per frame, and a pause that waits for the driver's own frames.

#include <gtest/gtest.h>

#include <thread>

#include "driver/filter/control_codes.h"
#include "driver/filter/dispatch.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/runtime/caller_memory.h"
#include "driver/wire/loop_wire.h"
#include "driver_harness.h"
#include "gentl/gvcp/lwf_controls.h"

namespace lwf::testing {
namespace {

using wire::Frame;

// Drives the filter's GVCP requests end to end on one adapter attached to a loop wire. A test
// opens a channel with a 288-byte parameter record, then sends commands that appear in the wire's
// sent list, or feeds it frames that the driver either queues as replies or passes up as
// indications. Channels belong to the file object that opened them, so tests needing a second
// channel bring their own file object and clean it up. The pool ledger, the log and the instance's
// count of outstanding sends show what each request left behind.
constexpr std::array<uint8_t, 6> kHostMac{0x02, 0x54, 0x41, 0x56, 0x00, 0x01};
// The key is the MAC read as one big-endian number: bytes 02 54 41 56 00 01 give 0x025441560001.
// It must stay in step with kHostMac, because the instance is looked up by this key after the wire
// attached the adapter by its bytes.
constexpr uint64_t kHostKey = 0x025441560001;
constexpr uint64_t kCameraKey = 0x0A0B0C0D0E0F;
constexpr uint32_t kHostIp = 0xC0A80101;    // 192.168.1.1
constexpr uint32_t kCameraIp = 0xC0A8010A;  // 192.168.1.10
constexpr uint16_t kHostPort = 50000;
constexpr uint16_t kCameraPort = 3956;

void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}

// Builds the channel record by hand at fixed offsets: the host's key, address and port at 0, 8 and
// 12, the camera's at 16, 24 and 28, the rest zero. The keys are copied in the machine's own byte
// order while addresses and ports are big-endian, so the two kinds must not be swapped.
std::vector<uint8_t> ChannelParams(uint64_t adapterKey = kHostKey, uint32_t hostIp = kHostIp,
                                   uint16_t hostPort = kHostPort, uint32_t cameraIp = kCameraIp) {
    std::vector<uint8_t> p(288, 0);
    std::memcpy(p.data(), &adapterKey, 8);
    PutBe32(p.data() + 8, hostIp);
    PutBe16(p.data() + 12, hostPort);
    std::memcpy(p.data() + 16, &kCameraKey, 8);
    PutBe32(p.data() + 24, cameraIp);
    PutBe16(p.data() + 28, kCameraPort);
    return p;
}

// An untagged IPv4/UDP frame from the camera to the host carrying payload.
Frame UdpFrame(const std::vector<uint8_t>& payload, uint32_t sourceIp = kCameraIp, uint16_t destPort = kHostPort) {
    // The 42 bytes are 14 of Ethernet, 20 of IPv4 and 8 of UDP. A 12-byte acknowledge thus makes a
    // 54-byte frame with an IP total length of 40 and a UDP length of 20. Both MAC addresses and
    // both checksums stay zero, so the captures below do not depend on them.
    Frame f(42 + payload.size(), 0);
    PutBe16(f.data() + 12, 0x0800);
    f[14] = 0x45;
    PutBe16(f.data() + 16, static_cast<uint32_t>(28 + payload.size()));
    f[22] = 64;
    f[23] = 17;
    PutBe32(f.data() + 26, sourceIp);
    PutBe32(f.data() + 30, kHostIp);
    PutBe16(f.data() + 34, kCameraPort);
    PutBe16(f.data() + 36, destPort);
    PutBe16(f.data() + 38, static_cast<uint32_t>(8 + payload.size()));
    std::memcpy(f.data() + 42, payload.data(), payload.size());
    return f;
}

// A read-register acknowledge of id with a 4-byte value, padded to 12 bytes.
std::vector<uint8_t> Ack(uint16_t id) {
    // The id sits big-endian in bytes 6 and 7, which is why tests read output[7] to tell replies
    // apart. The length field says 4, so the last four of the 12 bytes are the register value.
    return {0, 0, 0x00, 0x81, 0, 4, static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 5, 0x78};
}

class GvcpChannelTest : public DriverHarness {
protected:
    // The order matters: the driver must be loaded before a module can attach, and the module must
    // be restarted before it can send. Each step is asserted, since the later ones use what it
    // produced.
    void SetUp() override {
        DriverHarness::SetUp();
        ASSERT_EQ(Load(), STATUS_SUCCESS);
        ASSERT_EQ(wire_.Attach("va", kHostMac, rt::NdisMedium802_3, &module_), STATUS_SUCCESS);
        ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
        instance_ = FindFilterInstanceByMac(kHostKey);
        // The lookup's reference is given back at once, so the fixture holds only a bare pointer.
        // It is usable because the tests pause and restart the module but do not detach it.
        DereferenceFilterInstance(instance_);
    }
    void OpenChannel() { ASSERT_EQ(Ioctl(IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams()).status, STATUS_SUCCESS); }

    wire::LoopWire wire_;
    rt::NdisFilterHandle module_ = nullptr;
    FilterInstance* instance_ = nullptr;
};

TEST_F(GvcpChannelTest, AnEightByteCommandBecomesTheDriversOwnFiftyByteFrame) {
    OpenChannel();
    const std::vector<uint8_t> command{0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01};
    const IoResult r = Ioctl(IOCTL_SEND_GVCP_PACKET, command);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // The request reports the 8 command bytes it took, not the 50 bytes of the frame built around
    // them.
    EXPECT_EQ(r.information, 8u);
    const std::vector<Frame> sent = wire_.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The header checksum can be checked by hand: the other header words add up to 0x24890,
    // folding the carry gives 0x4892, and its complement is 0xB76D. The total length 36 is 20 + 8
    // + 8. The frame ends with the command at 50 bytes, without padding up to the Ethernet
    // minimum.
    const Frame expected{0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,                                      // camera MAC
                         0x02, 0x54, 0x41, 0x56, 0x00, 0x01,                                      // adapter MAC
                         0x08, 0x00,                                                              //
                         0x45, 0x00, 0x00, 0x24, 0x00, 0x00, 0x00, 0x00, 0x80, 0x11, 0xB7, 0x6D,  // total 36, TTL 128
                         0xC0, 0xA8, 0x01, 0x01, 0xC0, 0xA8, 0x01, 0x0A,                          //
                         0xC3, 0x50, 0x0F, 0x74, 0x00, 0x10, 0x00, 0x00,                          // UDP 16, checksum 0
                         0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x00, 0x01};
    EXPECT_EQ(sent[0], expected);
    // Sends are not held here, so the wire has already completed the frame when the request
    // returns and the balances can be read without waiting.
    EXPECT_EQ(instance_->outstandingSends, 0u) << "the completion counts the frame down";
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagOwnFrames).blocks, 0u) << "the completion frees the frame";
}

// The producer writes the record with its own encoder: both sides must read it alike.
TEST_F(GvcpChannelTest, TheProducersChannelRecordOpensTheChannelItDescribes) {
    GenTL::GvcpCommChannelParams params;
    params.hostMac = kHostKey;
    params.host = tavric::platform::Ipv4Endpoint::FromHostOrder(kHostIp, kHostPort);
    params.deviceMac = kCameraKey;
    params.device = tavric::platform::Ipv4Endpoint::FromHostOrder(kCameraIp, kCameraPort);
    const auto record = GenTL::EncodeGvcpCommChannelParams(params);
    static_assert(GenTL::kGvcpCommChannelParamsSize == gvcp_params::kSize);
    // The comparison covers all 288 bytes, so the unused tail must be zero in the producer's
    // record as well.
    EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), ChannelParams());
    ASSERT_EQ(Ioctl(IOCTL_INIT_GVCP_COMM_CHANNEL, std::vector<uint8_t>(record.begin(), record.end())).status,
              STATUS_SUCCESS);
    // The lookup takes a request and finds the channel through its file object, so a bare create
    // request on the same file is enough to reach the stored channel.
    rt::Request probe(&file_, rt::IRP_MJ_CREATE, nullptr);
    const GvcpChannel* c = FindGvcpChannelByFile(&probe);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->adapterMacKey, kHostKey);
    EXPECT_EQ(c->deviceMacKey, kCameraKey);
    // Addresses and ports travel big-endian but are stored in host order, so they compare directly
    // with the constants.
    EXPECT_EQ(c->hostIp, kHostIp);
    EXPECT_EQ(c->hostPort, kHostPort);
    EXPECT_EQ(c->deviceIp, kCameraIp);
    EXPECT_EQ(c->devicePort, kCameraPort);
}

TEST_F(GvcpChannelTest, EachRequestRefusesWhatItCannotServe) {
    struct Case {
        const char* what;
        uint32_t code;
        std::vector<uint8_t> in;
        size_t out;
        NTSTATUS status;
        const char* logged;
    };
    // No channel is open during these cases, which also fixes the order of the checks: a 7-byte
    // send reports its size and a receive without output reports its address, rather than the
    // absent channel. A null text means the log is not examined.
    const Case before[] = {
        {"init, no input",
         IOCTL_INIT_GVCP_COMM_CHANNEL,
         {},
         0,
         STATUS_INVALID_HANDLE,
         "InitializeGvcpCommChannel(): Error - Invalid buffer pointer"},
        {"init, 287 bytes", IOCTL_INIT_GVCP_COMM_CHANNEL, std::vector<uint8_t>(287), 0, STATUS_INVALID_BUFFER_SIZE,
         "IOCTL_INIT_GVCP_COMM_CHANNEL: Error - Invalid buffer size"},
        {"init, unknown key", IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams(0x1234), 0, STATUS_NO_SUCH_DEVICE,
         "InitializeGvcpCommChannel(): Error - Filter instance not running on this interface"},
        {"send, 7 bytes", IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(7), 0, STATUS_INVALID_BUFFER_SIZE,
         "SendGvcpPacket(): Error - Invalid buffer size"},
        {"send, no channel", IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8), 0, STATUS_UNSUCCESSFUL,
         "SendGvcpPacket(): Error - Could not find active GVCP channel"},
        {"receive, no output", IOCTL_RECV_GVCP_PACKET, {}, 0, STATUS_INVALID_ADDRESS, nullptr},
        {"receive, no channel",
         IOCTL_RECV_GVCP_PACKET,
         {},
         64,
         STATUS_UNSUCCESSFUL,
         "RecvGvcpPacket(): Error - Could not find active GVCP channel"},
    };
    for (const Case& c : before) {
        SCOPED_TRACE(c.what);
        // The log is emptied for each case, because several cases expect the same text and an
        // earlier line would otherwise satisfy a later one.
        ClearLog();
        const IoResult r = Ioctl(c.code, c.in, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.information, 0u);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
    OpenChannel();
    // These cases need the open channel. The handle refuses a second one even with identical
    // parameters, and 1473 bytes is one more than fits: 1500 less 20 for IPv4 and 8 for UDP leaves
    // 1472.
    const Case after[] = {
        {"second channel on the handle", IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams(), 0,
         STATUS_INVALID_DEVICE_REQUEST, nullptr},
        {"receive, nothing captured",
         IOCTL_RECV_GVCP_PACKET,
         {},
         64,
         STATUS_UNSUCCESSFUL,
         "RecvGvcpPacket(): Error - No available rx packets"},
        {"send longer than the link", IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(1473), 0, STATUS_INVALID_BUFFER_SIZE,
         "SendGvcpPacket(): Error - Invalid buffer size"},
    };
    for (const Case& c : after) {
        SCOPED_TRACE(c.what);
        ClearLog();
        const IoResult r = Ioctl(c.code, c.in, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.logged) {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
    EXPECT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(1472)).status, STATUS_SUCCESS) << "MTU − 28 fits";

    ASSERT_EQ(rt::PauseModule(module_), STATUS_SUCCESS);
    ClearLog();
    // The 1472-byte send already went out, so the paused send is judged by an unchanged count
    // instead of an empty list.
    const size_t sentBefore = wire_.Sent().size();
    EXPECT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8)).status, STATUS_NDIS_PAUSED);
    EXPECT_TRUE(Logged("SendGvcpPacket(): Error - Driver is paused"));
    EXPECT_EQ(wire_.Sent().size(), sentBefore);
    EXPECT_EQ(rt::PoolLedger::Outstanding(kTagOwnFrames).blocks, 0u) << "nothing allocated while paused";
    // A fresh file object is needed, since the fixture's own already has a channel and would be
    // refused for that reason, paused or not.
    rt::FileObject other{{0, 0, 1}};
    EXPECT_EQ(Ioctl(IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams(), 0, &other).status, STATUS_SUCCESS)
        << "a paused adapter takes a channel";
    // The cleanup closes the channel before the local file object it belongs to goes out of scope.
    HandleRequest(rt::IRP_MJ_CLEANUP, &other);
}

TEST_F(GvcpChannelTest, AFailedAllocationSendsNothingAndKeepsTheChannel) {
    OpenChannel();
    struct Case {
        uint32_t tag;
        int nth;
        const char* logged;
    };
    // The number picks which allocation under the tag fails. With 2 the packet buffer already
    // exists when the MDL fails, so the zero balance checked below shows that the buffer was given
    // back.
    const Case cases[] = {
        {kTagOwnFrames, 1, "SendGvcpPacket(): Error - Failed to allocate packet buffer"},
        {kTagOwnFrames, 2, "SendGvcpPacket(): Error - Failed to allocate packet MDL"},
        {kTagNblPool, 1, "SendGvcpPacket(): Error - Failed to allocate NBL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        ClearLog();
        rt::PoolLedger::FailAllocation(c.tag, c.nth);
        EXPECT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8)).status, STATUS_UNSUCCESSFUL);
        // Injections are cleared before the checks, so that one case's failure cannot reach the
        // next case or the final send.
        rt::PoolLedger::ResetInjections();
        EXPECT_TRUE(Logged(c.logged));
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagOwnFrames).blocks, 0u);
        EXPECT_EQ(instance_->outstandingSends, 0u);
    }
    EXPECT_TRUE(wire_.Sent().empty());
    // The same channel still sends after three failures, without being opened again.
    EXPECT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8)).status, STATUS_SUCCESS);
}

TEST_F(GvcpChannelTest, QueuedRepliesComeOldestFirstAndWakeTheCallerForEach) {
    OpenChannel();
    auto event = std::make_shared<CountingEvent>();
    ASSERT_EQ(IoctlNamingEvent(IOCTL_SET_GVCP_RX_EVENT, 0x44, event, &file_).status, STATUS_SUCCESS);
    wire_.Receive(module_, {UdpFrame(Ack(1)), UdpFrame(Ack(2)), UdpFrame(Ack(3))}, false);
    EXPECT_EQ(event->sets.load(), 3);
    EXPECT_TRUE(wire_.Indicated().empty()) << "a captured reply is not passed up";
    // All three lists are back with the wire while their replies are still queued, so the queue
    // cannot rely on the wire's buffers.
    EXPECT_EQ(wire_.Returned().size(), 3u);

    // The failure is armed for one mapping only. The loop below still finds id 1 first, which
    // shows that the failed fetch removed nothing from the queue.
    rt::FailMapping(1);
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64).status, STATUS_INSUFFICIENT_RESOURCES)
        << "an output that cannot be mapped takes no reply";
    int wakes = 0;
    for (uint16_t id = 1; id <= 3; ++id) {
        const int setsBefore = event->sets.load();
        const IoResult r = Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        ASSERT_EQ(r.information, 12u);
        EXPECT_EQ(std::vector<uint8_t>(r.output.begin(), r.output.begin() + 12), Ack(id));
        // Only sets made during the fetch itself are counted. Fetching 1 leaves two replies and
        // sets the event, fetching 2 leaves one and sets it again, fetching 3 leaves none and does
        // not: two wakes in all.
        wakes += event->sets.load() - setsBefore;
    }
    EXPECT_EQ(wakes, 2) << "the event is set again while replies remain";
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64).status, STATUS_UNSUCCESSFUL);

    // An 8-byte fetch gets the acknowledge header; the rest of that reply is gone.
    wire_.Receive(module_, {UdpFrame(Ack(4))}, false);
    // A short output is no error: the reply is cut to 8 of its 12 bytes and still leaves the queue
    // whole, as the failing fetch after it shows.
    const IoResult header = Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 8);
    EXPECT_EQ(header.information, 8u);
    const std::vector<uint8_t> ack = Ack(4);
    EXPECT_EQ(header.output, std::vector<uint8_t>(ack.begin(), ack.begin() + 8));
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64).status, STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(wire_.Problems().empty()) << wire_.Problems();
}

TEST_F(GvcpChannelTest, TheReplyListKeepsTheNewestAndCleanupFreesTheRest) {
    OpenChannel();
    std::vector<Frame> frames;
    // Four more replies than the list holds. Ids run from 1 to 260 with a limit of 256, so a low
    // byte of 5 can only mean id 5.
    for (uint16_t id = 1; id <= kMaxQueuedReplies + 4; ++id) frames.push_back(UdpFrame(Ack(id)));
    wire_.Receive(module_, frames, false);
    const IoResult first = Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64);
    ASSERT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(first.output[7], 5) << "the four oldest were dropped";
    ClearLog();
    HandleRequest(rt::IRP_MJ_CLEANUP, &file_);
    const auto texts = LogTexts();
    // Of the 256 replies kept one was fetched, so the cleanup finds 255. A line with 256 would
    // mean that the fetch had not counted its reply out.
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CleanupGvcpChannel(): RxCounter: 255"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "CleanupGvcpChannel(): RxCounter: 256"), texts.end());
}

TEST_F(GvcpChannelTest, ChannelsWithoutPortOrAddressCaptureNothing) {
    rt::FileObject noPort{{0, 0, 1}};
    rt::FileObject noIp{{0, 0, 2}};
    // Zero in the port or the camera address is accepted when the channel is opened; it only keeps
    // the channel from capturing.
    ASSERT_EQ(Ioctl(IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams(kHostKey, kHostIp, 0), 0, &noPort).status,
              STATUS_SUCCESS);
    ASSERT_EQ(Ioctl(IOCTL_INIT_GVCP_COMM_CHANNEL, ChannelParams(kHostKey, kHostIp, kHostPort, 0), 0, &noIp).status,
              STATUS_SUCCESS);
    // Each frame carries the very zero its channel was opened with, port 0 in the first and source
    // address 0 in the second, so a plain comparison of fields would match both. They must go up
    // together instead.
    wire_.Receive(module_, {UdpFrame(Ack(1), kCameraIp, 0), UdpFrame(Ack(2), 0, kHostPort)}, false);
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64, &noPort).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64, &noIp).status, STATUS_UNSUCCESSFUL);
    ASSERT_EQ(wire_.Indicated().size(), 1u);
    EXPECT_EQ(wire_.Indicated()[0].count, 2u);
    HandleRequest(rt::IRP_MJ_CLEANUP, &noPort);
    HandleRequest(rt::IRP_MJ_CLEANUP, &noIp);
}

TEST_F(GvcpChannelTest, TheReceivePathPassesWhatIsNotItsOwnInOrder) {
    OpenChannel();
    // Ten frames that are not UDP for the driver: one indication of ten, in order.
    std::vector<Frame> others;
    for (int i = 0; i < 10; ++i) {
        Frame f = UdpFrame(Ack(static_cast<uint16_t>(i)));
        f[23] = 6;  // TCP
        others.push_back(f);
    }
    wire_.Receive(module_, others, false);
    auto indicated = wire_.Indicated();
    ASSERT_EQ(indicated.size(), 1u);
    EXPECT_EQ(indicated[0].count, 10u);
    // Comparing the whole frames checks both the order and that the driver left the bytes
    // unchanged.
    EXPECT_EQ(indicated[0].frames, others);

    // What must never be read as the channel's UDP, although its bytes would match.
    Frame tagged = UdpFrame(Ack(1));
    // The four tag bytes go in after the two MAC addresses and move the EtherType from offset 12
    // to 16, with every later field moved along.
    tagged.insert(tagged.begin() + 12, {0x81, 0x00, 0x00, 0x05});
    Frame fragment = UdpFrame(Ack(1));
    fragment[20] = 0x20;  // more fragments
    Frame options = UdpFrame(Ack(1));
    // A header length of 6 words is 24 bytes, so the UDP header would start at 38 instead of 34
    // and the bytes at the usual port offsets are not ports.
    options[14] = 0x46;
    // Four payload bytes are less than the 8-byte acknowledge header, so the frame is passed up
    // although its address and port match.
    Frame shortFrame = UdpFrame({0, 0, 0, 0x81});
    wire_.Receive(module_, {tagged, fragment, options, shortFrame}, false);
    indicated = wire_.Indicated();
    ASSERT_EQ(indicated.size(), 2u);
    EXPECT_EQ(indicated[1].count, 4u);
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64).status, STATUS_UNSUCCESSFUL);

    // Under the resources flag an unmatched UDP datagram goes up at once on its own,
    // other passed frames together at the end, and a captured one neither up nor back.
    Frame tcp = others[0];
    Frame unmatched = UdpFrame(Ack(7), kCameraIp, 4000);
    // With the resources flag the wire takes its lists back as soon as the call returns, so a
    // captured payload must be copied before that and its list must not be returned. The unmatched
    // datagram overtakes the first TCP frame: it is indication 2 alone, and both TCP frames follow
    // as indication 3.
    wire_.Receive(module_, {tcp, UdpFrame(Ack(8)), unmatched, tcp}, true);
    indicated = wire_.Indicated();
    ASSERT_EQ(indicated.size(), 4u);
    EXPECT_EQ(indicated[2].count, 1u);
    EXPECT_EQ(indicated[2].frames, std::vector<Frame>{unmatched});
    EXPECT_EQ(indicated[3].count, 2u);
    EXPECT_EQ(Ioctl(IOCTL_RECV_GVCP_PACKET, {}, 64).output[7], 8);
    EXPECT_TRUE(wire_.Problems().empty()) << wire_.Problems();
}

TEST_F(GvcpChannelTest, APauseWaitsForTheDriversOwnFramesAndCompletesOnce) {
    OpenChannel();
    // One frame checks that a single completion finishes the pause. Two completing from separate
    // threads check that just the last one does so. The channel opened before the loop serves both
    // rounds, across a pause and a restart.
    for (int racing : {1, 2}) {
        SCOPED_TRACE(racing);
        // Held sends stay uncompleted, so they still count as outstanding when the pause begins.
        wire_.HoldSends(true);
        for (int i = 0; i < racing; ++i)
            ASSERT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8)).status, STATUS_SUCCESS);
        wire_.HoldSends(false);
        std::vector<rt::NetBufferList*> held = wire_.TakeHeldSends();
        ASSERT_EQ(held.size(), static_cast<size_t>(racing));
        // The binder waits in its pause until the driver completes it.
        std::thread pause([this] { EXPECT_EQ(rt::PauseModule(module_), STATUS_SUCCESS); });
        // The lock is taken anew in each turn, so the pausing thread can get in to change the
        // state. The bound makes a pause that never starts fail the check below instead of
        // spinning forever.
        for (int spin = 0; spin < 1000000; ++spin) {
            rt::SpinLockGuard guard(instance_->lock);
            if (instance_->state == FilterPausing) break;
        }
        {
            rt::SpinLockGuard guard(instance_->lock);
            // The state must be pausing and not yet paused, because the held frames have not
            // completed.
            EXPECT_EQ(instance_->state, FilterPausing);
        }
        std::vector<std::thread> completions;
        for (rt::NetBufferList* list : held)
            completions.emplace_back([this, list] { rt::DeliverSendComplete(module_, list, 0); });
        // The completions are joined first, as the pause cannot return until the last of them has
        // run.
        for (auto& t : completions) t.join();
        pause.join();
        EXPECT_EQ(instance_->state, FilterPaused);
        EXPECT_EQ(instance_->outstandingSends, 0u);
        EXPECT_EQ(rt::PoolLedger::Outstanding(kTagOwnFrames).blocks, 0u);
        // The next round needs a running module, since a paused one refuses to send.
        ASSERT_EQ(rt::RestartModule(module_), STATUS_SUCCESS);
    }
}

TEST_F(GvcpChannelTest, AFailedSendIsLogged) {
    OpenChannel();
    wire_.HoldSends(true);
    // The request succeeds while its frame is still held, so a later failure on the wire cannot
    // reach the caller and shows up only in the log.
    ASSERT_EQ(Ioctl(IOCTL_SEND_GVCP_PACKET, std::vector<uint8_t>(8)).status, STATUS_SUCCESS);
    std::vector<rt::NetBufferList*> held = wire_.TakeHeldSends();
    ASSERT_EQ(held.size(), 1u);
    // The status is written into the list before it is completed, as a failing adapter would do.
    // The driver logs it in hex and still counts the frame down.
    held[0]->status = STATUS_UNSUCCESSFUL;
    rt::DeliverSendComplete(module_, held[0], 0);
    EXPECT_TRUE(Logged("FilterSendNetBufferListsComplete(): Send failed. Status: 0xC0000001"));
    EXPECT_EQ(instance_->outstandingSends, 0u);
}

}  // namespace
}  // namespace lwf::testing
