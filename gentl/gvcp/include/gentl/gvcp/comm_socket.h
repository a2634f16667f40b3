#pragma once
// GenTL::CommSocket: the plain control socket of a GVCP handle. A UDP socket bound to
// a host interface address on a random port in [0xC000, 0xFFFF]; one datagram out,
// one datagram in, with a receive time-out.
//
// Threads: no lock of its own; one thread at a time (device sockets are used under
// the device's transaction lock).
// Failures: GC_ERROR codes, with the text stored for the calling thread.

#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "gentl/api/gc_error.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"

namespace GenTL {

using tavric::platform::Ipv4Endpoint;

// What Receive got: the number of bytes stored and who sent them.
struct ReceivedDatagram {
    uint32_t length = 0;
    Ipv4Endpoint from;
    bool oversized = false;  // a datagram larger than the buffer came and was refused
};

inline constexpr uint16_t kGvcpFirstHostPort = 0xC000;
inline constexpr uint16_t kGvcpLastHostPort = 0xFFFF;
inline constexpr uint32_t kGvcpHostPortCount = 0x4000;  // 16384 ports

// Tries tryBind on first, then the following ports of [0xC000, 0xFFFF] (0xFFFF is
// followed by 0xC000) until one succeeds, each port once. Returns the bound port,
// or 0 when every port failed.
uint16_t BindInGvcpPortRange(uint16_t first, const std::function<bool(uint16_t port)>& tryBind);

class CommSocket {
public:
    CommSocket();
    virtual ~CommSocket();
    CommSocket(const CommSocket&) = delete;
    CommSocket& operator=(const CommSocket&) = delete;

    // Binds to local's address on a random port and sets the destination. The plain
    // kind ignores the two MAC keys. A time-out of 0 or less is taken as 1 ms: a
    // control socket never waits without limit.
    virtual GC_ERROR OpenAndBindSocket(const Ipv4Endpoint& local, const std::string& remoteAddress, uint16_t remotePort,
                                       bool broadcast, int32_t timeoutMs, uint64_t hostMac, uint64_t deviceMac);
    virtual GC_ERROR SetTimeout(int32_t timeoutMs, int32_t* previousMs);
    // The receive time-out in force, as last set.
    virtual GC_ERROR GetTimeout(int32_t* timeoutMs);
    // remoteIpNbo other than 0 first replaces the destination address (and stays).
    virtual GC_ERROR Send(const void* data, uint32_t length, uint32_t remoteIpNbo);
    // Waits for one datagram. *received gets its length and sender; callers check
    // both before believing it. A datagram larger than size is a failure. With
    // quietTimeout a time-out returns -1011 and stores nothing.
    virtual GC_ERROR Receive(void* buffer, uint32_t size, bool quietTimeout, ReceivedDatagram* received);
    virtual GC_ERROR Close();

    // Also receives datagrams broadcast to this socket's port that arrive on the
    // given interface, as devices on another subnet answer a discovery or ForceIP.
    // (A socket bound to a unicast address does not see broadcasts on this platform.)
    // Best effort: false when the broadcast port cannot be taken.
    bool ListenForBroadcastReplies(int interfaceIndex);

    const Ipv4Endpoint& Local() const { return local_; }
    const Ipv4Endpoint& Remote() const { return remote_; }

protected:
    Ipv4Endpoint local_;
    Ipv4Endpoint remote_;
    tavric::platform::UdpSocket socket_;
    tavric::platform::UdpSocket broadcastReplies_;  // open only after ListenForBroadcastReplies
    int repliesInterface_ = 0;
    std::mt19937 random_;
    std::string errorReference_;
};

}  // namespace GenTL
