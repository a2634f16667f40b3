#include "scripted_gvcp_peer.h"

#include <cstring>

namespace GenTL::testing {

namespace plat = tavric::platform;

ScriptedGvcpPeer::ScriptedGvcpPeer(const tavric::testing::NetnsPair& pair, const std::string& address, Script script)
    : script_(std::move(script)) {
    pair.RunInCamera([&] {
        uint32_t a = 0;
        if (!plat::ParseIpv4(address, &a)) return;
        if (socket_.Open() != 0 || other_.Open() != 0) return;
        socket_.SetReuseAddress(true);
        socket_.SetBroadcast(true);
        other_.SetBroadcast(true);
        if (socket_.Bind(plat::Ipv4Endpoint{a, plat::Ipv4Endpoint::FromHostOrder(0, 3956).portNbo}) != 0) return;
        if (other_.Bind(plat::Ipv4Endpoint{a, 0}) != 0) return;
        socket_.SetReceiveTimeout(20);
        ok_ = true;
        thread_ = std::thread([this] { Serve(); });  // stays in the camera namespace
    });
}

ScriptedGvcpPeer::~ScriptedGvcpPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ScriptedGvcpPeer::Serve() {
    std::vector<uint8_t> buf(2048);
    while (!stop_) {
        size_t n = 0;
        plat::Ipv4Endpoint from;
        if (socket_.ReceiveFrom(buf.data(), buf.size(), &n, &from) != 0) continue;
        commands_++;
        for (const auto& r : script_(Bytes(buf.begin(), buf.begin() + n))) {
            size_t sent = 0;
            (r.fromOtherPort ? other_ : socket_).SendTo(r.bytes.data(), r.bytes.size(), from, &sent);
        }
    }
}

ScriptedGvcpPeer::Bytes ScriptedGvcpPeer::DiscoveryAck(uint16_t ackId, const std::string& serial, uint32_t ip,
                                                       uint32_t mask, uint16_t answer) {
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
    std::memcpy(b.data() + 8 + 216, serial.data(), serial.size() < 16 ? serial.size() : 16);
    return b;
}

ScriptedGvcpPeer::Bytes ScriptedGvcpPeer::Extension(uint16_t ackId, uint32_t memberCount) {
    Bytes b(88, 0);
    std::memcpy(b.data(), "TAVR", 4);
    b[6] = static_cast<uint8_t>(ackId >> 8);
    b[7] = static_cast<uint8_t>(ackId);
    b[87] = static_cast<uint8_t>(memberCount);
    return b;
}

uint16_t ScriptedGvcpPeer::RequestId(const Bytes& c) {
    return c.size() >= 8 ? static_cast<uint16_t>((c[6] << 8) | c[7]) : 0;
}

}  // namespace GenTL::testing
