// The packet-socket wire on the host side of a namespace pair: frames the camera
// side sends reach the driver's receive handler whole and in order (jumbo frames
// too, and after the reader was held up), the wire's own sends leave byte for byte
// and never come back.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "driver/runtime/filter_driver.h"
#include "driver/runtime/filter_module.h"
#include "driver/runtime/net_buffer.h"
#include "driver/runtime/pool.h"
#include "driver/wire/af_packet_wire.h"
#include "driver/wire/loop_wire.h"
#include "netns/netns_pair.h"

namespace lwf::wire {
namespace {

using namespace std::chrono_literals;
constexpr uint16_t kTestEtherType = 0x88B5;  // local experimental: nothing else sends it

// A filter driver of the test's own that keeps the test frames it receives.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Frame> frames;
    // UDP frames over IPv4 with the number of frames indicated in the same chain.
    std::vector<std::pair<Frame, size_t>> udp;
    int sendCompletions = 0;
    // The reader's gate: while held, the receive handler does not return.
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool held = false, holding = false;

    static Receiver& Get() {
        static Receiver r;
        return r;
    }
    static NTSTATUS Attach(rt::NdisFilterHandle filter, void*, const rt::FilterAttachParameters*) {
        rt::FilterAttributes a;
        a.header = {rt::NDIS_OBJECT_TYPE_FILTER_ATTRIBUTES, 1, rt::NDIS_SIZEOF_FILTER_ATTRIBUTES_REVISION_1};
        return rt::SetFilterAttributes(filter, filter, a);
    }
    static void Receive(void* context, rt::NetBufferList* lists, uint32_t, uint32_t, uint32_t flags) {
        Receiver& r = Get();
        {
            // Held, the reader waits here, its block of the ring still taken.
            std::unique_lock<std::mutex> g(r.gateMutex);
            if (r.held) {
                r.holding = true;
                r.gateChanged.notify_all();
                r.gateChanged.wait_for(g, 10s, [&] { return !r.held; });
            }
        }
        {
            std::lock_guard<std::mutex> g(r.mutex);
            size_t chain = 0;
            for (rt::NetBufferList* l = lists; l; l = l->next) ++chain;
            for (rt::NetBufferList* l = lists; l; l = l->next) {
                Frame f = BytesOf(l->firstNetBuffer);
                if (f.size() >= 14 && f[12] == (kTestEtherType >> 8) && f[13] == (kTestEtherType & 0xFF))
                    r.frames.push_back(std::move(f));
                else if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 17 && f[36] == 0xEE)
                    r.udp.emplace_back(std::move(f), chain);  // the test's UDP frames go to port 0xEE00+
            }
        }
        r.changed.notify_all();
        if (!(flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES))
            rt::ReturnNetBufferLists(static_cast<rt::NdisFilterHandle>(context), lists, 0);
    }
    static void SendComplete(void*, rt::NetBufferList* lists, uint32_t) {
        Receiver& r = Get();
        {
            std::lock_guard<std::mutex> g(r.mutex);
            for (rt::NetBufferList* l = lists; l; l = l->next) ++r.sendCompletions;
        }
        r.changed.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> l(mutex);
        return changed.wait_for(l, 5s, [&] { return frames.size() >= n; });
    }
};

std::array<uint8_t, 6> MacOf(const std::string& interface) {
    std::array<uint8_t, 6> mac{};
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq r{};
    std::strncpy(r.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &r) == 0) std::memcpy(mac.data(), r.ifr_hwaddr.sa_data, 6);
    close(fd);
    return mac;
}

