// End to end in a namespace pair: the camera emulator streams, a stub engine written
// for this test receives its GVSP blocks into the buffers announced on a stream, and
// a slow consumer waits on the stream's new-buffer event. In OldestFirst and
// OldestFirstOverwrite frames come out in block-id order; after a pause in NewestOnly
// the next frame delivered is the newest completed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camemu/emulator.h"
#include "gentl/modules/ievent.h"
#include "gentl/stream/payload_type.h"
#include "netns/netns_pair.h"
#include "stream_fixture.h"
#include "tests/support/camera_in_pair.h"

using namespace GenTL;
using namespace tavric::testing;
using namespace std::chrono_literals;

namespace {

// The result is in host byte order, since SendTo and the register writes each convert to network
// order themselves.
uint32_t Ipv4(const std::string& text) {
    in_addr a{};
    inet_pton(AF_INET, text.c_str(), &a);
    return ntohl(a.s_addr);
}
// Bytes 0x12 0x34 give 0x1234. Both operands are promoted to int, so the shift loses nothing
// before the cast narrows the result.
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The first byte is widened to uint32_t before the shift by 24; as a plain int, a byte of 0x80 or
// more would reach the sign bit.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// High byte first, whatever the host's own order: 0x0082 is appended as 00 82.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x >> 8));
    v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
    Put16(v, uint16_t(x >> 16));
    Put16(v, uint16_t(x));
}

