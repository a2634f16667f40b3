#pragma once
// The scripted GVCP peer of the tests: a UDP socket (and a second one on another
// port, to play a foreign sender) served by its own thread. Every command received
// is recorded with its arrival time; the script returns the datagrams to send back
// to the command's sender, each after its own delay.
//
// Create it on the thread (and so in the network namespace) where it should live,
// or give it a namespace pair to live in the camera namespace there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipv4.h"
#include "platform/udp_socket.h"
#include "netns/netns_pair.h"

namespace tavric::testing {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct PeerCommand {
    Bytes bytes;
    tavric::platform::Ipv4Endpoint from;
    Clock::time_point at;
};

struct PeerReply {
    Bytes bytes;
    std::chrono::milliseconds delay{0};  // after the command arrived
    bool fromOtherSocket = false;        // sent from the second socket (another port)
};

class ScriptedGvcpPeer {
public:
    // index counts the commands received before this one.
    using Script = std::function<std::vector<PeerReply>(const PeerCommand& command, int index)>;

    // Binds address:port (port 0: any free port).
    ScriptedGvcpPeer(const std::string& address, uint16_t port, Script script);
    // Binds address:3956 in the camera namespace of pair (address "0.0.0.0" also
    // receives broadcasts); the serving thread stays there.
    ScriptedGvcpPeer(const tavric::testing::NetnsPair& pair, const std::string& address, Script script);
    ~ScriptedGvcpPeer();
    ScriptedGvcpPeer(const ScriptedGvcpPeer&) = delete;
    ScriptedGvcpPeer& operator=(const ScriptedGvcpPeer&) = delete;

    bool Ok() const { return ok_; }
    const tavric::platform::Ipv4Endpoint& Endpoint() const { return endpoint_; }
    std::vector<PeerCommand> Commands();
    // Waits until at least n commands arrived; false after the deadline.
    bool WaitForCommands(size_t n, std::chrono::milliseconds timeout);

    // Answers built the way a camera builds them.
    static Bytes Ack(uint16_t status, uint16_t answer, uint16_t ackId, const Bytes& payload = {});
    // Ack with a length field that differs from the payload actually sent.
    static Bytes AckWithLength(uint16_t status, uint16_t answer, uint16_t ackId, uint16_t length, const Bytes& payload);
    static Bytes PendingAck(uint16_t ackId, uint16_t ms);
    static Bytes Words(std::initializer_list<uint32_t> values);
    // A DISCOVERY_ACK with the whole 248-byte payload, a MAC address of its own per
    // serial, and the vendor discovery extension.
    static Bytes DiscoveryAck(uint16_t ackId, const std::string& serial, uint32_t ipHostOrder, uint32_t maskHostOrder,
                              uint16_t answer = 0x0003);
    static Bytes Extension(uint16_t ackId, uint32_t memberCount);
    static uint16_t RequestId(const Bytes& command);
    static uint16_t CommandCode(const Bytes& command);

private:
    bool Bind(const std::string& address, uint16_t port, bool broadcast);
    void Serve();

    struct Scheduled {
        Clock::time_point due;
        Bytes bytes;
        tavric::platform::Ipv4Endpoint to;
        bool fromOther;
    };

    tavric::platform::UdpSocket socket_, other_;
    tavric::platform::Ipv4Endpoint endpoint_;
    Script script_;
    bool ok_ = false;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<PeerCommand> commands_;  // guarded by mutex_
    bool stop_ = false;                  // guarded by mutex_
    std::thread thread_;
};

}  // namespace tavric::testing