Frame TestFrame(const std::array<uint8_t, 6>& to, const std::array<uint8_t, 6>& from, size_t length, uint8_t seed) {
    Frame f(length);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = kTestEtherType >> 8;
    f[13] = kTestEtherType & 0xFF;
    for (size_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(seed + i * 7);
    return f;
}

// An IPv4 UDP frame from the camera side's source port to port 0xEE00 + seed, with
// the fragment field given.
Frame UdpFrame(const std::array<uint8_t, 6>& to, const std::array<uint8_t, 6>& from, uint16_t sourcePort,
               uint16_t fragment, uint8_t seed) {
    Frame f(14 + 20 + 8 + 16, 0);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    f[12] = 0x08;
    f[14] = 0x45;
    f[17] = static_cast<uint8_t>(f.size() - 14);
    f[20] = static_cast<uint8_t>(fragment >> 8);
    f[21] = static_cast<uint8_t>(fragment);
    f[22] = 64;
    f[23] = 17;
    const uint8_t source[4] = {169, 254, 77, 2}, destination[4] = {169, 254, 77, 1};
    std::copy(source, source + 4, f.begin() + 26);
    std::copy(destination, destination + 4, f.begin() + 30);
    f[34] = static_cast<uint8_t>(sourcePort >> 8);
    f[35] = static_cast<uint8_t>(sourcePort);
    f[36] = 0xEE;
    f[37] = seed;
    f[39] = 24;
    for (size_t i = 42; i < f.size(); ++i) f[i] = static_cast<uint8_t>(seed + i);
    return f;
}

class AfPacketWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::FilterDriverCharacteristics c;
        c.header = {rt::NDIS_OBJECT_TYPE_FILTER_DRIVER_CHARACTERISTICS, rt::NDIS_FILTER_CHARACTERISTICS_REVISION_2,
                    rt::NDIS_SIZEOF_FILTER_DRIVER_CHARACTERISTICS_REVISION_2};
        c.majorNdisVersion = 6;
        c.minorNdisVersion = 20;
        c.friendlyName = c.uniqueName = c.serviceName = u"wire test";
        c.attachHandler = Receiver::Attach;
        c.receiveNetBufferListsHandler = Receiver::Receive;
        c.sendNetBufferListsCompleteHandler = Receiver::SendComplete;
        ASSERT_EQ(rt::RegisterFilterDriver(&driver_, nullptr, c, &handle_), STATUS_SUCCESS);
        Receiver::Get().frames.clear();
        Receiver::Get().sendCompletions = 0;
        Receiver::Get().held = Receiver::Get().holding = false;
    }
    // Lets a held reader go on.
    void Release() {
        Receiver& r = Receiver::Get();
        {
            std::lock_guard<std::mutex> g(r.gateMutex);
            r.held = false;
        }
        r.gateChanged.notify_all();
    }
    void TearDown() override {
        Release();
        rt::DeregisterFilterDriver(handle_);  // detaches the module, which stops the wire
        wire_.reset();
    }

    // A pair with the wire on its host side; false (and the test skips) without one.
    bool MakePair(int mtu) {
        std::string why;
        tavric::testing::NetnsAddresses a;
        a.mtu = mtu;
        pair_ = tavric::testing::NetnsPair::Create(&why, a);
        if (!pair_) {
            why_ = why;
            return false;
        }
        wire_ = AfPacketWire::Open(pair_->HostInterface(),
                                   static_cast<int>(if_nametoindex(pair_->HostInterface().c_str())), &why);
        EXPECT_NE(wire_, nullptr) << why;
        if (!wire_) return false;
        rt::FilterAttachParameters p;
        EXPECT_EQ(rt::AttachModule(wire_.get(), p, &module_), STATUS_SUCCESS);
        wire_->Start(module_);
        hostMac_ = MacOf(pair_->HostInterface());
        pair_->RunInCamera([&] {
            camMac_ = MacOf(pair_->CameraInterface());
            camera_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(kTestEtherType));
            sockaddr_ll a{};
            a.sll_family = AF_PACKET;
            a.sll_protocol = htons(kTestEtherType);
            a.sll_ifindex = static_cast<int>(if_nametoindex(pair_->CameraInterface().c_str()));
            cameraIndex_ = a.sll_ifindex;
            bind(camera_, reinterpret_cast<sockaddr*>(&a), sizeof a);
            timeval tv{5, 0};
            setsockopt(camera_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        });
        return camera_ >= 0;
    }
    void SendFromCamera(const Frame& f) {
        sockaddr_ll to{};
        to.sll_family = AF_PACKET;
        to.sll_ifindex = cameraIndex_;
        to.sll_halen = 6;
        std::memcpy(to.sll_addr, f.data(), 6);
        ASSERT_EQ(sendto(camera_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(f.size()));
    }

    rt::DriverObject driver_;
    rt::FilterDriverHandle handle_ = nullptr;
    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::unique_ptr<AfPacketWire> wire_;
    rt::NdisFilterHandle module_ = nullptr;
    std::array<uint8_t, 6> hostMac_{}, camMac_{};
    int camera_ = -1;
    int cameraIndex_ = 0;
    std::string why_;
};

TEST_F(AfPacketWireTest, FramesFromTheCameraSideArriveWholeAndInOrder) {
    if (!MakePair(9000)) GTEST_SKIP() << why_;
    const std::vector<Frame> sent = {TestFrame(hostMac_, camMac_, 60, 1), TestFrame(hostMac_, camMac_, 1514, 2),
                                     TestFrame(hostMac_, camMac_, 9014, 3), TestFrame(hostMac_, camMac_, 60, 4)};
    for (const Frame& f : sent) SendFromCamera(f);
    ASSERT_TRUE(Receiver::Get().WaitFor(sent.size()));
    std::lock_guard<std::mutex> g(Receiver::Get().mutex);
    EXPECT_EQ(Receiver::Get().frames, sent);
}