// A UDP socket in the calling thread's namespace, on an ephemeral port.
class Udp {
public:
    Udp() {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A request for 8 MiB, so that packets can wait in the kernel while the engine thread is
        // busy. The kernel may grant less.
        int buffer = 8 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        // The zeroed address means port 0 and any interface: the kernel picks a free port, which
        // Port() reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Udp() { close(fd_); }
    uint16_t Port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // Takes ip and port in host order. A failed send is not reported here; Gvcp notices it by the
    // missing acknowledgement.
    void SendTo(uint32_t ip, uint16_t port, const std::vector<uint8_t>& bytes) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(ip);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram into buf, or 0 bytes after timeout.
    size_t Receive(std::vector<uint8_t>& buf, std::chrono::milliseconds timeout) const {
        pollfd p{fd_, POLLIN, 0};
        // A timeout and a poll error both come back as 0, as an empty datagram does, so callers
        // read 0 as "nothing to handle".
        if (poll(&p, 1, int(timeout.count())) <= 0) return 0;
        const ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
        return n > 0 ? size_t(n) : 0;
    }

private:
    int fd_ = -1;
};

// Just enough GVCP to set the camera up: acknowledged register and memory writes.
class Gvcp {
public:
    explicit Gvcp(uint32_t camera) : camera_(camera) {}
    bool WriteReg(uint32_t address, uint32_t value) {
        std::vector<uint8_t> payload;
        Put32(payload, address);
        Put32(payload, value);
        return Transact(0x0082, payload);
    }
    // The data goes out as given, so the caller puts it in big-endian order first. Used where a
    // register is wider than WriteReg's 32 bits.
    bool WriteMem(uint32_t address, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> payload;
        Put32(payload, address);
        payload.insert(payload.end(), data.begin(), data.end());
        return Transact(0x0086, payload);
    }

private:
    // Sends the command up to three times and waits about 500 ms for each. All attempts carry the
    // same id, so a late answer to an earlier attempt still counts. False means either that no
    // acknowledgement came or that the camera answered with a non-zero status.
    bool Transact(uint16_t command, const std::vector<uint8_t>& payload) {
        const uint16_t id = next_++;
        // The 8-byte GVCP header: key 0x42, flag 0x01 asking for an acknowledgement, the command,
        // the payload's length without the header, and the request id.
        std::vector<uint8_t> packet = {0x42, 0x01};
        Put16(packet, command);
        Put16(packet, uint16_t(payload.size()));
        Put16(packet, id);
        packet.insert(packet.end(), payload.begin(), payload.end());
        std::vector<uint8_t> ack(600);
        for (int attempt = 0; attempt < 3; ++attempt) {
            socket_.SendTo(camera_, 3956, packet);
            const auto deadline = std::chrono::steady_clock::now() + 500ms;
            // Datagrams that do not match are skipped without ending the attempt; only the
            // deadline or a matching answer does that.
            while (std::chrono::steady_clock::now() < deadline) {
                const size_t n = socket_.Receive(ack, 100ms);
                // In the acknowledgement the status is at offset 0, the command at 2 and the id at
                // 6. The answer to a command has the next higher code, 0x0083 for 0x0082. Testing
                // n first also rejects Receive's 0 and short datagrams whose fields would be left
                // over from an earlier one.
                if (n >= 8 && Be16(&ack[6]) == id && Be16(&ack[2]) == command + 1) return Be16(&ack[0]) == 0;
            }
        }
        return false;
    }
    uint32_t camera_;
    Udp socket_;
    uint16_t next_ = 1;
};

// The register behind a feature of the camera's description (through up to four
// pValue hops).
std::optional<uint32_t> FeatureAddress(const std::string& xml, const std::string& feature) {
    pugi::xml_document doc;
    if (!doc.load_string(xml.c_str())) return std::nullopt;
    std::string name = feature;
    // Five rounds are the feature's own node plus four pValue hops. The bound also ends the search
    // if nodes refer to each other in a circle.
    for (int hop = 0; hop < 5; ++hop) {
        pugi::xml_node n = doc.find_node([&](pugi::xml_node x) { return name == x.attribute("Name").value(); });
        if (!n) return std::nullopt;
        const std::string kind = n.name();
        // A register node ends the chain. Base 0 lets stoul take the address in hexadecimal with
        // 0x or in decimal.
        if (kind == "IntReg" || kind == "FloatReg") return uint32_t(std::stoul(n.child_value("Address"), nullptr, 0));
        name = n.child_value("pValue");
    }
    return std::nullopt;
}

// The stub engine: receives standard-id GVSP blocks into the stream's buffers through
// the state machine, in the order an engine takes its steps per block.
class StubEngine {
public:
    // Keeps references only, so the stream must outlive the engine. The socket is bound by the
    // time the constructor ends, so Port() is valid before Start.
    StubEngine(TestStream& stream) : stream_(stream), m_(stream.Machine()) {}
    // Joining here matters: destroying a std::thread that is still joinable ends the process.
    ~StubEngine() { Stop(); }
    uint16_t Port() const { return socket_.Port(); }
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    // Can be called again, as TearDown and the destructor do: the second call finds no joinable
    // thread. The flag is not cleared, so an engine runs only once.
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint64_t LastCompleted() const { return lastCompleted_; }
    uint64_t Completed() const { return completed_; }

private:
    void Run() {
        std::vector<uint8_t> p(9000);
        // The buffer this thread holds between taking it from input and handing it on. Null means
        // that no block is open.
        BUFFER_HANDLE current = nullptr;
        uint64_t currentBlock = 0, payloadPerPacket = 0;
        while (!stop_) {
            // The short timeout bounds how long Stop waits for the thread to see the flag.
            const size_t n = socket_.Receive(p, 20ms);
            if (n < 8) continue;
            // The GVSP header has the 16-bit block id at offset 2 and, from offset 4, a format
            // byte followed by a 24-bit packet id. A word of 0x03000005 there is format 3, packet
            // 5.
            const uint16_t block = Be16(&p[2]);
            const uint8_t format = p[4] & 0x0F;
            const uint32_t packetId = Be32(&p[4]) & 0x00FFFFFF;
            if (format == 1 && n >= 8 + 36) {  // leader
                const uint64_t mode = stream_.GetBufferHandlingMode();
                // Recycling and giving back the unfinished block both come before the pop, so a
                // buffer they return to input can already serve this block.
                m_.RecycleOldestOutputBuffer(mode);
                if (current) m_.QueueBufferToInput(current);  // an unfinished block: give it back
                current = m_.PopInputToFill();
                // Set even when no buffer was free. In that case current is null, and the block's
                // remaining packets fall through both branches below until the next leader.
                currentBlock = block;
                payloadPerPacket = 0;
                if (!current) continue;  // no buffer: the frame is lost
                Buffer& b = BufferAt(current);
                std::lock_guard<std::mutex> g(b.infoLock);
                b.frameId = block;
                // Offsets count from the start of the datagram, 8 header bytes included. The last
                // field read ends at byte 32, within the 44 bytes checked above.
                b.payloadType = Be16(&p[10]);
                b.pixelFormat = Be32(&p[20]);
                b.width = Be32(&p[24]);
                b.height = Be32(&p[28]);
                // One byte per pixel, as in Mono8: 256 x 64 gives 16384.
                b.dataSize = b.width * b.height;
                b.leaderSeen = true;
            } else if (format == 3 && current && block == currentBlock) {  // payload
                const size_t bytes = n - 8;
                // The block's first payload packet received sets the stride; a shorter last packet
                // leaves it as it is.
                if (!payloadPerPacket) payloadPerPacket = bytes;
                Buffer& b = BufferAt(current);
                std::lock_guard<std::mutex> g(b.infoLock);
                // Payload packet ids start at 1, the leader having 0. With 1464 bytes per packet,
                // packet 3 lands at offset 2928, so packets may arrive out of order.
                const uint64_t offset = (packetId - 1) * payloadPerPacket;
                // A packet that would run past the buffer is dropped and not counted. Packet id 0
                // is refused here too, as the unsigned subtraction wraps to a huge offset.
                if (offset + bytes <= b.size) {
                    std::memcpy(static_cast<uint8_t*>(b.base) + offset, &p[8], bytes);
                    b.receivedBytes += uint32_t(bytes);
                }
            } else if (format == 2 && current && block == currentBlock) {  // trailer
                {
                    // The inner scope releases infoLock before the state machine is called with
                    // this buffer.
                    Buffer& b = BufferAt(current);
                    std::lock_guard<std::mutex> g(b.infoLock);
                    b.trailerSeen = true;
                    b.sizeFilled = b.receivedBytes;
                    // The trailer closes the block even with gaps. One lost packet of 1464 bytes
                    // leaves 14920 of 16384, and the frame goes out marked incomplete.
                    b.incomplete = b.sizeFilled < b.dataSize;
                    b.newData = true;
                    MapGvspPayloadType(b.payloadType, b);
                }
                const uint64_t mode = stream_.GetBufferHandlingMode();
                // In NewestOnly, frames still waiting go back to input before the new one is
                // queued, so at most one waits. The other way round, the flush would take the new
                // frame as well.
                if (mode == kNewestOnly && m_.GetOutputQueueCount() > 0)
                    m_.FlushQueue(ACQ_QUEUE_OUTPUT_TO_INPUT, mode, true);
                if (m_.QueueBufferToOutput(current) == GC_ERR_SUCCESS) {
                    // The block id is stored before the count rises, so a reader who sees the new
                    // count also sees at least this block.
                    lastCompleted_ = currentBlock;
                    ++completed_;
                }
                current = nullptr;
            }
        }
        // A block cut off by Stop returns its buffer to input instead of leaving it held by
        // nobody.
        if (current) m_.QueueBufferToInput(current);
    }

