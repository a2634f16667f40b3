#pragma once
// A bound UDP socket's datagrams taken from a packet ring (AF_PACKET, TPACKET_V2)
// that the kernel fills where each packet is received, in place of the socket's own
// queue: a receive then copies each datagram once, from the ring to the caller's
// memory, and makes no system call while the ring holds datagrams. It takes the
// datagrams the socket itself would be given: IPv4 UDP to the socket's address and
// port, arriving on the interface that has the address (not sent by the host), with
// valid IP and UDP checksums, whole, no longer than the interface's MTU allows. A
// longer datagram came in fragments and is the socket queue's to give; what else
// the ring cannot give as the socket would (a fragmented datagram that is not
// longer, a frame cut short) it reports, and the socket then goes back to its own
// queue.
//
// Needs CAP_NET_RAW. The socket keeps its port; while the ring serves it, a filter
// on the socket drops the datagrams the ring takes (UdpSocket does both).
//
// Threads: one reader at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ipv4.h"

namespace tavric::platform {

class UdpReceiveRing {
public:
    // A ring for the datagrams to local (address and port, both set) of about
    // ringBytes; null with *error (errno) where the system refuses one.
    static std::unique_ptr<UdpReceiveRing> Open(const Ipv4Endpoint& local, size_t ringBytes, int* error);
    ~UdpReceiveRing();
    UdpReceiveRing(const UdpReceiveRing&) = delete;
    UdpReceiveRing& operator=(const UdpReceiveRing&) = delete;

    struct Datagram {
        const uint8_t* data = nullptr;
        size_t length = 0;
        Ipv4Endpoint from;
        int ifIndex = 0;
    };
    enum class Next {
        kDatagram,  // Taken() is the oldest datagram; Release() gives its frame back
        kEmpty,     // nothing waiting
        kCannot,    // a datagram the ring cannot give whole came: the socket must take over
    };
    // The oldest datagram waiting, skipping (and giving back) every frame that is not
    // one for the socket.
    Next Peek();
    const Datagram& Taken() const { return taken_; }
    void Release();

    // The descriptor to wait on (readable once a frame has come).
    int WaitHandle() const { return fd_; }
    // After the wait reported an error (the interface went down or away): reads and so
    // clears it; false when the interface is gone and the ring will take nothing more.
    bool ClearError();
    // The largest datagram the ring gives whole (the interface's MTU less the headers).
    size_t LargestDatagram() const { return largest_; }

private:
    UdpReceiveRing() = default;
    uint8_t* Frame(size_t i) const;

    int fd_ = -1;
    uint8_t* ring_ = nullptr;
    size_t ringBytes_ = 0;
    size_t blockBytes_ = 0;
    size_t frameBytes_ = 0;
    size_t framesPerBlock_ = 0;
    size_t frames_ = 0;
    size_t next_ = 0;  // the frame the reader looks at next
    size_t largest_ = 0;
    int ifIndex_ = 0;
    Ipv4Endpoint local_;
    Datagram taken_;
};

}  // namespace tavric::platform