// The reader held up (its receive handler blocked) while a slow stream goes on: each
// frame, 10 ms after the last, takes a block of the ring of its own (a block is
// handed over when full or after a few milliseconds), and all 24 wait in the ring
// until the reader goes on, as a driver held up on a busy machine needs.
TEST_F(AfPacketWireTest, AReaderHeldUpLosesNoneOfASlowStream) {
    if (!MakePair(0)) GTEST_SKIP() << why_;
    Receiver& r = Receiver::Get();
    {
        std::lock_guard<std::mutex> g(r.gateMutex);
        r.held = true;
    }
    std::vector<Frame> sent = {TestFrame(hostMac_, camMac_, 200, 0)};
    SendFromCamera(sent.back());
    {
        std::unique_lock<std::mutex> g(r.gateMutex);
        ASSERT_TRUE(r.gateChanged.wait_for(g, 5s, [&] { return r.holding; }));
    }
    for (uint8_t i = 1; i <= 24; ++i) {
        std::this_thread::sleep_for(10ms);  // the stream's pace, at least this
        sent.push_back(TestFrame(hostMac_, camMac_, 200, i));
        SendFromCamera(sent.back());
    }
    Release();
    EXPECT_TRUE(r.WaitFor(sent.size()));
    std::lock_guard<std::mutex> g(r.mutex);
    ASSERT_EQ(r.frames.size(), sent.size()) << "frames kept in the ring";
    EXPECT_TRUE(r.frames == sent) << "whole and in order";
}

// A GVCP reply (UDP from port 3956) comes in an indication of its own as it
// arrives, not in the block of the ring it would share with the stream; every other
// frame still comes through the ring, and each frame exactly once.
TEST_F(AfPacketWireTest, AGvcpReplyIsIndicatedAloneAndEveryFrameOnce) {
    if (!MakePair(0)) GTEST_SKIP() << why_;
    struct Case {
        const char* what;
        uint16_t sourcePort;
        uint16_t fragment;
        bool alone;
    };
    const Case cases[] = {
        {"a GVCP reply", 3956, 0x4000, true},       // don't fragment
        {"another UDP datagram", 40000, 0, false},  // from another port
        {"a later fragment of a datagram", 3956, 0x0010, false},
        {"a second GVCP reply", 3956, 0, true},
    };
    std::vector<Frame> sent, ringFrames;
    for (size_t i = 0; i < std::size(cases); ++i) {
        ringFrames.push_back(TestFrame(hostMac_, camMac_, 200, static_cast<uint8_t>(i)));
        SendFromCamera(ringFrames.back());
        sent.push_back(UdpFrame(hostMac_, camMac_, cases[i].sourcePort, cases[i].fragment, static_cast<uint8_t>(i)));
        SendFromCamera(sent.back());
    }
    ringFrames.push_back(TestFrame(hostMac_, camMac_, 200, 99));
    SendFromCamera(ringFrames.back());
    Receiver& r = Receiver::Get();
    std::unique_lock<std::mutex> l(r.mutex);
    ASSERT_TRUE(
        r.changed.wait_for(l, 5s, [&] { return r.frames.size() >= ringFrames.size() && r.udp.size() >= sent.size(); }));
    EXPECT_EQ(r.frames, ringFrames) << "the ring's frames whole and in order";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        size_t copies = 0, chain = 0;
        for (const auto& [frame, length] : r.udp)
            if (frame == sent[i]) {
                ++copies;
                chain = length;
            }
        EXPECT_EQ(copies, 1u) << "indicated once";
        if (cases[i].alone) EXPECT_EQ(chain, 1u) << "in an indication of its own";
    }
}

TEST_F(AfPacketWireTest, OwnSendsLeaveByteForByteAndDoNotComeBack) {
    if (!MakePair(0)) GTEST_SKIP() << why_;
    Frame own = TestFrame(camMac_, hostMac_, 100, 9);
    rt::MemorySegment segment{own.data(), own.size(), nullptr};
    rt::NetBufferListPoolParameters p;
    p.header = {rt::NDIS_OBJECT_TYPE_DEFAULT, 1, 16};
    p.poolTag = rt::PoolTag("TAVn");
    rt::NetBufferListPool* pool = rt::AllocateNetBufferListPool(nullptr, p);
    ASSERT_NE(pool, nullptr);
    rt::NetBufferList* list = rt::AllocateNetBufferAndNetBufferList(pool, &segment, 0, own.size());
    rt::SendNetBufferLists(module_, list, 0, 0);
    EXPECT_EQ(list->status, STATUS_SUCCESS);
    EXPECT_EQ(Receiver::Get().sendCompletions, 1) << "completed right after the send";
    rt::FreeNetBufferList(list);
    rt::FreeNetBufferListPool(pool);

    Frame received(2000);
    ssize_t n = 0;
    pair_->RunInCamera([&] { n = recv(camera_, received.data(), received.size(), 0); });
    ASSERT_EQ(n, static_cast<ssize_t>(own.size()));
    received.resize(static_cast<size_t>(n));
    EXPECT_EQ(received, own);

    const Frame marker = TestFrame(hostMac_, camMac_, 64, 5);
    SendFromCamera(marker);  // once it is in, an own frame that came back would be too
    ASSERT_TRUE(Receiver::Get().WaitFor(1));
    std::lock_guard<std::mutex> g(Receiver::Get().mutex);
    EXPECT_EQ(Receiver::Get().frames, std::vector<Frame>{marker});
}

}  // namespace
}  // namespace lwf::wire