    TestStream& stream_;
    BufferStateMachine& m_;
    Udp socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> lastCompleted_{0};
    std::atomic<uint64_t> completed_{0};
};

// These set the camera's registers, the size of each announced buffer and the fill Next expects,
// so all three change together.
constexpr uint32_t kWidth = 256, kHeight = 64;  // 16 KiB Mono8 frames

class StreamFromEmulator : public ::testing::TestWithParam<uint64_t> {
protected:
    // The receiving side is built first: buffers queued, event registered, engine running. Only
    // then is the camera configured, and AcquisitionStart is written last, so the first frame
    // finds everything ready.
    void SetUp() override {
        std::string why;
        pair_ = NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        tavric::camemu::EmulatorConfig cfg;
        // The Gvcp client exists only inside SetUp and nothing refreshes the control channel
        // afterwards, so the heartbeat timeout has to outlast the whole test.
        cfg.heartbeat_timeout_ms = 60000;
        std::string error;
        camera_ = tavric::testing::StartCameraInPair(*pair_, cfg, &error);
        ASSERT_TRUE(camera_) << error;
        stream_ = std::make_unique<TestStream>(&device_);
        stream_->SetHandlingMode(GetParam());
        for (int i = 0; i < 4; ++i) {
            BUFFER_HANDLE h = nullptr;
            ASSERT_EQ(stream_->Machine().AllocAndAnnounceBuffer(kWidth * kHeight, nullptr, &h), 0);
            ASSERT_EQ(stream_->Machine().QueueBufferToInput(h), 0);
        }
        ASSERT_EQ(stream_->RegisterEvent(EVENT_NEW_BUFFER, &hEvent_), 0);
        event_ = dynamic_cast<IEvent*>(HandleModule(hEvent_));
        engine_ = std::make_unique<StubEngine>(*stream_);
        engine_->Start();
        stream_->SetGrabbing(true);

        const std::string xml = camera_->Xml();
        Gvcp gvcp(Ipv4(pair_->CameraAddress()));
        // Control is taken first because a GigE Vision device refuses register writes from an
        // application without it.
        ASSERT_TRUE(gvcp.WriteReg(0x0A00, 2));  // CCP: control
        for (auto [feature, value] : {std::pair<const char*, uint32_t>{"Width", kWidth}, {"Height", kHeight}}) {
            auto address = FeatureAddress(xml, feature);
            ASSERT_TRUE(address) << feature;
            ASSERT_TRUE(gvcp.WriteReg(*address, value)) << feature;
        }
        auto rate = FeatureAddress(xml, "AcquisitionFrameRate");
        ASSERT_TRUE(rate);
        const double fps = 50.0;
        uint64_t bits;
        // The register takes a 64-bit double, sent high word first. 50.0 has the bits
        // 0x4049000000000000, so the data is 0x40490000 and then 0. At 50 fps a frame comes every
        // 20 ms.
        std::memcpy(&bits, &fps, sizeof bits);
        std::vector<uint8_t> data;
        Put32(data, uint32_t(bits >> 32));
        Put32(data, uint32_t(bits));
        ASSERT_TRUE(gvcp.WriteMem(*rate, data));
        ASSERT_TRUE(gvcp.WriteReg(0x0D18, Ipv4(pair_->HostAddress())));  // SCDA
        ASSERT_TRUE(gvcp.WriteReg(0x0D04, 1500));                        // SCPS
        // The port is written after the destination address and packet size, since a non-zero port
        // is what opens the stream channel.
        ASSERT_TRUE(gvcp.WriteReg(0x0D00, engine_->Port()));             // SCP
        auto start = FeatureAddress(xml, "AcquisitionStart");
        ASSERT_TRUE(start);
        ASSERT_TRUE(gvcp.WriteReg(*start, 1));
    }
    void TearDown() override {
        // Also runs when SetUp skipped or failed halfway, hence the null checks. Camera and engine
        // stop first, so no engine thread is in the state machine while the queues are emptied
        // below.
        if (camera_) camera_->Stop();
        if (engine_) engine_->Stop();
        if (stream_) {
            stream_->SetGrabbing(false);
            stream_->UnregisterEvent(EVENT_NEW_BUFFER);
            BufferStateMachine& m = stream_->Machine();
            // All queues are emptied before any buffer is revoked. The loop then asks for index 0
            // each time, because revoking a buffer moves the next one there.
            m.FlushQueue(ACQ_QUEUE_ALL_DISCARD, 0, false);
            while (BUFFER_HANDLE h = m.GetAnnouncedBuffer(0)) m.RevokeBuffer(h, nullptr, nullptr);
        }
        // The engine holds references into the stream, so it goes first.
        engine_.reset();
        stream_.reset();
        camera_.reset();
        pair_.reset();
    }

