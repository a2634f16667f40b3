#pragma once
// A GVCP peer whose answers a test scripts: a UDP socket on port 3956 inside the
// camera namespace, served by its own thread. For each command received, the
// script returns the datagrams to send back (to the command's sender), each from
// the peer's socket or from a second socket on another port (a foreign sender).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.h"
#include "support/netns_pair.h"

namespace GenTL::testing {

struct PeerReply {
    std::vector<uint8_t> bytes;
    bool fromOtherPort = false;
};

class ScriptedGvcpPeer {
public:
    using Bytes = std::vector<uint8_t>;
    using Script = std::function<std::vector<PeerReply>(const Bytes& command)>;

    // Binds address:3956 (address "0.0.0.0" also receives broadcasts) in the camera
    // namespace of pair and starts serving.
    ScriptedGvcpPeer(const tavric::testing::NetnsPair& pair, const std::string& address, Script script);
    ~ScriptedGvcpPeer();
    bool Ok() const { return ok_; }
    int Commands() const { return commands_.load(); }

    // Builders of typical answers.
    static Bytes DiscoveryAck(uint16_t ackId, const std::string& serial, uint32_t ipHostOrder, uint32_t maskHostOrder,
                              uint16_t answer = 0x0003);
    static Bytes Extension(uint16_t ackId, uint32_t memberCount);
    static uint16_t RequestId(const Bytes& command);

private:
    void Serve();
    tavric::platform::UdpSocket socket_, other_;
    Script script_;
    std::atomic<bool> stop_{false};
    std::atomic<int> commands_{0};
    bool ok_ = false;
    std::thread thread_;
};

}  // namespace GenTL::testing
