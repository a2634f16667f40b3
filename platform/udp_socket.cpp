/*
 * Carries IPv4 datagrams over one UDP descriptor, reading them from the socket's own queue or from
 * a packet ring that ReceiveThroughRing sets up beside it. While ring_ is set, a receive asks
 * TakeFromRing first and goes on to the system call when the socket has to answer. LeaveRing takes
 * the socket's filter off and drops the ring at once or after it has been read out. Open must
 * precede the calls that use the descriptor, and Close makes Open possible again. Shutdown touches
 * just shut_ and the descriptor, leaving ring_ to the reading thread.
 */
#include "platform/udp_socket.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/socket_error.h"
#include "udp_receive_ring.h"

namespace tavric::platform {
namespace {

// For WaitReadable, which serves several sockets and records the errno in none of them; calls on
// one socket use Fail.
int LastError() { return SocketErrorFromErrno(errno); }

sockaddr_in ToSockaddr(const Ipv4Endpoint& e) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = e.portNbo;
    a.sin_addr.s_addr = e.addressNbo;
    return a;
}

#ifndef UDP_GRO
// Used where the system header has no such name. A kernel without the option refuses the
// setsockopt, and SetReceiveCoalescing reports that.
constexpr int UDP_GRO = 104;
#endif

// Copies a datagram from the ring over the pieces in turn, as the system scatters a
// receive: the bytes stored (fewer than the datagram's when it did not fit).
size_t CopyOver(const UdpReceiveRing::Datagram& d, const UdpSocket::Piece* pieces, size_t count) {
    size_t stored = 0;
    for (size_t k = 0; k < count && stored < d.length; ++k) {
        // A 100-byte datagram over pieces of 60 and 30 stores 60, then the smaller of 40 and 30,
        // and returns 90; the caller sees the cut by comparing that with d.length.
        const size_t n = d.length - stored < pieces[k].size ? d.length - stored : pieces[k].size;
        // An empty piece may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(pieces[k].data, d.data + stored, n);
        stored += n;
    }
    return stored;
}

}  // namespace

UdpSocket::UdpSocket() = default;
UdpSocket::~UdpSocket() { Close(); }

// Leaves other as a closed socket: its descriptor is -1, so its calls return kSocketNotASocket and
// its destructor closes nothing. The atomics cannot be moved, so their values are exchanged. No
// other thread may be using other meanwhile.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      timeoutMs_(std::exchange(other.timeoutMs_, -1)),
      coalescing_(std::exchange(other.coalescing_, false)),
      arrivalInterface_(std::exchange(other.arrivalInterface_, false)),
      ring_(std::move(other.ring_)),
      ringDraining_(std::exchange(other.ringDraining_, false)),
      shut_(other.shut_.exchange(false)),
      lastSystemError_(other.lastSystemError_.exchange(0, std::memory_order_relaxed)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // Releases the descriptor and ring held so far, which would otherwise leak. The test for
        // self-assignment matters here, as Close would discard the very state about to be moved.
        Close();
        fd_ = std::exchange(other.fd_, -1);
        timeoutMs_ = std::exchange(other.timeoutMs_, -1);
        coalescing_ = std::exchange(other.coalescing_, false);
        arrivalInterface_ = std::exchange(other.arrivalInterface_, false);
        ring_ = std::move(other.ring_);
        ringDraining_ = std::exchange(other.ringDraining_, false);
        shut_.store(other.shut_.exchange(false));
        lastSystemError_.store(other.lastSystemError_.exchange(0, std::memory_order_relaxed),
                               std::memory_order_relaxed);
    }
    return *this;
}

int UdpSocket::Fail() const {
    // Read before anything else can overwrite it, so Fail belongs directly after the failing call.
    // The store is relaxed because the number stands alone and publishes no other data.
    const int e = errno;
    lastSystemError_.store(e, std::memory_order_relaxed);
    return SocketErrorFromErrno(e);
}

int UdpSocket::Open() {
    // An open socket is refused, not replaced; the caller has to Close it first.
    if (fd_ >= 0) return kSocketInvalidArgument;
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd_ < 0 ? Fail() : kSocketOk;
}

int UdpSocket::Bind(const Ipv4Endpoint& local) {
    if (fd_ < 0) return kSocketNotASocket;
    sockaddr_in a = ToSockaddr(local);
    return bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? kSocketOk : Fail();
}

