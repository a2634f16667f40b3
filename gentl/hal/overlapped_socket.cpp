/*
 * Opens UDP sockets for image streams and receives datagrams from them, singly or in batches. The
 * opens that search for a port share process-wide port state under one lock, and every successful
 * open ends in FinishOpen, which resets the receive state and enlarges the kernel buffer. A batch
 * receive takes either one datagram per slot or coalesced receives that are split afterwards; the
 * single receives switch coalescing off first. The pointers a batch returns lead into memory that
 * the next batch reuses. Receive state has no lock, so one thread at a time may receive.
 */
#include "gentl/hal/overlapped_socket.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/log/format_string.h"
#include "platform/no_destructor.h"
#include "platform/socket_error.h"

namespace GenTL {
namespace {

using tavric::platform::kSocketMessageTooLong;
using tavric::platform::kSocketOk;
using tavric::platform::kSocketTimedOut;
namespace log = hal_log;

// The process-wide state of the opens, all under OpenLock().
struct PortState {
    bool unicastStarted = false;
    uint16_t nextUnicastPort = 0;
    bool multicastStarted = false;
    uint16_t multicastStartPort = 0;
};

// The mutex is never destroyed, so a socket opened while the process is shutting down still finds
// it usable. The same holds for the port state below.
std::mutex& OpenLock() {
    static tavric::platform::NoDestructor<std::mutex> m;
    return *m;
}

PortState& Ports() {
    static tavric::platform::NoDestructor<PortState> p;
    return *p;
}

// The range in force: the defaults, replaced by "streamport.config". A count of 0
// would divide the multicast draw by zero and stop no search: the default range
// stands then.
void PortRange(uint16_t* base, uint16_t* count) {
    *base = kStreamPortBase;
    *count = kStreamPortCount;
    // The result is not needed: without a file the defaults set above remain. The file is read at
    // each searching open, so a changed range takes effect without a restart, apart from start
    // ports already chosen.
    ReadStreamPortConfig(*base, *count);
    if (*count == 0) {
        *base = kStreamPortBase;
        *count = kStreamPortCount;
    }
}

std::string ThreadId() {
    std::ostringstream s;
    s << std::this_thread::get_id();
    return s.str();
}

bool IsTimeout(int socketError) { return socketError == kSocketTimedOut || socketError == 11 || socketError == 138; }

std::string Dec(int64_t v) { return std::to_string(v); }

}  // namespace

// Expects two decimal numbers, base and then count. What is missing or above 65535 leaves the
// caller's value: "50000 70000" sets the base and keeps the count, and an unusable base means the
// count is not looked at. Success only says that the file could be opened.
GC_ERROR ReadStreamPortConfig(uint16_t& basePort, uint16_t& portCount) {
    std::ifstream in(kStreamPortConfigFile);
    if (!in) return GC_ERR_NO_DATA;
    unsigned long value = 0;
    if (in >> value && value <= 0xFFFF) {
        basePort = uint16_t(value);
        if (in >> value && value <= 0xFFFF) portCount = uint16_t(value);
    }
    return GC_ERR_SUCCESS;
}

void OverlappedSocket::ResetPortRangeForTesting() {
    std::lock_guard<std::mutex> lock(OpenLock());
    Ports() = PortState{};
}

GC_ERROR OverlappedSocket::OpenAndBindSocket(const Ipv4Endpoint& local) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::OpenAndBindSocket";
    std::lock_guard<std::mutex> lock(OpenLock());
    // Set before anything can fail, because Close decides by it whether to leave a group and
    // AskForRing whether to ask for a ring.
    multicast_ = false;
    uint16_t base, count;
    PortRange(&base, &count);
    PortState& ports = Ports();
    // The configured base is the starting point only for the first unicast open of the process;
    // later opens continue from where the state stands.
    if (!ports.unicastStarted) {
        ports.unicastStarted = true;
        ports.nextUnicastPort = base;
    }
    Ipv4Endpoint at = Ipv4Endpoint::FromHostOrder(local.HostAddress(), ports.nextUnicastPort);
    if (socket_.Open() != kSocketOk) return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Couldn't open gvsp socket");
    uint16_t p = ports.nextUnicastPort;
    // Tries consecutive ports until one binds, at most count of them. With a count of 3 and a
    // start of 50000 it tries 50000, 50001 and 50002. Coming round to the start port ends the
    // search too.
    for (uint32_t i = 0;;) {
        if (log::Enabled(log::Level::kDebug))
            log::Debug(FormatString("OpenAndBindSocket({0}): bind attempt for port: {1}",
                                    {ThreadId().c_str(), Dec(p).c_str()}));
        const int rc = socket_.Bind(at);
        if (rc == kSocketOk) break;
        if (log::Enabled(log::Level::kDebug))
            log::Debug(FormatString("OpenAndBindSocket({0}): bind failed. rc: {1}, LastErr: {2} for port: {3}",
                                    {ThreadId().c_str(), "-1", Dec(rc).c_str(), Dec(p).c_str()}));
        // After the highest port the search goes on at the configured base, as port 0 would let
        // the system choose one.
        p = p == 65535 ? base : uint16_t(p + 1);
        if (p == ports.nextUnicastPort || ++i >= count) {
            socket_.Close();  // a socket that bound nothing is not left open
            return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvsp socket");
        }
        at.portNbo = Ipv4Endpoint::FromHostOrder(0, p).portNbo;
    }
    // Moves one past the port this open started from, not past the one it bound. If 50000 was
    // taken and 50001 was bound, the next open starts at 50001 and steps on from there.
    ports.nextUnicastPort = ports.nextUnicastPort == 65535 ? base : uint16_t(ports.nextUnicastPort + 1);
    local_ = at;
    FinishOpen(false);
    return GC_ERR_SUCCESS;
}

