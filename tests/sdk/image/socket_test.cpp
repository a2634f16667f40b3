// The local image socket in a network namespace of the test's own (only lo):
// datagram sizes and bytes seen by plain UDP sockets, images rebuilt by a
// listener, the incomplete and hostile cases with the lines they print, a close
// from another thread, and the errors with their texts.
#include <gtest/gtest.h>

#include <GCBase/GCException.h>
#include <Pellix/ImageFactory.h>
#include <Pellix/Socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "netns/netns_pair.h"
#include "platform/udp_socket.h"
#include "sdk/image/Image.h"
#include "sdk/image/SdkInitialized.h"
#include "tests/sdk/image/buffer_fixture.h"

namespace socket_test {
namespace {

using tavric::platform::Ipv4Endpoint;
using tavric::platform::UdpSocket;
using tavric::testing::MessageOf;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSocketLoopback = 0x7F000001;
constexpr uint64_t kSocketMono8 = 0x01080001;

// A plain UDP socket on 127.0.0.1:port whose receives give up after 5 s.
struct Peer {
    // Bound on construction, and the system queues datagrams for a bound port until they are read.
    // A peer must therefore exist before the send it is to observe; Next can follow later on the
    // same thread.
    explicit Peer(uint16_t port) {
        EXPECT_EQ(socket.Open(), 0);
        EXPECT_EQ(socket.Bind(Ipv4Endpoint::FromHostOrder(kSocketLoopback, port)), 0);
        socket.SetReceiveTimeout(5000);
    }
    Bytes Next() {
        // Larger than a UDP payload can be, so no datagram is cut and its true size is seen. An
        // empty datagram gives empty Bytes.
        Bytes b(65536);
        size_t n = 0;
        Ipv4Endpoint from;
        EXPECT_EQ(socket.ReceiveFrom(b.data(), b.size(), &n, &from), 0) << "no datagram within 5 s";
        b.resize(n);
        return b;
    }
    void Send(uint16_t port, const Bytes& b, uint32_t address = kSocketLoopback) {
        if (!sender.IsOpen()) sender.Open();
        size_t sent = 0;
        EXPECT_EQ(sender.SendTo(b.data(), b.size(), Ipv4Endpoint::FromHostOrder(address, port), &sent), 0);
    }
    UdpSocket socket, sender;
};

// Three little-endian 32-bit numbers: width, height and byte count. 2500 is 0x09C4 and becomes C4
// 09 00 00. The count is signed so that a case can pass -1, which goes out as FF FF FF FF.
Bytes Header(uint32_t w, uint32_t h, int32_t count) {
    Bytes b(12);
    for (int i = 0; i < 4; ++i) {
        b[i] = uint8_t(w >> (8 * i));
        b[4 + i] = uint8_t(h >> (8 * i));
        b[8 + i] = uint8_t(uint32_t(count) >> (8 * i));
    }
    return b;
}
Bytes Format(uint64_t f) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(f >> (8 * i));
    return b;
}

// A 2 x 2 Mono8 image over a buffer of any length (a delivered buffer may be
// longer than its image).
struct OverBuffer {
    explicit OverBuffer(Bytes bytes) : data(std::move(bytes)) {
        Pellix::ImageValues v;
        v.data = data.data();
        v.length = data.size();
        v.width = 2;
        v.height = 2;
        v.pixelFormat = kSocketMono8;
        v.shallow = true;
        image.SetValues(v);
    }
    // Declared before image, so it is set up first and destroyed last: the pointer handed to image
    // leads into this vector.
    Bytes data;
    Pellix::Image image;
};

class LocalSocket : public ::testing::Test {
protected:
    // The tests use fixed port numbers and so rely on a namespace where nothing else holds them;
    // without one the test is skipped. gtest still calls TearDown after a skip, so
    // ClearSdkInitialized then runs without the matching set.
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        Pellix::SetSdkInitialized();
    }
    void TearDown() override { Pellix::ClearSdkInitialized(); }

    // ReceiveImage with what it printed.
    Pellix::IImage* Receive(Pellix::Socket& s, std::string* printed) {
        ::testing::internal::CaptureStdout();
        Pellix::IImage* image = s.ReceiveImage();
        *printed = ::testing::internal::GetCapturedStdout();
        return image;
    }
};