int UdpSocket::LocalEndpoint(Ipv4Endpoint* local) const {
    if (fd_ < 0) return kSocketNotASocket;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return Fail();
    *local = Ipv4Endpoint{a.sin_addr.s_addr, a.sin_port};
    return kSocketOk;
}

// Sets the limit in two places: SO_RCVTIMEO for the blocking system calls, and timeoutMs_ for
// TakeFromRing, whose poll ignores the socket option. Zero means no limit in both. timeoutMs_
// changes only once the kernel has accepted the value, so the two agree.
int UdpSocket::SetReceiveTimeout(uint32_t timeoutMs) {
    if (fd_ < 0) return kSocketNotASocket;
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>(timeoutMs % 1000) * 1000;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return Fail();
    timeoutMs_ = timeoutMs;
    return kSocketOk;
}

int UdpSocket::GetReceiveTimeout(uint32_t* timeoutMs) const {
    if (fd_ < 0) return kSocketNotASocket;
    timeval tv{};
    socklen_t len = sizeof tv;
    // A value set through this class is returned exactly, since the kernel may round what it
    // stores. The kernel's figure serves while timeoutMs_ is -1, with microseconds rounded up:
    // 1500 us reads as 2 ms, and a short limit does not turn into 0, which means none.
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) return Fail();
    *timeoutMs = timeoutMs_ >= 0 ? static_cast<uint32_t>(timeoutMs_)
                                 : static_cast<uint32_t>(tv.tv_sec * 1000 + (tv.tv_usec + 999) / 1000);
    return kSocketOk;
}

int UdpSocket::SetBroadcast(bool allowed) {
    if (fd_ < 0) return kSocketNotASocket;
    int on = allowed ? 1 : 0;
    return setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0 ? kSocketOk : Fail();
}

int UdpSocket::SetReuseAddress(bool allowed) {
    if (fd_ < 0) return kSocketNotASocket;
    int on = allowed ? 1 : 0;
    return setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? kSocketOk : Fail();
}

int UdpSocket::SetReceiveArrivalInterface(bool on) {
    if (fd_ < 0) return kSocketNotASocket;
    int v = on ? 1 : 0;
    if (setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &v, sizeof v) != 0) return Fail();
    // Remembered for the ring path, where no control message exists and ReceiveFrom decides by
    // this flag whether to report the interface.
    arrivalInterface_ = on;
    return kSocketOk;
}

int UdpSocket::WaitReadable(const UdpSocket* const* sockets, size_t count, uint32_t timeoutMs, size_t* ready) {
    pollfd fds[8];
    if (count == 0 || count > 8) return kSocketInvalidArgument;
    // poll skips a negative descriptor, so a closed socket in the list is never reported as ready.
    for (size_t i = 0; i < count; ++i) fds[i] = pollfd{sockets[i]->fd_, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Worked out afresh on each pass, so that a wait interrupted by signals still ends by the
        // original deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int rc = poll(fds, count, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return LastError();
        if (rc == 0) return kSocketTimedOut;
        // Takes the lowest index with an event. Errors and hang-ups count too, as poll reports
        // them unasked; the next receive on that socket then gives the cause.
        for (size_t i = 0; i < count; ++i)
            if (fds[i].revents) {
                *ready = i;
                return kSocketOk;
            }
    }
}