GC_ERROR OverlappedSocket::OpenAndBindMulticastSocket(const Ipv4Endpoint& local, uint32_t group) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::OpenAndBindMulticastSocket";
    std::lock_guard<std::mutex> lock(OpenLock());
    multicast_ = true;
    uint16_t base, count;
    PortRange(&base, &count);
    PortState& ports = Ports();
    if (!ports.multicastStarted) {
        ports.multicastStarted = true;
        // The start port is drawn once per process: with base 50000 and count 100 it lies between
        // 50000 and 50099. Later multicast opens try the same port first, and since the address
        // may be reused they can share it.
        ports.multicastStartPort = uint16_t(uint32_t(base) + uint32_t(std::rand()) % count);
    }
    Ipv4Endpoint at = Ipv4Endpoint::FromHostOrder(local.HostAddress(), ports.multicastStartPort);
    if (socket_.Open() != kSocketOk) return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Couldn't open gvsp socket");
    // Has to come before the bind to have an effect. It lets a listener on the same host bind the
    // port that the controlling application already uses.
    if (socket_.SetReuseAddress(true) != kSocketOk) {
        socket_.Close();
        return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Unable to reuse port");
    }
    for (uint32_t i = 0;;) {
        // The bind uses the any-address, while the endpoint kept in at, and later in local_,
        // retains the host address. That is what callers read back as the socket's own address.
        Ipv4Endpoint any = at;
        any.addressNbo = 0;
        if (socket_.Bind(any) == kSocketOk) break;
        const uint16_t p = uint16_t(uint32_t(base) + uint32_t(std::rand()) % count);
        // The next port is drawn at random, so ports may repeat. Drawing the start port again ends
        // the search early, and so does using up count attempts; with a count of 1 the first
        // failed bind is the last.
        if (p == ports.multicastStartPort || ++i >= count) {
            socket_.Close();
            return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvsp socket");
        }
        at.portNbo = Ipv4Endpoint::FromHostOrder(0, p).portNbo;
    }
    local_ = at;
    // JoinGroup closes the socket itself when it fails, so nothing is left to clean up here.
    if (const GC_ERROR rc = JoinGroup(kFn, __LINE__, group, local); rc != GC_ERR_SUCCESS) return rc;
    FinishOpen(true);
    return GC_ERR_SUCCESS;
}

// The camera already sends to a fixed port, so there is no search and the shared port state is not
// touched. That is why this open takes no lock.
GC_ERROR OverlappedSocket::OpenAndBindMulticastListener(const Ipv4Endpoint& local, uint32_t group, uint16_t port) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::OpenAndBindMulticastListener";
    multicast_ = true;
    const Ipv4Endpoint at = Ipv4Endpoint::FromHostOrder(local.HostAddress(), port);
    if (socket_.Open() != kSocketOk) return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Couldn't open gvsp socket");
    if (socket_.SetReuseAddress(true) != kSocketOk) {
        socket_.Close();
        return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Unable to reuse port");
    }
    // Bound to the any-address with the port: this system delivers a group's
    // datagrams only to sockets bound to the group or to the any-address, never to
    // one bound to a host address. The interface is chosen by the membership.
    Ipv4Endpoint any = at;
    any.addressNbo = 0;
    if (const int rc = socket_.Bind(any); rc != kSocketOk) {
        socket_.Close();
        if (rc == tavric::platform::kSocketAccessDenied)
            return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED,
                               "Permission denied while binding listener to gvsp socket. Restarting master to bind "
                               "multicast to new socket may fix this");
        return GENTL_RAISE(kFn, GC_ERR_RESOURCE_EXHAUSTED, "Unable to bind to gvsp socket");
    }
    local_ = at;
    if (const GC_ERROR rc = JoinGroup(kFn, __LINE__, group, local); rc != GC_ERR_SUCCESS) return rc;
    FinishOpen(true);
    return GC_ERR_SUCCESS;
}