TEST_F(LocalSocket, AnImageGoesToEachDestinationInDatagramsOf1024Bytes) {
    Peer first(5001), second(5002);
    Pellix::Socket s;
    s.OpenSender();
    s.AddDestination(5001);
    s.AddDestination(5002);
    Bytes pixels(2500);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    Pellix::IImage* image = Pellix::ImageFactory::Create(pixels.data(), pixels.size(), 50, 50, kSocketMono8);
    s.SendImage(image);
    for (Peer* p : {&first, &second}) {
        EXPECT_EQ(p->Next(), Header(50, 50, 2500));
        EXPECT_EQ(p->Next(), Format(kSocketMono8));
        Bytes data;
        // 2500 bytes split into 1024 + 1024 + 452, after the 12-byte header and the 8-byte format.
        // Reading all five datagrams empties the queue of first, so its next one belongs to the 2
        // x 2 image below.
        for (size_t size : {1024, 1024, 452}) {
            const Bytes d = p->Next();
            EXPECT_EQ(d.size(), size);
            data.insert(data.end(), d.begin(), d.end());
        }
        EXPECT_EQ(data, pixels);
    }
    Pellix::ImageFactory::Destroy(image);

    // The wire bytes of a 2 x 2 Mono8, and the listener's image of them.
    const Bytes four = {1, 2, 3, 4};
    image = Pellix::ImageFactory::Create(four.data(), 4, 2, 2, kSocketMono8);
    Pellix::Socket listener;
    listener.OpenListener(5003);
    s.SendImage(image);
    EXPECT_EQ(first.Next(), (Bytes{2, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(first.Next(), (Bytes{1, 0, 8, 1, 0, 0, 0, 0}));
    Pellix::Socket to3;
    to3.OpenSender();
    to3.AddDestination(5003);
    to3.SendImage(image);
    Pellix::IImage* rebuilt = listener.ReceiveImage();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(Bytes(rebuilt->GetData(), rebuilt->GetData() + rebuilt->GetBufferSize()), four);
    EXPECT_EQ(rebuilt->GetWidth(), 2u);
    EXPECT_EQ(rebuilt->GetPixelFormat(), kSocketMono8);
    Pellix::ImageFactory::Destroy(rebuilt);
    Pellix::ImageFactory::Destroy(image);

    // A buffer longer than its image sends the image's bytes only; a shorter one
    // is refused.
    OverBuffer longer(Bytes(4 + 100, 9));
    to3.SendImage(&longer.image);
    rebuilt = listener.ReceiveImage();
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetBufferSize(), 4u);
    Pellix::ImageFactory::Destroy(rebuilt);
}

// What a listener makes of each datagram sequence: the image's bytes or null, and
// the line it printed.
TEST_F(LocalSocket, IncompleteAndHostileSequencesGiveNullAndTheirLine) {
    struct Case {
        const char* name;
        std::vector<Bytes> datagrams;
        bool image;  // a 2 x 2 Mono8 of 1, 2, 3, 4
        std::string printed;
    };
    const Bytes four = {1, 2, 3, 4};
    // The rows hold just the datagrams that one ReceiveImage takes from the queue. A short header
    // or format ends it at once, and the byte count is checked against size and format before data
    // is awaited, so the three count rows have no data datagram. An empty datagram is quiet in
    // place of the format but prints two lines amid the data.
    const Case cases[] = {
        {"whole", {Header(2, 2, 4), Format(kSocketMono8), four}, true, ""},
        {"split data", {Header(2, 2, 4), Format(kSocketMono8), {1, 2}, {3, 4}}, true, ""},
        {"surplus dropped", {Header(2, 2, 4), Format(kSocketMono8), {1, 2, 3, 4, 5, 6, 7}}, true, ""},
        {"short header", {Bytes(8, 0)}, false, "Incomplete metadata received: expected 12 bytes, got 8\n"},
        {"empty header", {Bytes()}, false, "Incomplete metadata received: expected 12 bytes, got 0\n"},
        {"no format", {Header(2, 2, 4), Bytes()}, false, ""},
        {"short format",
         {Header(2, 2, 4), Bytes(3, 1)},
         false,
         "Incomplete pixel format received: expected 8 bytes, got 3\n"},
        {"closed by client",
         {Header(2, 2, 4), Format(kSocketMono8), {1, 2}, Bytes()},
         false,
         "Connection closed by client\nIncomplete image data received: expected 4 bytes, got 2\n"},
        {"largest count",
         {Header(2, 2, 0x7FFFFFFF), Format(kSocketMono8)},
         false,
         "Incomplete metadata received: byte count 2147483647 does not match 2 x 2 Mono8\n"},
        {"negative count",
         {Header(2, 2, -1), Format(kSocketMono8)},
         false,
         "Incomplete metadata received: byte count -1 does not match 2 x 2 Mono8\n"},
        {"count off by one",
         {Header(2, 2, 5), Format(kSocketMono8)},
         false,
         "Incomplete metadata received: byte count 5 does not match 2 x 2 Mono8\n"},
    };
    Pellix::Socket listener;
    listener.OpenListener(5004);
    Peer peer(5005);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The datagrams wait in the queue of the listener, opened before the loop, so sending
        // first and receiving next needs no second thread.
        for (const Bytes& d : c.datagrams) peer.Send(5004, d);
        std::string printed;
        Pellix::IImage* image = Receive(listener, &printed);
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(image != nullptr, c.image);
        if (image) {
            EXPECT_EQ(Bytes(image->GetData(), image->GetData() + image->GetBufferSize()), four);
            Pellix::ImageFactory::Destroy(image);
        }
        // The next image starts afresh.
        for (const Bytes& d : {Header(2, 2, 4), Format(kSocketMono8), four}) peer.Send(5004, d);
        // Succeeds only if the case left no datagram behind; a leftover would be taken for this
        // image's header.
        image = Receive(listener, &printed);
        ASSERT_NE(image, nullptr);
        Pellix::ImageFactory::Destroy(image);
    }
    // Commands: one datagram each, the empty one too.
    peer.Send(5004, {'g', 'o'});
    peer.Send(5004, {});
    EXPECT_EQ(std::string(listener.ReceiveMessage().c_str()), "go");
    EXPECT_EQ(std::string(listener.ReceiveMessage().c_str()), "");
    // Three images, then a header and an empty datagram: three images.
    for (int i = 0; i < 3; ++i)
        for (const Bytes& d : {Header(2, 2, 4), Format(kSocketMono8), four}) peer.Send(5004, d);
    // The empty datagram takes the place of a format, which gives null as in the "no format" row.
    // That ends the batch, and the three whole images before it are returned for the caller to
    // destroy.
    peer.Send(5004, Header(2, 2, 4));
    peer.Send(5004, {});
    std::vector<Pellix::IImage*> images = listener.ReceiveImages();
    EXPECT_EQ(images.size(), 3u);
    for (Pellix::IImage* image : images) Pellix::ImageFactory::Destroy(image);
    // A datagram longer than the data buffer fails the receive; the images already
    // held are destroyed (LeakSanitizer watches).
    for (const Bytes& d : {Header(2, 2, 4), Format(kSocketMono8), four, Header(100, 100, 10000), Format(kSocketMono8)})
        peer.Send(5004, d);
    // 100 x 100 matches the count of 10000, so the header passes and the receive gets as far as
    // the data. 9000 bytes are too many for one receive there; 90 is EMSGSIZE on Linux.
    peer.Send(5004, Bytes(9000, 1));
    EXPECT_EQ(MessageOf([&] { listener.ReceiveImages(); }),
              "RuntimeException: Receive failed: 90 (Socket, Pellix::Socket::ReceiveImage)");
}

TEST_F(LocalSocket, OnlyDatagramsTo127001ReachTheListener) {
    Pellix::Socket listener;
    listener.OpenListener(5006);
    Peer peer(5007);
    peer.Send(5006, {'f', 'a', 'r'}, 0x7F000002);
    peer.Send(5006, {'n', 'e', 'a', 'r'});
    EXPECT_EQ(std::string(listener.ReceiveMessage().c_str()), "near");
}

TEST_F(LocalSocket, SendsFailWithoutASenderAndNeedNoDestinations) {
    const Bytes four = {1, 2, 3, 4};
    Pellix::IImage* image = Pellix::ImageFactory::Create(four.data(), 4, 2, 2, kSocketMono8);
    Pellix::Socket s;
    // No destinations: nothing to send, open sender or not.
    EXPECT_EQ(MessageOf([&] { s.SendImage(image); }), "");
    EXPECT_EQ(MessageOf([&] { s.SendCommand("x"); }), "");
    // With a destination the socket is used, and sending without OpenSender fails with 88,
    // ENOTSOCK on Linux. The null arguments below are refused with their own message in this same
    // state, so that check comes before the send.
    s.AddDestination(5008);
    EXPECT_EQ(MessageOf([&] { s.SendImage(image); }),
              "RuntimeException: Failed to send metadata: 88 (Socket, Pellix::Socket::SendImage)");
    EXPECT_EQ(MessageOf([&] { s.SendCommand("x"); }),
              "RuntimeException: Send failed with error: 88 (Socket, Pellix::Socket::SendCommand)");
    EXPECT_EQ(MessageOf([&] { s.SendCommand(nullptr); }),
              "InvalidArgumentException: Message pointer is null. (Socket, Pellix::Socket::SendCommand)");
    EXPECT_EQ(MessageOf([&] { s.SendImage(nullptr); }),
              "InvalidArgumentException: Image is null (Socket, Pellix::Socket::SendImage)");
    OverBuffer shorter(Bytes{1, 2, 3});
    s.OpenSender();
    EXPECT_EQ(MessageOf([&] { s.SendImage(&shorter.image); }),
              "InvalidArgumentException: Image data does not fit the image header (Socket, Pellix::Socket::SendImage)");
    Pellix::ImageFactory::Destroy(image);

    Pellix::Socket taken;
    taken.OpenListener(5009);
    Pellix::Socket again;
    EXPECT_EQ(MessageOf([&] { again.OpenListener(5009); }),
              "RuntimeException: Can't bind socket! 98 (Socket, Pellix::Socket::OpenListener)");
    Pellix::Socket never;
    // A listener that was never opened throws, unlike one that was opened and then closed, which
    // the next test expects to return quietly.
    EXPECT_EQ(MessageOf([&] { never.ReceiveMessage(); }),
              "RuntimeException: Error receiving from client: 88 (Socket, Pellix::Socket::ReceiveMessage)");
}

// A close from another thread ends a blocked receive quietly, also after the
// listener has been opened again.
TEST_F(LocalSocket, CloseListenerEndsABlockedReceiveQuietly) {
    Pellix::Socket listener;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        listener.OpenListener(5010);
        ::testing::internal::CaptureStdout();
        // Nothing waits for the thread to reach the receive, so CloseListener may run before it or
        // during it. Both orders must end in null within a second, with no exception from get and
        // no printed line.
        auto image = std::async(std::launch::async, [&] { return listener.ReceiveImage(); });
        listener.CloseListener();
        ASSERT_EQ(image.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_EQ(image.get(), nullptr);
        listener.OpenListener(5010);
        auto message = std::async(std::launch::async, [&] { return std::string(listener.ReceiveMessage().c_str()); });
        listener.CloseListener();
        ASSERT_EQ(message.wait_for(std::chrono::seconds(1)), std::future_status::ready);
        EXPECT_EQ(message.get(), "");
        // The capture has been open since the start of the round, so this covers both the image
        // and the message receive.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
}

// A peer of its own: a Debian python3 with its socket module, in the same
// namespace, reads the datagrams of SendImage byte for byte and sends an image by
// the wire table that ReceiveImage rebuilds.
constexpr const char* kPythonPeer = R"(
import socket, sys
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", 5020))
rx.settimeout(5)
print("ready", flush=True)
for _ in range(5):
    d = rx.recv(65536)
    print(len(d), d.hex(), flush=True)
tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for d in ((3).to_bytes(4, "little") + (2).to_bytes(4, "little") + (6).to_bytes(4, "little"),
          (0x01080001).to_bytes(8, "little"), bytes([10, 20, 30]), bytes([40, 50, 60])):
    tx.sendto(d, ("127.0.0.1", 5021))
)";

TEST_F(LocalSocket, APythonPeerSpeaksTheWireFormat) {
    Pellix::Socket s;
    // Bound before the peer starts, so the image the peer sends is queued even if ReceiveImage is
    // not yet running. The same Socket object also acts as the sender.
    s.OpenListener(5021);
    s.OpenSender();
    s.AddDestination(5020);
    // The script is passed to the shell between single quotes, so it must contain none itself; its
    // strings use double quotes.
    const std::string command = std::string("/usr/bin/python3 -c '") + kPythonPeer + "'";
    FILE* peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[256] = {};
    // The peer prints "ready" after it has bound port 5020. An image sent sooner could be lost,
    // and the peer would then time out.
    ASSERT_NE(fgets(line, sizeof line, peer), nullptr);
    EXPECT_STREQ(line, "ready\n");
    Bytes pixels(2500);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i);
    Pellix::IImage* image = Pellix::ImageFactory::Create(pixels.data(), pixels.size(), 50, 50, kSocketMono8);
    s.SendImage(image);
    Pellix::ImageFactory::Destroy(image);
    auto received = std::async(std::launch::async, [&] { return s.ReceiveImage(); });
    // Ends the receive if no image arrives from the peer, so that get returns instead of blocking
    // for good.
    if (received.wait_for(std::chrono::seconds(10)) != std::future_status::ready) s.CloseListener();
    Pellix::IImage* rebuilt = received.get();
    // The line for a full datagram has 2048 hex digits and the buffer takes 255 characters, so
    // fgets returns it in pieces that are joined here. Reading to the end lets the peer finish
    // writing before pclose waits for it.
    std::string seen;
    while (fgets(line, sizeof line, peer)) seen += line;
    EXPECT_EQ(pclose(peer), 0);
    // Mirrors the peer's print: length, a space, the hex digits, a newline. The bytes 1, 2 give "2
    // 0102".
    const auto hex = [](const uint8_t* p, size_t n) {
        std::string h = std::to_string(n) + " ";
        for (size_t i = 0; i < n; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", p[i]);
            h += two;
        }
        return h + "\n";
    };
    const Bytes header = Header(50, 50, 2500), format = Format(kSocketMono8);
    EXPECT_EQ(seen, hex(header.data(), 12) + hex(format.data(), 8) + hex(pixels.data(), 1024) +
                        hex(pixels.data() + 1024, 1024) + hex(pixels.data() + 2048, 452));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetWidth(), 3u);
    EXPECT_EQ(rebuilt->GetHeight(), 2u);
    EXPECT_EQ(Bytes(rebuilt->GetData(), rebuilt->GetData() + rebuilt->GetBufferSize()),
              (Bytes{10, 20, 30, 40, 50, 60}));
    Pellix::ImageFactory::Destroy(rebuilt);
}