int UdpSocket::SendTo(const void* data, size_t length, const Ipv4Endpoint& to, size_t* sent) {
    *sent = 0;
    if (fd_ < 0) return kSocketNotASocket;
    sockaddr_in a = ToSockaddr(to);
    ssize_t n;
    do {
        n = sendto(fd_, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    *sent = static_cast<size_t>(n);
    return kSocketOk;
}

// Stores one datagram and its sender. One that does not fit gives kSocketMessageTooLong with
// *length at the bytes stored, and the rest is lost: 1500 bytes into a buffer of 1000 give a
// length of 1000. The ring and the socket path keep the same contract.
int UdpSocket::ReceiveFrom(void* buffer, size_t size, size_t* length, Ipv4Endpoint* from, int* arrivalInterface) {
    *length = 0;
    if (arrivalInterface) *arrivalInterface = 0;
    if (fd_ < 0) return kSocketNotASocket;
    if (ring_) switch (TakeFromRing(true)) {
            case RingTake::kDatagram: {
                // d points into the ring's frame, so the copy has to be finished before
                // ReleaseToRing lets the kernel write there again.
                const UdpReceiveRing::Datagram& d = ring_->Taken();
                const Piece room{buffer, size};
                *length = CopyOver(d, &room, 1);
                if (from) *from = d.from;
                if (arrivalInterface && arrivalInterface_) *arrivalInterface = d.ifIndex;
                const bool cut = *length < d.length;
                ReleaseToRing();
                return cut ? kSocketMessageTooLong : kSocketOk;
            }
            case RingTake::kTimedOut:
                // TakeFromRing has set errno to EAGAIN, so a timeout gives the same code here as
                // one from recvmsg.
                return Fail();
            case RingTake::kSocket:
                break;
        }
    sockaddr_in a{};
    iovec iov{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    ssize_t n;
    // MSG_TRUNC makes the call return the datagram's full length, so a datagram that
    // did not fit is recognised instead of being silently cut.
    do {
        // recvmsg writes the actual name and control lengths back into msg, so each try starts
        // with the full sizes.
        msg = msghdr{};
        msg.msg_name = &a;
        msg.msg_namelen = sizeof a;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        n = recvmsg(fd_, &msg, MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    if (from) *from = Ipv4Endpoint{a.sin_addr.s_addr, a.sin_port};
    if (arrivalInterface)
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                // Copied out because CMSG_DATA does not promise alignment for the structure.
                // Without IP_PKTINFO enabled no such message comes, and *arrivalInterface stays 0.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                *arrivalInterface = info.ipi_ifindex;
            }
    if (static_cast<size_t>(n) > size) {
        *length = size;
        return kSocketMessageTooLong;
    }
    *length = static_cast<size_t>(n);
    return kSocketOk;
}

// Fills first and then second from one datagram. Unlike ReceiveFrom, a cut is still kSocketOk:
// *truncated tells of it and *total is the datagram's full length, which can exceed the two sizes
// together.
int UdpSocket::ReceiveScattered(void* first, size_t firstSize, void* second, size_t secondSize, size_t* total,
                                bool* truncated, Ipv4Endpoint* from) {
    *total = 0;
    *truncated = false;
    if (fd_ < 0) return kSocketNotASocket;
    if (ring_) switch (TakeFromRing(true)) {
            case RingTake::kDatagram: {
                const UdpReceiveRing::Datagram& d = ring_->Taken();
                const Piece room[2] = {{first, firstSize}, {second, secondSize}};
                *truncated = CopyOver(d, room, 2) < d.length;
                if (from) *from = d.from;
                *total = d.length;
                ReleaseToRing();
                return kSocketOk;
            }
            case RingTake::kTimedOut:
                return Fail();
            case RingTake::kSocket:
                break;
        }
    iovec iov[2] = {{first, firstSize}, {second, secondSize}};
    sockaddr_in a{};
    msghdr msg{};
    ssize_t n;
    do {
        msg = msghdr{};
        msg.msg_name = &a;
        msg.msg_namelen = sizeof a;
        msg.msg_iov = iov;
        msg.msg_iovlen = 2;
        // MSG_TRUNC in the flags asks for the full length back; msg_flags says
        // whether the datagram was cut.
        n = recvmsg(fd_, &msg, MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    if (from) *from = Ipv4Endpoint{a.sin_addr.s_addr, a.sin_port};
    *total = static_cast<size_t>(n);
    *truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return kSocketOk;
}

// Fills up to kMostMessages slots in one call; slots beyond that, or beyond *received, hold no
// result. With wait it blocks for the first datagram only and then takes what is already there.
int UdpSocket::ReceiveMany(Slot* slots, size_t count, size_t* received, bool wait) {
    *received = 0;
    if (fd_ < 0) return kSocketNotASocket;
    constexpr size_t kMost = kMostMessages;
    count = count < kMost ? count : kMost;
    // Tested before any datagram is taken, so a bad slot costs no data.
    for (size_t i = 0; i < count; ++i)
        if (slots[i].pieces && slots[i].pieceCount > kMostPieces) return kSocketInvalidArgument;
    // With no slots the ring is left alone, since a datagram taken from it would have nowhere to
    // go.
    if (ring_ && count > 0) switch (TakeFromRing(wait)) {
            case RingTake::kDatagram:
                return ReceiveManyFromRing(slots, count, received);
            case RingTake::kTimedOut:
                return Fail();
            case RingTake::kSocket:
                break;
        }
    iovec pairs[kMost][2];
    sockaddr_in a[kMost];
    mmsghdr m[kMost];
    // CMSG_SPACE is a multiple of the header's alignment, so every row of the array is aligned,
    // not just the first.
    alignas(cmsghdr) char control[kMost][CMSG_SPACE(sizeof(int))];
    // The pieces of the slots that have them, one array for the call (this thread's).
    thread_local std::vector<iovec> pieces;
    size_t pieceTotal = 0;
    for (size_t i = 0; i < count; ++i) pieceTotal += slots[i].pieces ? slots[i].pieceCount : 0;
    // Grown to the full total before any pointer into it is taken: a resize inside the loop could
    // move the storage and leave earlier msg_iov values dangling. It keeps its size for the
    // thread's later calls.
    if (pieces.size() < pieceTotal) pieces.resize(pieceTotal);
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        m[i] = mmsghdr{};
        m[i].msg_hdr.msg_name = &a[i];
        m[i].msg_hdr.msg_namelen = sizeof a[i];
        if (slots[i].pieces) {
            for (size_t k = 0; k < slots[i].pieceCount; ++k)
                pieces[next + k] = iovec{slots[i].pieces[k].data, slots[i].pieces[k].size};
            m[i].msg_hdr.msg_iov = pieces.data() + next;
            m[i].msg_hdr.msg_iovlen = slots[i].pieceCount;
            next += slots[i].pieceCount;
        } else {
            pairs[i][0] = iovec{slots[i].buffer, slots[i].size};
            pairs[i][1] = iovec{slots[i].second, slots[i].secondSize};
            m[i].msg_hdr.msg_iov = pairs[i];
            m[i].msg_hdr.msg_iovlen = slots[i].second ? 2 : 1;
        }
        if (coalescing_) {
            m[i].msg_hdr.msg_control = control[i];
            m[i].msg_hdr.msg_controllen = sizeof control[i];
        }
    }
    int n;
    do {
        n = recvmmsg(fd_, m, unsigned(count), (wait ? MSG_WAITFORONE : MSG_DONTWAIT) | MSG_TRUNC, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    for (int i = 0; i < n; ++i) {
        Slot& s = slots[i];
        size_t room = 0;
        if (s.pieces)
            for (size_t k = 0; k < s.pieceCount; ++k) room += s.pieces[k].size;
        else
            room = s.size + (s.second ? s.secondSize : 0);
        // With MSG_TRUNC msg_len is the datagram's full length, so it can exceed the room. The
        // slot's length is then limited to the room, the bytes actually stored.
        s.truncated = (m[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || m[i].msg_len > room;
        s.length = s.truncated ? room : m[i].msg_len;
        s.from = Ipv4Endpoint{a[i].sin_addr.s_addr, a[i].sin_port};
        s.segment = 0;
        if (coalescing_)
            for (cmsghdr* c = CMSG_FIRSTHDR(&m[i].msg_hdr); c; c = CMSG_NXTHDR(&m[i].msg_hdr, c))
                if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                    int segment = 0;
                    std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
                    // Set only when the data holds more than one segment: 3000 bytes with a
                    // segment of 1200 are pieces of 1200, 1200 and 600, while 1200 bytes with 1200
                    // leave 0, a single datagram.
                    if (segment > 0 && size_t(segment) < s.length) s.segment = size_t(segment);
                }
    }
    *received = size_t(n);
    return kSocketOk;
}

// Continues after TakeFromRing has returned kDatagram, so slot 0 uses the datagram already in
// Taken() and only later slots call Peek. It never waits, and at least one slot is filled as count
// is above zero.
int UdpSocket::ReceiveManyFromRing(Slot* slots, size_t count, size_t* received) {
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            const UdpReceiveRing::Next next = ring_->Peek();
            if (next == UdpReceiveRing::Next::kCannot) {
                // The ring's rest and then the socket's own queue come in later receives.
                LeaveRing(true);
                // Peek leaves the frame it could not give at the head; without this the next Peek
                // would meet it again.
                ReleaseToRing();
                break;
            }
            if (next == UdpReceiveRing::Next::kEmpty) break;
        }
        const UdpReceiveRing::Datagram& d = ring_->Taken();
        Slot& s = slots[i];
        // A slot without a second buffer gets a size of 0 there, whatever secondSize says, so
        // CopyOver does not write through null.
        const Piece pair[2] = {{s.buffer, s.size}, {s.second, s.second ? s.secondSize : 0}};
        s.length = s.pieces ? CopyOver(d, s.pieces, s.pieceCount) : CopyOver(d, pair, 2);
        s.truncated = s.length < d.length;
        s.from = d.from;
        s.segment = 0;
        ReleaseToRing();
        *received = i + 1;
    }
    return kSocketOk;
}

// Moves reception to a packet ring. The socket has to be bound to a specific address and port, as
// UdpReceiveRing::Open answers EINVAL when either is zero. Once a ring is in place, further calls
// succeed without effect.
int UdpSocket::ReceiveThroughRing(size_t ringBytes) {
    if (fd_ < 0) return kSocketNotASocket;
    if (ring_) return kSocketOk;
    // Coalescing and the ring exclude each other, and SetReceiveCoalescing refuses the opposite
    // order. shut_ stays set until Close, so a socket that was shut down gets no ring.
    if (coalescing_ || shut_.load()) return kSocketInvalidArgument;
    Ipv4Endpoint local;
    if (const int rc = LocalEndpoint(&local); rc != kSocketOk) return rc;
    int error = 0;
    std::unique_ptr<UdpReceiveRing> ring = UdpReceiveRing::Open(local, ringBytes, &error);
    if (!ring) {
        // Open returns its error through a parameter; Fail reads errno.
        errno = error;
        return Fail();
    }
    // The socket's own queue keeps only what the ring cannot give: a datagram longer
    // than its frames, which came in fragments (the filter sees the UDP header and
    // payload). Those and what the queue holds already are read when the ring is empty.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, uint32_t(ring->LargestDatagram() + 8), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    // The 4 is the number of instructions in code and has to change with it. At an MTU of 1500
    // LargestDatagram is 1472, so the limit is 1480 with the UDP header: 1480 is dropped and 1481
    // is kept.
    sock_fprog program{4, code};
    // The ring is already taking frames here; filtering first would drop datagrams that neither
    // source held. On failure the local ring is destroyed and ring_ stays null, so the socket goes
    // on by itself.
    if (setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) return Fail();
    ring_ = std::move(ring);
    ringDraining_ = false;
    return kSocketOk;
}

// Gives reception back to the socket. With drain the ring stays until its waiting frames have been
// read; without it the ring goes at once. The filter comes off first in both cases, and
// ringDraining_ keeps a later call from detaching it again.
void UdpSocket::LeaveRing(bool drain) {
    if (!ring_) return;
    if (!ringDraining_) {
        int unused = 0;
        (void)setsockopt(fd_, SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
        ringDraining_ = true;
    }
    if (!drain) ring_.reset();
}

void UdpSocket::ReleaseToRing() { ring_->Release(); }

// Decides where the next datagram comes from. kDatagram leaves it in Taken() until the caller
// releases the frame, kTimedOut comes with errno set to EAGAIN, and kSocket sends the caller on to
// its own system call. Without wait it polls once with no delay and looks at the ring once more.
UdpSocket::RingTake UdpSocket::TakeFromRing(bool wait) {
    using Next = UdpReceiveRing::Next;
    // Both 0 and the unset value of -1 mean to wait without limit, as a zero SO_RCVTIMEO does.
    const bool limited = timeoutMs_ > 0;
    std::chrono::steady_clock::time_point deadline;  // set at the first wait: a datagram waiting reads no clock
    for (bool waited = false;; waited = true) {
        if (shut_.load()) {
            LeaveRing(false);
            return RingTake::kSocket;
        }
        const Next next = ring_->Peek();
        if (next == Next::kDatagram) return RingTake::kDatagram;
        if (next == Next::kCannot) {
            LeaveRing(true);
            ReleaseToRing();  // that one comes through the socket, or is lost as the kernel drops it
            // This also sets waited while deadline is still unset, which does no harm:
            // ringDraining_ is now true, so an empty ring returns before the deadline is compared.
            continue;
        }
        // Once draining, the socket's own queue follows the ring's last frame.
        if (ringDraining_) {
            LeaveRing(false);
            return RingTake::kSocket;
        }
        // Tested after Peek, so a datagram that arrived just as the time ran out is still
        // delivered.
        if (waited && (!wait || (limited && std::chrono::steady_clock::now() >= deadline))) {
            errno = EAGAIN;
            return RingTake::kTimedOut;
        }
        if (!waited) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limited ? timeoutMs_ : 0);
        int waitMs = 0;
        if (wait) {
            // Rounded up: with 0.4 ms left, a wait cut down to 0 would make the loop spin until
            // the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            waitMs = !limited ? -1 : left.count() > 0 ? int(left.count()) : 0;
        }
        // Both are watched because oversized datagrams, errors and a shutdown show up on the
        // socket, not on the ring.
        pollfd fds[2] = {{ring_->WaitHandle(), POLLIN, 0}, {fd_, POLLIN, 0}};
        const int rc = poll(fds, 2, waitMs);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
            Fail();
            return RingTake::kSocket;
        }
        // The ring was empty when last looked at, so the socket is read now; the ring stays in
        // place for the next receive.
        if (fds[1].revents) return RingTake::kSocket;
        // The ring's interface went down (its error stays until read, and the ring
        // takes frames again once it is up) or away (the ring takes nothing more).
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !ring_->ClearError()) {
            LeaveRing(false);
            return RingTake::kSocket;
        }
    }
}

int UdpSocket::SetReceiveCoalescing(bool on) {
    if (fd_ < 0) return kSocketNotASocket;
    if (on && ring_) return kSocketInvalidArgument;
    int v = on ? 1 : 0;
    if (setsockopt(fd_, SOL_UDP, UDP_GRO, &v, sizeof v) != 0) return Fail();
    // ReceiveMany provides room for the segment size only while this is set, so it follows the
    // kernel's setting.
    coalescing_ = on;
    return kSocketOk;
}

namespace {

// Both addresses are in network order. Joining and leaving build the same structure, so the pair
// used to join also names the membership to leave.
ip_mreq Membership(uint32_t groupNbo, uint32_t interfaceNbo) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = groupNbo;
    m.imr_interface.s_addr = interfaceNbo;
    return m;
}

}  // namespace

int UdpSocket::JoinMulticastGroup(uint32_t groupNbo, uint32_t interfaceNbo) {
    if (fd_ < 0) return kSocketNotASocket;
    LeaveRing(false);  // the ring takes the socket's own address only
    const ip_mreq m = Membership(groupNbo, interfaceNbo);
    return setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0 ? kSocketOk : Fail();
}

int UdpSocket::LeaveMulticastGroup(uint32_t groupNbo, uint32_t interfaceNbo) {
    if (fd_ < 0) return kSocketNotASocket;
    const ip_mreq m = Membership(groupNbo, interfaceNbo);
    return setsockopt(fd_, IPPROTO_IP, IP_DROP_MEMBERSHIP, &m, sizeof m) == 0 ? kSocketOk : Fail();
}

// Linux doubles a requested size for its own bookkeeping and reports the doubled figure, so the
// result can differ from what was set.
int UdpSocket::GetReceiveBufferSize(int* bytes) const {
    if (fd_ < 0) return kSocketNotASocket;
    int v = 0;
    socklen_t len = sizeof v;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return Fail();
    *bytes = v;
    return kSocketOk;
}

int UdpSocket::SetReceiveBufferSize(int bytes) {
    if (fd_ < 0) return kSocketNotASocket;
    // The forced option may exceed the system's limit but needs a privilege. Where it is refused,
    // the plain option still succeeds, with the size held to that limit.
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return kSocketOk;
    return setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0 ? kSocketOk : Fail();
}

int UdpSocket::Shutdown() {
    if (fd_ < 0) return kSocketNotASocket;
    // The reader leaves the ring at its next receive, and the shutdown wakes it.
    shut_.store(true);
    // A UDP socket is not connected, so shutdown() reports ENOTCONN on Linux although
    // it has taken effect; that is success here.
    if (shutdown(fd_, SHUT_RDWR) != 0 && errno != ENOTCONN) return Fail();
    return kSocketOk;
}

// Clears the settings tied to the descriptor so that a later Open starts afresh. lastSystemError_
// stays readable, and closing twice is harmless. Unlike Shutdown it destroys the ring, so no
// receive may be running.
int UdpSocket::Close() {
    if (fd_ < 0) return kSocketOk;
    ring_.reset();
    ringDraining_ = false;
    shut_.store(false);
    arrivalInterface_ = false;
    int rc = close(fd_);
    fd_ = -1;
    timeoutMs_ = -1;  // the descriptor is released even when close() reports an error
    coalescing_ = false;
    return rc == 0 ? kSocketOk : Fail();
}

}  // namespace tavric::platform