// The group is joined on the host interface the socket was opened for: with the
// any-interface the system picks one through its routes, which a host may lack.
GC_ERROR OverlappedSocket::JoinGroup(const char* function, int line, uint32_t group, const Ipv4Endpoint& local) {
    // The membership is remembered because Close has to leave the same group on the same
    // interface. The group arrives in host order and is converted; the interface is already in
    // network order.
    membership_.groupNbo = Ipv4Endpoint::FromHostOrder(group, 0).addressNbo;
    membership_.interfaceNbo = local.addressNbo;
    if (socket_.JoinMulticastGroup(membership_.groupNbo, membership_.interfaceNbo) != kSocketOk) {
        socket_.Close();
        return RaiseError(GC_ERR_RESOURCE_EXHAUSTED, function, line, "Unable to add multicast group");
    }
    return GC_ERR_SUCCESS;
}

// Brings the receive state back to that of a fresh socket and tunes the kernel buffer. Failures
// are only logged: the socket is bound by now and can receive with whatever buffer it has.
void OverlappedSocket::FinishOpen(bool multicastTexts) {
    coalescingAsked_ = coalescing_ = ringAsked_ = false;
    // Mirrors the time-out set on the socket, so that a receive makes the system call only when
    // its time-out differs.
    receiveTimeoutMs_ = kOpenedReceiveTimeoutMs;
    socket_.SetReceiveTimeout(kOpenedReceiveTimeoutMs);
    int old = 0;
    if (socket_.GetReceiveBufferSize(&old) != kSocketOk) {
        log::ErrorWithCode(multicastTexts ? "Error getting socket opts" : "Error getting socket opts, errno",
                           socket_.LastSystemError());
        old = 0;
    }
    // Asks for 1024 times the current size, computed in 64 bits because it can pass the int range.
    // 212992 becomes 218103808, which fits; 4194304 would become 4294967296 and is cut to INT_MAX.
    const int64_t wanted64 = int64_t(old) << 10;
    const int wanted = wanted64 > INT_MAX ? INT_MAX : int(wanted64);
    if (socket_.SetReceiveBufferSize(wanted) != kSocketOk)
        log::ErrorWithCode(multicastTexts ? "Error setting socket opts" : "Error setting socket opts, errno",
                           socket_.LastSystemError());
    int now = 0;
    // Zero means no pause between batches, and it stays so if the size cannot be read back.
    // Otherwise a kernel buffer of 4000000 bytes gives 1000000 bytes, or 8000000 bits at 10 bits
    // per nanosecond: 800000 ns, subject to the upper limit.
    coalesceNs_ = 0;
    if (socket_.GetReceiveBufferSize(&now) != kSocketOk) {
        log::ErrorWithCode(multicastTexts ? "Error getting socket opts" : "Error getting socket opts, errno",
                           socket_.LastSystemError());
        return;
    }
    // A quarter of what the kernel holds (it counts its own overhead too) at 10 Gbit/s.
    coalesceNs_ = std::min<int64_t>(int64_t(now) / 4 * 8 / 10, int64_t(kReceiveCoalesceMaxUs) * 1000);
    // The system keeps and reads back twice the size it was given.
    if (int64_t(now) == wanted64 || int64_t(now) == 2 * int64_t(wanted)) return;
    if (multicastTexts)
        log::Error("SO_RCVBUF didn't set correctly");
    else
        log::Error(FormatString("SO_RCVBUF didn't set correctly, tried setting {0}, but it set {1}",
                                {Dec(wanted).c_str(), Dec(now).c_str()}));
}

GC_ERROR OverlappedSocket::Send(const void* data, uint32_t length, const Ipv4Endpoint& to) {
    size_t sent = 0;
    const int rc = socket_.SendTo(data, length, to, &sent);
    // A datagram that was sent only in part counts as failed as well.
    if (rc == kSocketOk && sent == length) return GC_ERR_SUCCESS;
    log::ErrorWithCode("GenTL::CommSocket::Send sendto Failed", rc);
    return GENTL_RAISE("GenTL::OverlappedSocket::Send", GC_ERR_IO,
                       "GenTL::CommSocket::Send sendto Failed : " + Dec(rc));
}

// The receives store receiveTimeoutMs_ only after this succeeds, so a time-out that could not be
// set is tried again on the next receive.
GC_ERROR OverlappedSocket::SetTimeout(uint32_t timeoutMs) {
    const int rc = socket_.SetReceiveTimeout(timeoutMs);
    if (rc == kSocketOk) return GC_ERR_SUCCESS;
    log::ErrorWithCode("GenTL::CommSocket::SetTimeout Failed", rc);
    return GENTL_RAISE("GenTL::OverlappedSocket::SetTimeout", GC_ERR_ABORT,
                       "setsockopt(SO_RCVTIMEO) failed with socket error " + Dec(rc));
}