// tshark on the namespace's lo lists the UDP lengths of one image's datagrams.
TEST_F(LocalSocket, TsharkSeesTheDatagramSizes) {
    if (std::system("command -v tshark > /dev/null") != 0) GTEST_SKIP() << "no tshark";
    // -l flushes the output packet by packet, -c 5 stops after the five expected datagrams, and -a
    // stops after 10 s if fewer come. 2>&1 brings tshark's notices into the pipe, where the loop
    // below looks for the start.
    FILE* capture =
        popen("tshark -i lo -n -l -f 'udp dst port 5030' -T fields -e udp.length -c 5 -a duration:10 2>&1", "r");
    ASSERT_NE(capture, nullptr);
    char line[512];
    // Datagrams sent before the capture runs would be missed, so nothing is sent until the notice
    // appears. If tshark ends without it, the ASSERT stops the test.
    bool capturing = false;
    while (!capturing && fgets(line, sizeof line, capture)) capturing = std::strstr(line, "Capture started") != nullptr;
    ASSERT_TRUE(capturing);
    Pellix::Socket s;
    s.OpenSender();
    s.AddDestination(5030);
    Bytes pixels(2500, 3);
    Pellix::IImage* image = Pellix::ImageFactory::Create(pixels.data(), pixels.size(), 50, 50, kSocketMono8);
    // Payloads of 12, 8, 1024, 1024 and 452 bytes leave here and must be listed as 20, 16, 1032,
    // 1032 and 460.
    s.SendImage(image);
    Pellix::ImageFactory::Destroy(image);
    std::vector<std::string> lengths;
    // Notices share the pipe with the lengths. A length starts with a digit, but so does a closing
    // line such as "5 packets captured", which the strstr test drops.
    while (fgets(line, sizeof line, capture))
        if (line[0] >= '0' && line[0] <= '9' && !std::strstr(line, "captured")) lengths.emplace_back(line);
    pclose(capture);
    // UDP lengths: 8 header bytes beside each payload.
    EXPECT_EQ(lengths, (std::vector<std::string>{"20\n", "16\n", "1032\n", "1032\n", "460\n"}));
}

}  // namespace
}  // namespace socket_test
