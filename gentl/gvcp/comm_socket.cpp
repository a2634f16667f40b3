/*
 * Carries GVCP datagrams between a host port from a fixed range and one remote endpoint over UDP.
 * OpenAndBindSocket must come first: it sets the local and remote endpoints that Send, Receive and
 * ListenForBroadcastReplies work from. A second socket can be opened on the same port for answers
 * that devices broadcast, and Receive then waits on both under one deadline. Socket failures are
 * logged with their number and turned into a GC_ERROR, with the receive time-out kept apart from
 * other errors.
 */
#include "gentl/gvcp/comm_socket.h"

#include <chrono>
#include <thread>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "platform/socket_error.h"

namespace GenTL {

namespace sock = tavric::platform;

namespace {
// The first try is not counted, so a send that keeps failing makes 101 tries with 100 waits of 100
// ms, about 10 seconds, before it gives up. The caller's thread is blocked for that time.
constexpr int kSendRetries = 100;
constexpr auto kSendRetryWait = std::chrono::milliseconds(100);

// A receive time-out of 0 means "wait forever" to the socket layer, so 0 and negative values
// become 1 ms.
uint32_t ClampTimeout(int32_t timeoutMs) { return timeoutMs <= 0 ? 1u : static_cast<uint32_t>(timeoutMs); }
}  // namespace

// Tries each port of the range at most once, starting at first and wrapping from the last port to
// the first. A start below the range is moved up to its beginning; one above the range is not
// corrected, so callers must not pass it. The return value 0 means that no port could be bound.
uint16_t BindInGvcpPortRange(uint16_t first, const std::function<bool(uint16_t)>& tryBind) {
    uint32_t port = first < kGvcpFirstHostPort ? kGvcpFirstHostPort : first;
    for (uint32_t attempt = 0; attempt < kGvcpHostPortCount; ++attempt) {
        if (tryBind(static_cast<uint16_t>(port))) return static_cast<uint16_t>(port);
        port = port == kGvcpLastHostPort ? kGvcpFirstHostPort : port + 1;
    }
    return 0;
}

CommSocket::CommSocket() : random_(std::random_device{}()), errorReference_("(Windows Sockets error number)") {}

CommSocket::~CommSocket() = default;

GC_ERROR CommSocket::OpenAndBindSocket(const Ipv4Endpoint& local, const std::string& remoteAddress, uint16_t remotePort,
                                       bool broadcast, int32_t timeoutMs, uint64_t, uint64_t) {
    std::uniform_int_distribution<uint32_t> draw(kGvcpFirstHostPort, kGvcpLastHostPort);
    // A random start makes it unlikely that several sockets or processes opening together all
    // fight for the same first port.
    const uint16_t first = static_cast<uint16_t>(draw(random_));

    // Allows the object to be opened again: the earlier socket is given up before a new one is
    // bound.
    if (socket_.IsOpen()) socket_.Close();
    if (socket_.Open() != sock::kSocketOk)
        return GENTL_RAISE("GenTL::CommSocket::OpenAndBindSocket", GC_ERR_RESOURCE_EXHAUSTED,
                           "failed to open GVCP socket");

    const uint16_t port = BindInGvcpPortRange(first, [&](uint16_t p) {
        return socket_.Bind(Ipv4Endpoint{local.addressNbo, Ipv4Endpoint::FromHostOrder(0, p).portNbo}) ==
               sock::kSocketOk;
    });
    if (port == 0) {
        socket_.Close();
        return GENTL_RAISE("GenTL::CommSocket::OpenAndBindSocket", GC_ERR_RESOURCE_EXHAUSTED,
                           "failed to bind to GVCP socket");
    }
    // Keeps the port that was really bound, not the one first drawn. ListenForBroadcastReplies
    // binds to it, and DriverCommSocket passes it to the driver.
    local_ = Ipv4Endpoint{local.addressNbo, Ipv4Endpoint::FromHostOrder(0, port).portNbo};

    socket_.SetReceiveTimeout(ClampTimeout(timeoutMs));
    socket_.SetBroadcast(broadcast);

    uint32_t address = 0;
    tavric::platform::ParseIpv4(remoteAddress, &address);
    remote_ = Ipv4Endpoint{address, Ipv4Endpoint::FromHostOrder(0, remotePort).portNbo};
    return GC_ERR_SUCCESS;
}

// Reads the old time-out before changing it, so a caller can lengthen the wait for a while and
// then put the old value back. *previousMs is written only when both steps succeed.
GC_ERROR CommSocket::SetTimeout(int32_t timeoutMs, int32_t* previousMs) {
    uint32_t previous = 0;
    int rc = socket_.GetReceiveTimeout(&previous);
    if (rc != sock::kSocketOk) {
        hal_log::ErrorWithCode("GenTL::CommSocket::GetTimeout Failed", rc);
        return GENTL_RAISE("GenTL::CommSocket::SetTimeout", GC_ERR_ABORT,
                           "failed to get socket timeout from getsockopt()");
    }
    rc = socket_.SetReceiveTimeout(ClampTimeout(timeoutMs));
    if (rc != sock::kSocketOk) {
        hal_log::ErrorWithCode("GenTL::CommSocket::SetTimeout Failed", rc);
        return GENTL_RAISE("GenTL::CommSocket::SetTimeout", GC_ERR_ABORT,
                           "failed to set socket timeout from setsockopt()");
    }
    if (previousMs) *previousMs = static_cast<int32_t>(previous);
    return GC_ERR_SUCCESS;
}

GC_ERROR CommSocket::GetTimeout(int32_t* timeoutMs) {
    uint32_t current = 0;
    const int rc = socket_.GetReceiveTimeout(&current);
    if (rc != sock::kSocketOk) {
        hal_log::ErrorWithCode("GenTL::CommSocket::GetTimeout Failed", rc);
        return GENTL_RAISE("GenTL::CommSocket::GetTimeout", GC_ERR_ABORT,
                           "failed to get socket timeout from getsockopt()");
    }
    *timeoutMs = static_cast<int32_t>(current);
    return GC_ERR_SUCCESS;
}

GC_ERROR CommSocket::Send(const void* data, uint32_t length, uint32_t remoteIpNbo) {
    // A non-zero address replaces the stored peer for good: later sends that pass 0 go to it as
    // well. The port stays the one given at opening.
    if (remoteIpNbo != 0) remote_.addressNbo = remoteIpNbo;
    int rc = sock::kSocketOk;
    for (int retry = 0;; ++retry) {
        size_t sent = 0;
        rc = socket_.SendTo(data, length, remote_, &sent);
        if (rc == sock::kSocketOk && sent == length) return GC_ERR_SUCCESS;
        if (rc == sock::kSocketOk) rc = sock::kSocketMessageTooLong;  // partial datagram
        // Only a lack of buffers and a local address that is not available are worth waiting for.
        // Other errors, including a partial send, end the loop at once.
        const bool transient = rc == sock::kSocketNoBuffers || rc == sock::kSocketAddressNotAvailable;
        if (!transient || retry == kSendRetries) break;
        std::this_thread::sleep_for(kSendRetryWait);
    }
    hal_log::ErrorWithCode("GenTL::CommSocket::Send sendto Failed", rc);
    return GENTL_RAISE("GenTL::CommSocket::Send", GC_ERR_IO,
                       "the call to sendto() returned with " + std::to_string(rc) + " " + errorReference_);
}

GC_ERROR CommSocket::Receive(void* buffer, uint32_t size, bool quietTimeout, ReceivedDatagram* received) {
    ReceivedDatagram got;
    size_t length = 0;
    int rc = sock::kSocketOk;
    // Without the broadcast socket a single blocking receive is enough, since the socket's own
    // time-out ends it.
    if (!broadcastReplies_.IsOpen()) {
        rc = socket_.ReceiveFrom(buffer, size, &length, &got.from);
    } else {
        // Wait on both sockets with the receive time-out; broadcasts that arrived on
        // another interface are not this interface's answers.
        uint32_t timeoutMs = 1;
        socket_.GetReceiveTimeout(&timeoutMs);
        // The deadline is fixed once, before the loop. Broadcasts dropped below therefore use up
        // the wait and cannot extend it: after 300 ms of a 1000 ms time-out, the next wait is at
        // most 700 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        const sock::UdpSocket* both[2] = {&socket_, &broadcastReplies_};
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            size_t ready = 0;
            rc = sock::UdpSocket::WaitReadable(both, 2, left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0,
                                               &ready);
            if (rc != sock::kSocketOk) break;
            // Index 0 is the unicast socket in the array above, so whatever it delivers ends the
            // wait, error or not.
            if (ready == 0) {
                rc = socket_.ReceiveFrom(buffer, size, &length, &got.from);
                break;
            }
            int arrival = 0;
            rc = broadcastReplies_.ReceiveFrom(buffer, size, &length, &got.from, &arrival);
            // An arrival index of 0 means the interface is not known, and such a datagram is
            // accepted. One from a different interface is dropped, and its buffer contents are
            // overwritten by the next receive.
            if (arrival == repliesInterface_ || arrival == 0) break;
        }
    }
    got.length = static_cast<uint32_t>(length);
    // Lets the caller tell a datagram larger than its buffer from other failures; the call still
    // fails in that case.
    got.oversized = rc == sock::kSocketMessageTooLong;
    if (rc == sock::kSocketOk) {
        if (received) *received = got;
        return GC_ERR_SUCCESS;
    }
    if (received) {
        *received = ReceivedDatagram{};  // a failed receive delivers nothing to believe
        received->oversized = got.oversized;
    }
    hal_log::ErrorWithCode("GenTL::CommSocket::Receive recvfrom Failed", rc);
    if (rc == sock::kSocketTimedOut) {
        // quietTimeout leaves out only the raised error; the log entry above has been written by
        // then. It suits callers for which silence is a normal end, such as the loop in
        // DeviceAnswers.
        if (quietTimeout) return GC_ERR_TIMEOUT;
        return GENTL_RAISE("GenTL::CommSocket::Receive", GC_ERR_TIMEOUT,
                           "the call to recvfrom() returned with timeout error WSAETIMEDOUT");
    }
    return GENTL_RAISE("GenTL::CommSocket::Receive", GC_ERR_BUSY,
                       "the call to recvfrom() returned with error " + std::to_string(rc) + " " + errorReference_);
}

// Needs an open socket, because the second one is bound to the same port. On a failure after that
// check the second socket is left closed, so Receive goes on with the unicast socket alone.
bool CommSocket::ListenForBroadcastReplies(int interfaceIndex) {
    if (!socket_.IsOpen()) return false;
    broadcastReplies_.Close();
    if (broadcastReplies_.Open() != sock::kSocketOk) return false;
    const Ipv4Endpoint at{0xFFFFFFFFu, local_.portNbo};
    if (broadcastReplies_.Bind(at) != sock::kSocketOk || broadcastReplies_.SetReceiveArrivalInterface(true) != 0) {
        broadcastReplies_.Close();
        return false;
    }
    repliesInterface_ = interfaceIndex;
    return true;
}

// May be called repeatedly: closing a socket that is not open counts as success.
GC_ERROR CommSocket::Close() {
    broadcastReplies_.Close();
    if (!socket_.IsOpen()) return GC_ERR_SUCCESS;
    if (socket_.Close() != sock::kSocketOk)
        return GENTL_RAISE("GenTL::CommSocket::Close", GC_ERR_IO, "failed to close socket.");
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