// Turns a socket error into the error code and text the receives return. Time-outs get a code of
// their own, so callers can tell an idle stream from a broken socket; everything else is an I/O
// error. The last argument selects whether the error is chained or raised.
GC_ERROR OverlappedSocket::ReceiveFailed(const char* function, int line, int e, uint32_t length, bool push) {
    log::ErrorWithCode("GenTL::OverlappedSocket::Receive recvfrom Failed", e);
    log::ErrorWithCode("GenTL::OverlappedSocket::Receive recvfrom Buffer size", length);
    const bool timeout = IsTimeout(e);
    const GC_ERROR code = timeout ? GC_ERR_TIMEOUT : GC_ERR_IO;
    const std::string text = timeout ? "GenTL::OverlappedSocket::Receive recvfrom Failed: TIMEOUT"
                                     : "GenTL::OverlappedSocket::Receive recvfrom Failed: " + Dec(e);
    return push ? ChainError(code, function, line, text) : RaiseError(code, function, line, text);
}

// A zero address lifts the filter, and a zero port accepts every port of that address. Neither
// opening nor closing the socket resets it, so it also holds after a reopen.
void OverlappedSocket::KeepOnlySender(const Ipv4Endpoint& sender) { sender_ = sender; }

bool OverlappedSocket::Keeps(const Ipv4Endpoint& from) {
    if (sender_.addressNbo == 0) return true;
    if (from.addressNbo == sender_.addressNbo && (sender_.portNbo == 0 || from.portNbo == sender_.portNbo)) return true;
    // Every foreign datagram is counted, but at most the first one is logged, so that a steady
    // foreign sender cannot flood the log.
    if (foreign_.fetch_add(1) == 0 && log::Enabled(log::Level::kDebug))
        log::Debug("GenTL::OverlappedSocket::Receive dropped a datagram of " + from.ToString() + ", expecting " +
                   sender_.ToString());
    return false;
}

GC_ERROR OverlappedSocket::GetNextResult(void* buffer, uint32_t length, int32_t* count, uint32_t timeoutMs,
                                         Ipv4Endpoint* from) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::GetNextResult";
    // With coalescing on, one receive could bring several datagrams joined in the caller's buffer,
    // while this method reports a single length.
    StopCoalescing();
    AskForRing();
    if (timeoutMs != receiveTimeoutMs_) {
        if (const GC_ERROR rc = SetTimeout(timeoutMs); rc != GC_ERR_SUCCESS)
            return ChainError(rc, kFn, __LINE__, ErrorCodeToName(rc));
        receiveTimeoutMs_ = timeoutMs;
    }
    // Foreign datagrams do not extend the wait by more than one receive time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t n = 0;
        Ipv4Endpoint sender;
        const int rc = socket_.ReceiveFrom(buffer, length, &n, &sender);
        // Datagrams too long for the buffer are filtered as well; otherwise an oversized one from
        // a foreign sender would be reported as a failure of this stream.
        if ((rc == kSocketOk || rc == kSocketMessageTooLong) && !Keeps(sender)) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            return ReceiveFailed(kFn, __LINE__, kSocketTimedOut, length, true);
        }
        if (rc == kSocketOk) {
            if (count) *count = int32_t(n);
            if (from) *from = sender;
            return GC_ERR_SUCCESS;
        }
        return ReceiveFailed(kFn, __LINE__, rc, length, true);
    }
}

// Lets the kernel queue fill a little before the next system call, so that fewer calls bring more
// datagrams each. The flag is cleared whether or not it slept, so one short batch causes one pause
// at most.
void OverlappedSocket::PauseAfterShortBatch() {
    if (lastBatchShort_ && pauseNs_ > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(pauseNs_));
    lastBatchShort_ = false;
}

void OverlappedSocket::BatchTaken(uint64_t bytes, bool queueEmptied, int64_t waitedNs) {
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    // A short batch the call had to wait longer than the moment for came from a
    // trickle (a slow frame rate, a packet delay): waiting that moment would only
    // add a wake-up per datagram.
    lastBatchShort_ = queueEmptied && waitedNs < coalesceNs_;
    // The pause: as long as the datagrams take to fill a batch at the rate these
    // came (since the last batch was taken), never past what the kernel holds.
    const int64_t since = lastBatchNs_ > 0 ? now - lastBatchNs_ : 0;
    // Stored even for a batch that is not short, so the next rate covers just the time between two
    // batches, including any pause.
    lastBatchNs_ = now;
    // Scales the elapsed time up to a full batch: if a quarter of a batch's bytes came in 100000
    // ns, a whole one takes 400000 ns. Without an earlier batch or any bytes there is no rate to
    // go by, and the upper limit is used.
    const double fill = bytes > 0 && since > 0
                            ? double(since) * double(kReceiveBatchDatagrams) * double(batchLength_) / double(bytes)
                            : double(coalesceNs_);
    pauseNs_ = fill < double(coalesceNs_) ? int64_t(fill) : coalesceNs_;
}