    // The next delivered buffer's frame id, size filled and handle (5 s at most).
    bool Next(uint64_t* frameId, BUFFER_HANDLE* handle) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (event_->GetData(&data, &size, 5000) != GC_ERR_SUCCESS) return false;
        INFO_DATATYPE type = 0;
        // size is both input and output, so it is set again before each query.
        size = sizeof *frameId;
        EXPECT_EQ(stream_->GetBufferInfo(data.BufferHandle, BUFFER_INFO_FRAMEID, &type, frameId, &size), 0);
        uint64_t filled = 0, payloadType = 0;
        size = sizeof filled;
        EXPECT_EQ(stream_->GetBufferInfo(data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size), 0);
        // A frame with lost packets fails the test here, though Next still returns true and hands
        // over the buffer.
        EXPECT_EQ(filled, uint64_t{kWidth} * kHeight);
        size = sizeof payloadType;
        EXPECT_EQ(stream_->GetBufferInfo(data.BufferHandle, BUFFER_INFO_PAYLOADTYPE, &type, &payloadType, &size), 0);
        EXPECT_EQ(payloadType, uint64_t{PAYLOAD_TYPE_IMAGE});
        *handle = data.BufferHandle;
        return true;
    }

    std::unique_ptr<NetnsPair> pair_;
    std::unique_ptr<tavric::camemu::Emulator> camera_;
    // Declared before stream_, which is given its address, so it is destroyed after it.
    Device device_;
    std::unique_ptr<TestStream> stream_;
    EVENT_HANDLE hEvent_ = nullptr;
    // Borrowed from the stream and not to be used after UnregisterEvent.
    IEvent* event_ = nullptr;
    std::unique_ptr<StubEngine> engine_;
};

