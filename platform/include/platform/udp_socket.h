#pragma once
// A UDP/IPv4 socket. Every operation returns a socket error number of
// socket_error.h (0 on success), never throws and never blocks without the receive
// time-out the owner set.
//
// Threads: one thread at a time uses a socket, except that Shutdown() may be called
// from another thread to wake a blocked ReceiveFrom().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ipv4.h"

namespace tavric::platform {

class UdpReceiveRing;

class UdpSocket {
public:
    UdpSocket();
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int Open();
    bool IsOpen() const { return fd_ >= 0; }
    int Bind(const Ipv4Endpoint& local);
    int LocalEndpoint(Ipv4Endpoint* local) const;

    // Receive time-out in milliseconds; 0 waits without limit (the system's rule).
    // GetReceiveTimeout gives back the value last set, exactly (the kernel keeps it
    // rounded to its clock tick).
    int SetReceiveTimeout(uint32_t timeoutMs);
    int GetReceiveTimeout(uint32_t* timeoutMs) const;
    int SetBroadcast(bool allowed);
    int SetReuseAddress(bool allowed);
    // Makes ReceiveFrom report the index of the interface a datagram arrived on.
    int SetReceiveArrivalInterface(bool on);

    // Sends one datagram; *sent receives the number of bytes the system took.
    int SendTo(const void* data, size_t length, const Ipv4Endpoint& to, size_t* sent);

    // Receives one datagram into buffer. *length receives the number of bytes
    // stored, *from its sender. A datagram larger than size is a failure
    // (kSocketMessageTooLong; the first size bytes are stored). A time-out gives
    // kSocketTimedOut.
    // *arrivalInterface (optional; needs SetReceiveArrivalInterface) receives the
    // index of the interface the datagram arrived on, 0 when unknown.
    int ReceiveFrom(void* buffer, size_t size, size_t* length, Ipv4Endpoint* from, int* arrivalInterface = nullptr);

    // Receives one datagram scattered over two buffers: its first firstSize bytes
    // into first, the rest into second. *total receives the datagram's full length
    // (larger than firstSize + secondSize when it did not fit), *truncated whether
    // the system cut it. Either buffer may be empty. *from, when not null, receives
    // the sender.
    int ReceiveScattered(void* first, size_t firstSize, void* second, size_t secondSize, size_t* total, bool* truncated,
                         Ipv4Endpoint* from = nullptr);

    // A piece of memory a received message is scattered over.
    struct Piece {
        void* data = nullptr;
        size_t size = 0;
    };
    // One slot of ReceiveMany: the caller's buffer and what came into it.
    struct Slot {
        void* buffer = nullptr;
        size_t size = 0;
        void* second = nullptr;  // optional: the bytes past size go here
        size_t secondSize = 0;
        // Optional, in place of the two above: the message goes over these in turn
        // (at most kMostPieces).
        const Piece* pieces = nullptr;
        size_t pieceCount = 0;
        size_t length = 0;       // bytes stored (over all)
        bool truncated = false;  // the message was longer than its room
        // With coalescing on: the length of each datagram the message holds but the
        // last, which may be shorter; 0 when it holds one.
        size_t segment = 0;
        Ipv4Endpoint from;
    };
    static constexpr size_t kMostPieces = 160;
    // Receives up to count (at most kMostMessages) messages in one system call:
    // waits (up to the receive time-out) for the first, then takes only those
    // already queued; with wait false takes only those queued (none queued: the
    // time-out's error at once). *received gets the number of slots filled, in
    // arrival order.
    static constexpr size_t kMostMessages = 256;
    int ReceiveMany(Slot* slots, size_t count, size_t* received, bool wait = true);

    // Coalesced receives (UDP_GRO): the system may hand over consecutive datagrams of
    // one sender of equal length as one message (the last may be shorter), up to
    // kMostCoalescedBytes; ReceiveMany gives their length in Slot::segment. Every
    // receive then needs room for that many bytes: a longer message is cut and its
    // rest lost. Refused where the system has no such receive.
    int SetReceiveCoalescing(bool on);
    static constexpr size_t kMostCoalescedBytes = 65535 - 20 - 8;

    // Receives from a packet ring the kernel fills as each datagram arrives, in
    // place of the socket's own queue, for a socket bound to an interface's address
    // and a port: ReceiveFrom, ReceiveScattered and ReceiveMany give what they would
    // give, at one copy a datagram and no system call while datagrams wait (the
    // kernel's copy is made where the packet is received, not in the receive).
    // Refused without CAP_NET_RAW, where the address is no interface's, and while
    // coalescing is on (coalescing is refused with the ring). A datagram longer than
    // the interface's MTU allows (it came in fragments) still comes through the
    // socket's own queue, once the ring is empty. The socket goes back to its own
    // queue for good where the ring cannot give what the socket would (a shorter
    // fragmented datagram, a frame cut short), on a multicast membership and on
    // Shutdown().
    // ringBytes: about the memory of the ring, which the kernel keeps resident.
    int ReceiveThroughRing(size_t ringBytes);
    bool ReceivesThroughRing() const { return ring_ != nullptr && !ringDraining_; }

    // IPv4 multicast membership of group (network order) on the host interface with
    // the address interfaceNbo (0: the one the routes give).
    int JoinMulticastGroup(uint32_t groupNbo, uint32_t interfaceNbo);
    int LeaveMulticastGroup(uint32_t groupNbo, uint32_t interfaceNbo);

    // The kernel's receive buffer. The system keeps (and reads back) twice the size
    // asked for, capped by its limit unless the caller may exceed it: Set tries the
    // forced form first and falls back to the capped one.
    int GetReceiveBufferSize(int* bytes) const;
    int SetReceiveBufferSize(int bytes);

    // Shuts both directions down (the socket stays open and keeps its port).
    int Shutdown();
    int Close();

    int NativeHandle() const { return fd_; }
    // The system's own error number (errno) of the last call on this socket that
    // failed, 0 when none has. For texts that quote the system's number rather than
    // the socket error numbering above.
    int LastSystemError() const { return lastSystemError_.load(std::memory_order_relaxed); }

    // Waits up to timeoutMs until one of the sockets has a datagram; *ready gets the
    // index of the first such socket. kSocketTimedOut when none has.
    static int WaitReadable(const UdpSocket* const* sockets, size_t count, uint32_t timeoutMs, size_t* ready);

private:
    // Records errno as the last system error and returns its socket error number.
    int Fail() const;

    // What the ring has for a receive: a datagram, nothing within the wait, or the
    // socket's own queue to read (its leftovers, an error or a shutdown; the ring gone).
    enum class RingTake { kDatagram, kTimedOut, kSocket };
    RingTake TakeFromRing(bool wait);
    // ReceiveMany's slots from the ring, the first datagram already taken.
    int ReceiveManyFromRing(Slot* slots, size_t count, size_t* received);
    // Gives the datagram taken back to the ring.
    void ReleaseToRing();
    // Back to the socket's own queue: the socket takes datagrams again at once; the
    // ring's are still given until it is empty, then it goes.
    void LeaveRing(bool drain);

    int fd_ = -1;
    int64_t timeoutMs_ = -1;  // last value set; -1: never set on this descriptor
    bool coalescing_ = false;
    bool arrivalInterface_ = false;
    std::unique_ptr<UdpReceiveRing> ring_;
    bool ringDraining_ = false;
    std::atomic<bool> shut_{false};
    // Written by whichever call failed last, Shutdown() from another thread included.
    mutable std::atomic<int> lastSystemError_{0};
};

}  // namespace tavric::platform