// Receives until at least one datagram is kept. The callable gets the number of slots filled,
// writes the kept ones to batch_ and returns how many there are. When all were foreign it returns
// 0 and the wait goes on until the deadline.
template <class Take>
GC_ERROR OverlappedSocket::ReceiveSlots(tavric::platform::UdpSocket::Slot* slots, uint32_t slotCount, uint32_t length,
                                        uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count, Take take) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::GetNextResult";
    PauseAfterShortBatch();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t n = 0;
        const auto called = std::chrono::steady_clock::now();
        const int rc = socket_.ReceiveMany(slots, slotCount, &n);
        if (rc != kSocketOk) return ReceiveFailed(kFn, __LINE__, rc, length, true);
        const int64_t waited = std::chrono::nanoseconds(std::chrono::steady_clock::now() - called).count();
        if (const uint32_t kept = take(n); kept > 0) {
            uint64_t bytes = 0;
            // Foreign datagrams count here too, since they filled the same kernel queue and so
            // belong to its rate.
            for (size_t i = 0; i < n; ++i) bytes += slots[i].length;
            BatchTaken(bytes, n < slotCount, waited);
            *datagrams = batch_.data();
            *count = kept;
            return GC_ERR_SUCCESS;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return ReceiveFailed(kFn, __LINE__, kSocketTimedOut, length, true);
    }
}

// Receives up to a batch of datagrams, optionally putting each payload straight into memory the
// caller names. The datagrams returned stay usable only until the next batch, which writes over
// the same buffers.
GC_ERROR OverlappedSocket::ReceiveBatch(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams,
                                        uint32_t* count, const BatchPlacement* placement) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::GetNextResult";
    *count = 0;
    *datagrams = nullptr;
    if (timeoutMs != receiveTimeoutMs_) {
        if (const GC_ERROR rc = SetTimeout(timeoutMs); rc != GC_ERR_SUCCESS)
            return ChainError(rc, kFn, __LINE__, ErrorCodeToName(rc));
        receiveTimeoutMs_ = timeoutMs;
    }
    // The buffers are rebuilt only when the datagram length changes, so a steady stream allocates
    // nothing here from batch to batch.
    if (batchLength_ != length || batch_.empty()) {
        batchMemory_.assign(size_t(length) * kReceiveBatchDatagrams, 0);
        batch_.assign(kReceiveBatchDatagrams, SocketDatagram{});
        batchLength_ = length;
    }
    AskForRing();
    // Asked once per open. A refusal is remembered, and batches then use the slots below until the
    // socket is closed or opened again.
    if (!coalescingAsked_) {
        coalescingAsked_ = true;
        coalescing_ = socket_.SetReceiveCoalescing(true) == kSocketOk;
    }
    if (coalescing_) return ReceiveCoalesced(length, timeoutMs, datagrams, count, placement);
    tavric::platform::UdpSocket::Slot slots[kReceiveBatchDatagrams];
    const uint32_t placed = placement ? std::min(placement->count, kReceiveBatchDatagrams) : 0;
    for (uint32_t i = 0; i < kReceiveBatchDatagrams; ++i) {
        slots[i].buffer = batchMemory_.data() + size_t(i) * length;
        // A datagram is split only if header and payload together fit the stated length.
        // Otherwise, and beyond the last place given, it is received whole into the batch memory.
        const bool scattered = i < placed && placement->headerLength + placement->payloadLength <= length;
        slots[i].size = scattered ? placement->headerLength : length;
        slots[i].second = scattered ? placement->payloads[i] : nullptr;
        slots[i].secondSize = scattered ? placement->payloadLength : 0;
    }
    return ReceiveSlots(slots, kReceiveBatchDatagrams, length, timeoutMs, datagrams, count, [&](size_t n) {
        uint32_t kept = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!Keeps(slots[i].from)) continue;
            // Kept datagrams close up over foreign ones, but their bytes stay where they were
            // received. After one foreign datagram in slot 0, entry 0 points to the buffers of
            // slot 1, so a payload has to be found by its pointer and not by its index.
            SocketDatagram& d = batch_[kept++];
            d.data = static_cast<uint8_t*>(slots[i].buffer);
            d.length = uint32_t(slots[i].length);
            // Null tells the reader that everything lies in data. It is set only if bytes went
            // past the header part; the length always covers header and payload together.
            d.payload =
                slots[i].second && slots[i].length > slots[i].size ? static_cast<uint8_t*>(slots[i].second) : nullptr;
            // A cut datagram stays in the batch with its own error, and the call as a whole still
            // succeeds. Callers have to look at each status.
            d.status =
                slots[i].truncated ? ReceiveFailed(kFn, __LINE__, kSocketMessageTooLong, length, true) : GC_ERR_SUCCESS;
        }
        return kept;
    });
}

