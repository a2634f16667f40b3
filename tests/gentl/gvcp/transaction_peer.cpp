/*
 * Plays a scripted device over UDP: the constructor binds two sockets and starts a thread, which
 * records each datagram received, runs the script on it and sends the replies when they fall due.
 * The test's thread reads the record through Commands and WaitForCommands, which share mutex_ with
 * the serving thread. The static functions build big-endian acknowledgements and read the code and
 * id out of a command, so a script can answer the very request it was given.
 */
#include "transaction_peer.h"

#include <algorithm>

namespace GenTL::testing {

namespace plat = tavric::platform;

TransactionPeer::TransactionPeer(const std::string& address, uint16_t port, Script script)
    : script_(std::move(script)) {
    uint32_t ip = 0;
    // A failure here or in the steps below returns before the thread starts, so the destructor
    // finds nothing to join.
    if (!plat::ParseIpv4(address, &ip)) return;
    if (socket_.Open() != 0 || other_.Open() != 0) return;
    if (socket_.Bind(plat::Ipv4Endpoint{ip, plat::Ipv4Endpoint::FromHostOrder(0, port).portNbo}) != 0) return;
    if (other_.Bind(plat::Ipv4Endpoint{ip, 0}) != 0) return;
    socket_.LocalEndpoint(&endpoint_);
    // The bounded wait brings Serve round its loop without traffic, to see stop_ and to send
    // replies that have fallen due.
    socket_.SetReceiveTimeout(5);
    ok_ = true;
    thread_ = std::thread([this] { Serve(); });
}

TransactionPeer::~TransactionPeer() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    // The lock is released before the join, because Serve takes mutex_ to read stop_ and would
    // otherwise never finish.
    if (thread_.joinable()) thread_.join();
}

std::vector<PeerCommand> TransactionPeer::Commands() {
    std::lock_guard<std::mutex> g(mutex_);
    return commands_;
}

bool TransactionPeer::WaitForCommands(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(mutex_);
    return arrived_.wait_for(g, timeout, [&] { return commands_.size() >= n; });
}

void TransactionPeer::Serve() {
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
                std::lock_guard<std::mutex> g(mutex_);
                index = static_cast<int>(commands_.size());
                commands_.push_back(c);
            }
            arrived_.notify_all();
            // The script runs without the lock held, and delays count from the command's arrival,
            // not from the script's return.
            for (auto& r : script_(c, index)) queue.push_back({c.at + r.delay, std::move(r.bytes), from, r.fromOtherSocket});
            // Stable, so replies due at the same moment leave in the order the script listed them.
            std::stable_sort(queue.begin(), queue.end(),
                             [](const Scheduled& a, const Scheduled& b) { return a.due < b.due; });
        }
        const auto now = Clock::now();
        while (!queue.empty() && queue.front().due <= now) {
            const Scheduled& s = queue.front();
            size_t sent = 0;
            (s.fromOther ? other_ : socket_).SendTo(s.bytes.data(), s.bytes.size(), s.to, &sent);
            queue.erase(queue.begin());
        }
    }
}

Bytes TransactionPeer::AckWithLength(uint16_t status, uint16_t answer, uint16_t ackId, uint16_t length,
                                     const Bytes& payload) {
    // Eight header bytes: status, answer, length and id, high byte first. The length is the
    // caller's and may disagree with the payload.
    Bytes b(8 + payload.size());
    const uint16_t fields[4] = {status, answer, length, ackId};
    for (int i = 0; i < 4; ++i) {
        b[2 * i] = uint8_t(fields[i] >> 8);
        b[2 * i + 1] = uint8_t(fields[i]);
    }
    std::copy(payload.begin(), payload.end(), b.begin() + 8);
    return b;
}

Bytes TransactionPeer::Ack(uint16_t status, uint16_t answer, uint16_t ackId, const Bytes& payload) {
    return AckWithLength(status, answer, ackId, static_cast<uint16_t>(payload.size()), payload);
}

Bytes TransactionPeer::PendingAck(uint16_t ackId, uint16_t ms) {
    // Two zero bytes, then the time: 300 ms becomes 00 00 01 2C.
    return Ack(0, 0x0089, ackId, {0, 0, uint8_t(ms >> 8), uint8_t(ms)});
}

Bytes TransactionPeer::Words(std::initializer_list<uint32_t> values) {
    Bytes b;
    for (uint32_t v : values)
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    return b;
}

// A command too short to hold the field gives 0 instead of a read past its end.
uint16_t TransactionPeer::RequestId(const Bytes& c) { return c.size() >= 8 ? uint16_t(c[6] << 8 | c[7]) : 0; }
uint16_t TransactionPeer::CommandCode(const Bytes& c) { return c.size() >= 4 ? uint16_t(c[2] << 8 | c[3]) : 0; }

}  // namespace GenTL::testing
