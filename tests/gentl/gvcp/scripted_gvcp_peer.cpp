/*
 * Plays the device end of GVCP over UDP for tests. One thread receives each datagram, records it,
 * passes it with its index to the script, and sends the script's replies when their delays have
 * run out. A mutex guards the recorded commands and the stop flag, which other threads use too;
 * the queue of replies belongs to the serving thread alone. The static helpers build and read
 * message bytes in big-endian order.
 */
#include "scripted_gvcp_peer.h"

#include <algorithm>
#include <cstring>

namespace tavric::testing {

namespace plat = tavric::platform;

bool ScriptedGvcpPeer::Bind(const std::string& address, uint16_t port, bool broadcast) {
    uint32_t ip = 0;
    if (!plat::ParseIpv4(address, &ip)) return false;
    if (socket_.Open() != 0 || other_.Open() != 0) return false;
    if (broadcast) {
        socket_.SetReuseAddress(true);
        socket_.SetBroadcast(true);
        other_.SetBroadcast(true);
    }
    if (socket_.Bind(plat::Ipv4Endpoint{ip, plat::Ipv4Endpoint::FromHostOrder(0, port).portNbo}) != 0) return false;
    // Port 0 gets a port of the system's choosing, so replies from this socket carry a source port
    // other than the one the command was sent to.
    if (other_.Bind(plat::Ipv4Endpoint{ip, 0}) != 0) return false;
    // Read back after binding, since a caller may pass port 0 and needs the real one.
    socket_.LocalEndpoint(&endpoint_);
    // Without a timeout Serve would sit in the receive call and neither send delayed replies nor
    // see the stop flag.
    socket_.SetReceiveTimeout(5);
    ok_ = true;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

ScriptedGvcpPeer::ScriptedGvcpPeer(const std::string& address, uint16_t port, Script script)
    : script_(std::move(script)) {
    Bind(address, port, false);
}

ScriptedGvcpPeer::ScriptedGvcpPeer(const tavric::testing::NetnsPair& pair, const std::string& address, Script script)
    : script_(std::move(script)) {
    pair.RunInCamera([&] { Bind(address, 3956, true); });  // the serving thread starts there
}

ScriptedGvcpPeer::~ScriptedGvcpPeer() {
    {
        // Serve sees the flag at the top of its next pass, so the join waits for the current one.
        // Replies not yet due are dropped.
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
}

std::vector<PeerCommand> ScriptedGvcpPeer::Commands() {
    std::lock_guard<std::mutex> g(mutex_);
    return commands_;
}

bool ScriptedGvcpPeer::WaitForCommands(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    // Counts commands since construction, not since this call. Returns false if fewer than n have
    // arrived when the time is up.
    return arrived_.wait_for(g, timeout, [&] { return commands_.size() >= n; });
}

void ScriptedGvcpPeer::Serve() {
    std::vector<Scheduled> queue;
    uint8_t buf[2048];
    for (;;) {
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (stop_) return;
        }
        size_t length = 0;
        plat::Ipv4Endpoint from;
        if (socket_.ReceiveFrom(buf, sizeof buf, &length, &from) == 0) {
            PeerCommand c{Bytes(buf, buf + length), from, Clock::now()};
            int index = 0;
            {
                // The index is the count before the insertion, 0 for the first command. The lock
                // ends before the script runs, so a script may call Commands() without deadlock.
                std::lock_guard<std::mutex> g(mutex_);
                index = static_cast<int>(commands_.size());
                commands_.push_back(c);
            }
            arrived_.notify_all();
            for (auto& r : script_(c, index))
                queue.push_back({c.at + r.delay, std::move(r.bytes), from, r.fromOtherSocket});
            // Delays count from the command's arrival, and the stable sort keeps the script's
            // order for equal times: delays of 20, 0 and 0 ms go out as second, third, first.
            std::stable_sort(queue.begin(), queue.end(),
                             [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
        }
        const auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            const Scheduled& s = queue.front();
            size_t sent = 0;
            (s.fromOther ? other_ : socket_).SendTo(s.bytes.data(), s.bytes.size(), s.to, &sent);
            // s refers to the front element, so it may be erased only after the send.
            queue.erase(queue.begin());
        }
    }
}

// The length is a parameter of its own so that a script can announce one that differs from the
// payload. Status 0, answer 0x0089, length 4 and id 7 give 00 00 00 89 00 04 00 07.
Bytes ScriptedGvcpPeer::AckWithLength(uint16_t status, uint16_t answer, uint16_t ackId, uint16_t length,
                                      const Bytes& payload) {
    Bytes b(8 + payload.size());
    const uint16_t fields[4] = {status, answer, length, ackId};
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = uint8_t(fields[i] >> 8);
        b[2 * i + 1] = uint8_t(fields[i]);
    }
    std::copy(payload.begin(), payload.end(), b.begin() + 8);
    return b;
}

Bytes ScriptedGvcpPeer::Ack(uint16_t status, uint16_t answer, uint16_t ackId, const Bytes& payload) {
    return AckWithLength(status, answer, ackId, static_cast<uint16_t>(payload.size()), payload);
}

Bytes ScriptedGvcpPeer::PendingAck(uint16_t ackId, uint16_t ms) {
    // 500 ms becomes the payload 00 00 01 F4.
    return Ack(0, 0x0089, ackId, {0, 0, uint8_t(ms >> 8), uint8_t(ms)});
}

Bytes ScriptedGvcpPeer::Words(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return b;
}

Bytes ScriptedGvcpPeer::DiscoveryAck(uint16_t ackId, const std::string& serial, uint32_t ip, uint32_t mask,
                                     uint16_t answer) {
    Bytes b(8 + 248, 0);
    b[2] = static_cast<uint8_t>(answer >> 8);
    b[3] = static_cast<uint8_t>(answer);
    b[5] = 248;
    b[6] = static_cast<uint8_t>(ackId >> 8);
    b[7] = static_cast<uint8_t>(ackId);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[8 + off + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // A MAC address of its own per serial (02:54 and a hash), as distinct cameras have.
    uint32_t hash = 2166136261u;
    for (char ch : serial) hash = (hash ^ static_cast<uint8_t>(ch)) * 16777619u;
    b[8 + 10] = 0x02;
    b[8 + 11] = 0x54;
    put32(12, hash);
    put32(36, ip);
    put32(52, mask);
    // Copies at most 16 bytes. A shorter serial is padded by the zeros already there.
    std::memcpy(b.data() + 8 + 216, serial.data(), serial.size() < 16 ? serial.size() : 16);
    return b;
}

Bytes ScriptedGvcpPeer::Extension(uint16_t ackId, uint32_t memberCount) {
    Bytes b(88, 0);
    std::memcpy(b.data(), "TAVR", 4);
    b[6] = static_cast<uint8_t>(ackId >> 8);
    b[7] = static_cast<uint8_t>(ackId);
    b[87] = static_cast<uint8_t>(memberCount);
    return b;
}

// A command too short to hold the field yields 0, so scripts need no length check of their own.
uint16_t ScriptedGvcpPeer::RequestId(const Bytes& c) { return c.size() >= 8 ? uint16_t(c[6] << 8 | c[7]) : 0; }
uint16_t ScriptedGvcpPeer::CommandCode(const Bytes& c) { return c.size() >= 4 ? uint16_t(c[2] << 8 | c[3]) : 0; }

}  // namespace tavric::testing