// Finds the single datagrams in one coalesced receive, whose bytes filled the header and payload
// pairs first and then the tail. If the pieces match the foreseen length, they are used where they
// lie; if not, the bytes are joined in the tail and cut there. At most room datagrams are
// returned, and the rest is dropped.
uint32_t SplitCoalescedReceive(const CoalescedLayout& l, size_t length, size_t segment, uint32_t whole,
                               SplitDatagram* out, uint32_t room) {
    if (room == 0) return 0;
    length = std::min(length, l.tailSize);  // more never comes (the tail alone holds a whole receive)
    const size_t foreseen = size_t(l.headerLength) + l.payloadLength;
    // Every datagram but the last has the segment length. With 3000 bytes and a segment of 1008
    // there are three, the last of 984 bytes. No segment, or one not below the total, means a
    // single datagram, and a length of zero still yields one empty datagram.
    const size_t step = segment > 0 && segment < length ? segment : length;
    const size_t count = step == 0 ? 1 : (length + step - 1) / step;
    if (l.pairs > 0 && count == 1) {
        // One datagram in the first pair, as a placed receive of one.
        const bool tooLong = length > foreseen;
        const uint32_t n = uint32_t(tooLong ? foreseen : length);
        out[0] = SplitDatagram{l.headers[0], n, n > l.headerLength ? l.payloads[0] : nullptr, tooLong};
        return 1;
    }
    uint32_t got = 0;
    // Adds a datagram that lies in one piece; what goes beyond the permitted length is cut off and
    // flagged.
    const auto whole_ = [&](uint8_t* at, size_t n) {
        const bool tooLong = n > whole;
        out[got++] = SplitDatagram{at, uint32_t(tooLong ? whole : n), nullptr, tooLong};
    };
    // Each datagram fills exactly one pair, so nothing is copied. With two pairs and three
    // datagrams, the third starts at the beginning of the tail.
    if (l.pairs > 0 && step == foreseen) {
        for (size_t k = 0; k < count && got < room; ++k) {
            const size_t n = std::min(step, length - k * step);
            if (k < l.pairs)
                out[got++] =
                    SplitDatagram{l.headers[k], uint32_t(n), n > l.headerLength ? l.payloads[k] : nullptr, false};
            else
                whole_(l.tail + (k - l.pairs) * step, n);
        }
        return got;
    }
    if (l.pairs > 0) {
        // Not split where foreseen: put together whole in the tail, its own bytes
        // moved up behind those the pairs took.
        const size_t inPairs = std::min(length, l.pairs * foreseen);
        // This has to precede the copies below, which write over the start of the tail. Source and
        // target may overlap, hence memmove. The result fits, because the length was limited to
        // the tail's size.
        if (length > inPairs) std::memmove(l.tail + inPairs, l.tail, length - inPairs);
        // Walks the pairs in the order they were filled. The limits stop within a header or
        // payload when the bytes run out there, so memory that was not received is not copied.
        for (size_t k = 0, at = 0; at < inPairs; ++k) {
            const size_t h = std::min<size_t>(l.headerLength, inPairs - at);
            std::memcpy(l.tail + at, l.headers[k], h);
            at += h;
            const size_t p = std::min<size_t>(l.payloadLength, inPairs - at);
            std::memcpy(l.tail + at, l.payloads[k], p);
            at += p;
        }
    }
    // Reached without pairs or after joining; in both cases the datagrams lie in the tail, one
    // step apart.
    for (size_t k = 0; k < count && got < room; ++k) whole_(l.tail + k * step, std::min(step, length - k * step));
    return got;
}

namespace {
std::atomic<bool> g_ringAllowed{true};
}  // namespace

// Acts on the whole process, but only on sockets that have not asked since they were opened; a
// ring already in use stays.
void OverlappedSocket::AllowReceiveRingForTesting(bool allowed) { g_ringAllowed.store(allowed); }

void OverlappedSocket::AskForRing() {
    if (ringAsked_) return;
    // Marked before the checks, so that a multicast socket or a refusal is not looked at again on
    // each receive. A refusal is no error: the socket goes on receiving from its own queue.
    ringAsked_ = true;
    if (multicast_ || !g_ringAllowed.load()) return;
    const int rc = socket_.ReceiveThroughRing(kReceiveRingBytes);
    if (log::Enabled(log::Level::kDebug))
        log::Debug(rc == kSocketOk
                       ? "GenTL::OverlappedSocket: " + local_.ToString() + " receives through a packet ring"
                       : "GenTL::OverlappedSocket: " + local_.ToString() +
                             " receives from its own queue (no packet ring: " + Dec(socket_.LastSystemError()) + ")");
}