// Two empty subclasses let one fixture run with different mode lists: InOrder with two modes,
// NewestOnly with one.
class InOrder : public StreamFromEmulator {};
class NewestOnly : public StreamFromEmulator {};

TEST_P(InOrder, FramesComeOutInBlockIdOrderWithTheEmulatorsBlockIds) {
    std::vector<uint64_t> frames;
    for (int i = 0; i < 12; ++i) {
        uint64_t frame = 0;
        BUFFER_HANDLE h = nullptr;
        ASSERT_TRUE(Next(&frame, &h)) << "frame " << i;
        frames.push_back(frame);
        // A slow consumer: every third frame takes longer than the camera's period.
        if (i % 3 == 2) std::this_thread::sleep_for(60ms);
        // Without this the four buffers would be used up and the engine would have nothing to
        // fill.
        ASSERT_EQ(stream_->Machine().QueueBufferToInput(h), 0);
    }
    // Ids must rise strictly but may skip, since frames can be lost or overwritten while the
    // consumer sleeps for 60 ms, three camera periods.
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1], frames[i]) << i;
    EXPECT_GE(frames.front(), 1u);
    EXPECT_LE(frames.back(), camera_->Stats().last_block_id);
}

TEST_P(NewestOnly, AfterAPauseTheNextFrameIsTheLastCompleted) {
    uint64_t frame = 0;
    BUFFER_HANDLE h = nullptr;
    ASSERT_TRUE(Next(&frame, &h));
    ASSERT_EQ(stream_->Machine().QueueBufferToInput(h), 0);
    const uint64_t completedBefore = engine_->Completed();
    std::this_thread::sleep_for(1s);  // the consumer's pause
    // About 50 frames fit into the pause; asking for 5 leaves room for a slow host. Five is still
    // more than the four buffers, so some must have been reused without the consumer's help.
    ASSERT_GE(engine_->Completed(), completedBefore + 5) << "the camera kept streaming";
    // Not exactly 1: between the engine's flush and its next queueing the output is briefly empty.
    EXPECT_LE(stream_->Machine().GetOutputQueueCount(), 1u);
    // Read before the wait, so it is a lower bound for the frame that Next delivers.
    const uint64_t newest = engine_->LastCompleted();
    ASSERT_TRUE(Next(&frame, &h));
    // The newest at the time of the call, or one completed while it ran.
    EXPECT_GE(frame, newest);
    EXPECT_LE(frame, engine_->LastCompleted());
    ASSERT_EQ(stream_->Machine().QueueBufferToInput(h), 0);
}

// Becomes the suffix of each test's name, where GoogleTest accepts only letters, digits and
// underscores.
std::string ModeName(const ::testing::TestParamInfo<uint64_t>& i) {
    return i.param == kOldestFirst            ? "OldestFirst"
           : i.param == kOldestFirstOverwrite ? "OldestFirstOverwrite"
                                              : "NewestOnly";
}
INSTANTIATE_TEST_SUITE_P(HandlingModes, InOrder, ::testing::Values(kOldestFirst, kOldestFirstOverwrite), ModeName);
INSTANTIATE_TEST_SUITE_P(HandlingModes, NewestOnly, ::testing::Values(kNewestOnly), ModeName);

}  // namespace