void OverlappedSocket::StopCoalescing() {
    if (!coalescing_) return;
    (void)socket_.SetReceiveCoalescing(false);
    coalescing_ = false;
    // Forgetting the request lets the next batch switch coalescing on again, so single and batch
    // receives can be mixed on one socket.
    coalescingAsked_ = false;
}

// Fills a batch from several coalesced receives. Each is aimed at the places following the
// datagrams already kept, then split, and its datagrams are added to batch_.
GC_ERROR OverlappedSocket::ReceiveCoalesced(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams,
                                            uint32_t* count, const BatchPlacement* placement) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::GetNextResult";
    using Socket = tavric::platform::UdpSocket;
    constexpr size_t kTail = 65536;
    // The tail must hold the largest receive entire, both when there are no pairs and when the
    // pieces have to be joined in it.
    static_assert(kTail >= Socket::kMostCoalescedBytes);
    constexpr uint32_t kMostSplit = 64;  // datagrams the system coalesces at most
    static_assert(2 * kMostSplit + 1 <= Socket::kMostPieces);
    const uint32_t header = placement ? placement->headerLength : 0;
    const uint32_t payload = placement ? placement->payloadLength : 0;
    // If header and payload do not fit the stated length, no pairs are used at all and every
    // datagram ends up in the tails.
    const uint32_t placed =
        placement && header + payload <= length ? std::min(placement->count, kReceiveBatchDatagrams) : 0;
    // The tails of a batch's receives lie one behind the other: room for a batch of
    // datagrams and one whole receive more.
    const size_t arena = size_t(kReceiveBatchDatagrams) * length + kTail;
    // The memory only grows and is not cleared, since just the bytes a receive has written are
    // read.
    if (tailsSize_ < arena) {
        tailsSize_ = arena;
        tails_ = std::make_unique_for_overwrite<uint8_t[]>(tailsSize_);
    }
    if (split_.size() < kMostSplit) split_.resize(kMostSplit);
    // The loop may begin a receive with one datagram missing from the batch and get up to
    // kMostSplit more, so the result can be larger than kReceiveBatchDatagrams.
    if (batch_.size() < kReceiveBatchDatagrams + kMostSplit) batch_.resize(kReceiveBatchDatagrams + kMostSplit);
    PauseAfterShortBatch();
    // One message a system call: how many datagrams a coalesced receive brings
    // differs from one to the next (the system ends one wherever its poll of the
    // adapter ended), and each receive's pairs are laid out at the places that
    // follow the datagrams already taken, so every payload the sender sent in order
    // lands at its place. The first receive waits, the rest take what is queued.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    // As many pairs as the largest coalesced receive can hold datagrams of the
    // foreseen length: the system reads every piece it is given.
    const uint32_t pairsMost =
        std::min<uint32_t>(kMostSplit, uint32_t(Socket::kMostCoalescedBytes / std::max(header + payload, 1u)) + 1);
    uint8_t* headers[kMostSplit];
    Socket::Piece pieces[2 * kMostSplit + 1];
    uint32_t kept = 0;
    size_t used = 0;  // of the tails
    uint64_t bytes = 0;
    int64_t waited = 0;
    bool emptied = false;
    // Goes on only while the remaining tail memory could hold a whole receive, since its size is
    // not known beforehand.
    while (kept < kReceiveBatchDatagrams && used + kTail <= arena) {
        CoalescedLayout l;
        l.headerLength = header;
        l.payloadLength = payload;
        // Once the caller's places are used up there are no pairs, and the receive goes to the
        // tail alone.
        l.pairs = kept < placed ? std::min(pairsMost, placed - kept) : 0;
        l.headers = headers;
        l.payloads = l.pairs > 0 ? placement->payloads + kept : nullptr;
        l.tail = tails_.get() + used;
        l.tailSize = kTail;
        size_t next = 0;
        for (uint32_t k = 0; k < l.pairs; ++k) {
            headers[k] = batchMemory_.data() + size_t(kept + k) * length;
            pieces[next++] = Socket::Piece{headers[k], header};
            pieces[next++] = Socket::Piece{l.payloads[k], payload};
        }
        // The tail comes last, so it takes only what the pairs could not hold.
        pieces[next++] = Socket::Piece{l.tail, kTail};
        Socket::Slot slot;
        slot.pieces = pieces;
        slot.pieceCount = next;
        size_t n = 0;
        // Waits as long as nothing has been kept, so a foreign first receive does not end the
        // batch. Afterwards an empty queue ends it.
        const bool wait = kept == 0;
        const auto called = std::chrono::steady_clock::now();
        const int rc = socket_.ReceiveMany(&slot, 1, &n, wait);
        if (rc != kSocketOk || n == 0) {
            // Nothing more queued (or a failure, which the next receive meets again).
            if (!wait) {
                emptied = true;
                break;
            }
            return ReceiveFailed(kFn, __LINE__, rc != kSocketOk ? rc : kSocketTimedOut, length, true);
        }
        if (wait) waited = std::chrono::nanoseconds(std::chrono::steady_clock::now() - called).count();
        // Neither the count nor the used tail moves on, so the next receive writes over the
        // foreign one. The deadline matters only while nothing is kept, because later receives do
        // not wait.
        if (!Keeps(slot.from)) {
            if (kept == 0 && std::chrono::steady_clock::now() >= deadline)
                return ReceiveFailed(kFn, __LINE__, kSocketTimedOut, length, true);
            continue;
        }
        bytes += slot.length;
        const uint32_t got = SplitCoalescedReceive(l, slot.length, slot.segment, length, split_.data(), kMostSplit);
        // Counts just the datagrams of receives for which the system named a segment length.
        if (slot.segment > 0) coalesced_.fetch_add(got, std::memory_order_relaxed);
        if (batch_.size() < kept + got) batch_.resize(kept + got);
        for (uint32_t k = 0; k < got; ++k) {
            const SplitDatagram& x = split_[k];
            SocketDatagram& d = batch_[kept++];
            d.data = x.data;
            d.length = x.length;
            d.payload = x.payload;
            d.status = x.tooLong || slot.truncated ? ReceiveFailed(kFn, __LINE__, kSocketMessageTooLong, length, true)
                                                   : GC_ERR_SUCCESS;
        }
        // Moves on by the full length even if the pairs took part of it, because joining may have
        // spread all of it over the tail. The datagrams kept point into that memory, so it cannot
        // be reused within this batch.
        used += std::min<size_t>(slot.length, kTail);
    }
    BatchTaken(bytes, emptied, waited);
    *datagrams = batch_.data();
    *count = kept;
    return GC_ERR_SUCCESS;
}

// Receives one datagram spread over two buffers, typically a header and its payload.
GC_ERROR OverlappedSocket::Receive(void* first, uint32_t firstLength, int32_t* firstCount, void* second,
                                   uint32_t secondLength, int32_t* secondCount, uint32_t timeoutMs) {
    static constexpr const char* kFn = "GenTL::OverlappedSocket::Receive";
    StopCoalescing();
    AskForRing();
    if (timeoutMs != receiveTimeoutMs_) {
        if (const GC_ERROR rc = SetTimeout(timeoutMs); rc != GC_ERR_SUCCESS) return rc;
        receiveTimeoutMs_ = timeoutMs;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t total = 0;
    bool truncated = false;
    for (;;) {
        Ipv4Endpoint sender;
        const int rc = socket_.ReceiveScattered(first, firstLength, second, secondLength, &total, &truncated, &sender);
        if (rc != kSocketOk) return ReceiveFailed(kFn, __LINE__, rc, secondLength, false);
        if (Keeps(sender)) break;
        if (std::chrono::steady_clock::now() >= deadline)
            return ReceiveFailed(kFn, __LINE__, kSocketTimedOut, secondLength, false);
    }
    // The first count is always the full size of the first buffer, and the second is what remains
    // of the total. A datagram of 5 bytes with a first buffer of 8 gives 8 and -3, so a negative
    // second count marks one too short. Both are also set when the datagram was cut.
    if (firstCount) *firstCount = int32_t(firstLength);
    if (secondCount) *secondCount = int32_t(int64_t(total) - int64_t(firstLength));
    if (truncated) {
        log::Error("Packet received was larger than buffer! err = GC_ERR_BUFFER_TOO_SMALL");
        return GENTL_RAISE(kFn, GC_ERR_BUFFER_TOO_SMALL, "Packet received was larger than buffer!");
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR OverlappedSocket::Close() {
    // The group has to be left while the socket still exists. The check for an open socket also
    // covers a failed join, which has closed it already, and a repeated Close.
    if (multicast_ && socket_.IsOpen()) socket_.LeaveMulticastGroup(membership_.groupNbo, membership_.interfaceNbo);
    socket_.Close();
    coalescingAsked_ = coalescing_ = ringAsked_ = false;
    return GC_ERR_SUCCESS;
}

// Any socket the holder had before is destroyed by the assignment, so pointers to it become
// invalid.
void MakeOverlappedSocketHolder(ChannelSocket& holder) {
    holder.name.clear();
    holder.m_pSocket = std::make_unique<OverlappedSocket>();
    holder.word = 0;
}

}  // namespace GenTL
