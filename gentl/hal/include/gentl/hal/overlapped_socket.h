#pragma once
// GenTL::OverlappedSocket: the receive socket of a channel on which a camera sends to
// the host (the GVSP stream channel, the message channel). It binds a UDP socket on
// a host interface inside the producer's port range ("streamport.config"), may join
// an IPv4 multicast group, enlarges the kernel receive buffer 1024-fold, sends small
// datagrams to the camera, and receives one datagram at a time with a receive
// time-out, whole or scattered over a header and a payload buffer.
// GenTL::ChannelSocket is the holder a HAL embeds; it owns the socket object.
//
// Threads: OpenAndBindSocket and OpenAndBindMulticastSocket are serialised by one
//          process-wide open lock, which also guards the two process-wide port
//          values. A socket object has no lock: the thread that starts the channel
//          sets it up, then one receiving thread uses it and alone changes its time-out.
// Ownership: the holder deletes the socket object; deleting the object does not
//            close the socket (the owner calls Close first).
// Senders: by default every sender's datagrams are received; KeepOnlySender narrows
//          that to one (the stream's camera), and the receives drop the rest.
// Failures: GC_ERROR codes. Opens store -1020 as a new error; Send, Receive and
//           SetTimeout store new errors; GetNextResult pushes onto a stored one.
//           Receive time-outs are -1011, other receive failures -1010, a datagram
//           larger than Receive's two buffers -1016. Every failed receive logs two
//           error lines in the HAL log.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gentl/api/gc_error.h"
#include "platform/ipv4.h"
#include "platform/udp_socket.h"

namespace GenTL {

using tavric::platform::Ipv4Endpoint;

inline constexpr uint16_t kStreamPortBase = 0xC000;   // 49152
inline constexpr uint16_t kStreamPortCount = 0x4000;  // 16384
inline constexpr uint32_t kOpenedReceiveTimeoutMs = 200;
inline constexpr const char* kStreamPortConfigFile = "streamport.config";

// Reads "<base> <count>" from "streamport.config" in the working directory: 0 when
// the file opened, -1008 when it did not (the values untouched). A number that
// cannot be read as an unsigned 16-bit value leaves its value as it was.
GC_ERROR ReadStreamPortConfig(uint16_t& basePort, uint16_t& portCount);

inline constexpr uint32_t kReceiveBatchDatagrams = 256;
static_assert(kReceiveBatchDatagrams <= tavric::platform::UdpSocket::kMostMessages);
inline constexpr uint32_t kReceiveCoalesceMaxUs = 2000;
// The packet ring a unicast socket receives through where the system gives one
// (UdpSocket::ReceiveThroughRing): as much as the driver's ring of an interface.
inline constexpr size_t kReceiveRingBytes = size_t(64) << 20;

// One datagram of OverlappedSocket::ReceiveBatch, in the socket's batch memory until
// its next receive: its bytes, or the status GetNextResult would have given it. The
// caller may rewrite the datagram in place (a placed one in its slot, the batch
// length long).
struct SocketDatagram {
    uint8_t* data = nullptr;
    uint32_t length = 0;  // the whole datagram's
    GC_ERROR status = GC_ERR_SUCCESS;
    // Placed (BatchPlacement): the bytes past the header went to this slot's
    // payload (data holds only the header bytes); null when data holds them all.
    uint8_t* payload = nullptr;
};

// Where ReceiveBatch puts the datagrams: the first `count` ones are received
// scattered, headerLength bytes into the batch memory, the rest (at most
// payloadLength) to payloads[i].
struct BatchPlacement {
    uint32_t headerLength = 0;
    uint32_t payloadLength = 0;
    uint32_t count = 0;
    uint8_t* payloads[kReceiveBatchDatagrams] = {};
};

// A coalesced receive (UDP_GRO: consecutive datagrams of one sender of `segment`
// bytes each, the last maybe shorter) scattered over the places foreseen for its
// datagrams: `pairs` of them, datagram k's first headerLength bytes to headers[k]
// and the rest (payloadLength) to payloads[k], then whatever follows into the tail.
struct CoalescedLayout {
    uint32_t headerLength = 0;
    uint32_t payloadLength = 0;
    uint32_t pairs = 0;
    uint8_t* const* headers = nullptr;  // each with room for a whole datagram
    uint8_t* const* payloads = nullptr;
    uint8_t* tail = nullptr;  // room for every byte of the receive
    size_t tailSize = 0;
};
// One datagram of a split receive; tooLong: longer than a datagram may be (its
// length then cut to that).
struct SplitDatagram {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint8_t* payload = nullptr;  // as SocketDatagram::payload
    bool tooLong = false;
};
// Splits a receive of `length` bytes laid out as `layout` says into its datagrams
// (segment 0: it is one), in order, into out (room for `room`; the datagrams past
// it are dropped); gives their number. While the datagrams are the foreseen
// length (headerLength + payloadLength) the first `pairs` stay where they came,
// header and payload apart; otherwise every datagram is put together whole in the
// tail. A datagram alone in the first pair may be headerLength + payloadLength
// long, one in the tail `whole` bytes.
uint32_t SplitCoalescedReceive(const CoalescedLayout& layout, size_t length, size_t segment, uint32_t whole,
                               SplitDatagram* out, uint32_t room);

class OverlappedSocket {
public:
    OverlappedSocket() = default;
    // Does not close the socket.
    virtual ~OverlappedSocket() = default;
    OverlappedSocket(const OverlappedSocket&) = delete;
    OverlappedSocket& operator=(const OverlappedSocket&) = delete;

    // A unicast receive socket on local's address, on the next port of the range.
    virtual GC_ERROR OpenAndBindSocket(const Ipv4Endpoint& local);
    // A multicast receive socket bound to the any-address on a port of the range,
    // member of group (host order) on the interface with local's address.
    virtual GC_ERROR OpenAndBindMulticastSocket(const Ipv4Endpoint& local, uint32_t group);
    // A second receiver beside the controlling application: bound to local's address
    // and the given port, member of group. Takes no lock and no range.
    virtual GC_ERROR OpenAndBindMulticastListener(const Ipv4Endpoint& local, uint32_t group, uint16_t port);
    // 0 only when the whole datagram went out.
    virtual GC_ERROR Send(const void* data, uint32_t length, const Ipv4Endpoint& to);
    // One datagram over two buffers. *firstCount = firstLength, *secondCount = the
    // rest (negative when the datagram was shorter than the first buffer).
    virtual GC_ERROR Receive(void* first, uint32_t firstLength, int32_t* firstCount, void* second,
                             uint32_t secondLength, int32_t* secondCount, uint32_t timeoutMs);
    // One datagram into one buffer; a datagram larger than it is a failure (-1010).
    // *from, when not null, receives the sender.
    virtual GC_ERROR GetNextResult(void* buffer, uint32_t length, int32_t* count, uint32_t timeoutMs,
                                   Ipv4Endpoint* from = nullptr);
    // Up to kReceiveBatchDatagrams datagrams of at most length bytes in one system
    // call: waits as GetNextResult does for the first, then takes those already
    // queued. *count >= 1 on success; placement, when given, scatters the first
    // datagrams. After a batch that came short while datagrams were flowing, it
    // first lets the queue fill for as long as a batch takes to come at the rate the
    // last ones came, at most a moment the kernel buffer can hold at 10 Gbit/s (at
    // most kReceiveCoalesceMaxUs): one wake-up then takes many datagrams instead of
    // one each. Not after a short batch that took longer than that moment to come:
    // datagrams that trickle in are taken as they come. A datagram larger than
    // length keeps GetNextResult's failure (and texts) in its status; the call
    // itself fails as GetNextResult would with nothing received.
    // Where the system offers coalesced receives (UDP_GRO) the first call asks for
    // them: each receive then brings several datagrams (and *count may exceed
    // kReceiveBatchDatagrams), split into SocketDatagrams as if each had come alone;
    // each receive is then one system call, the first waiting, the rest taking what
    // is queued, its datagrams laid out at the places that follow those already
    // taken (the n-th datagram kept at placement's n-th place).
    // Receive and GetNextResult ask for single datagrams again.
    virtual GC_ERROR ReceiveBatch(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count,
                                  const BatchPlacement* placement = nullptr);
    // Keeps only the datagrams of sender (address 0: every sender; port 0: any port of
    // the address). The receives drop the others unread, count them, and go on
    // waiting until their time-out has passed; a time-out reached that way is -1011.
    // Set by the thread that sets the channel up; kept across Close and the opens.
    void KeepOnlySender(const Ipv4Endpoint& sender);
    // Datagrams dropped since the socket object was made because another sender sent them.
    uint64_t ForeignDatagrams() const { return foreign_.load(); }
    // Datagrams ReceiveBatch took from coalesced receives since the socket object was made.
    uint64_t CoalescedDatagrams() const { return coalesced_.load(std::memory_order_relaxed); }

    // Leaves the group of a multicast open, closes the socket; always 0.
    virtual GC_ERROR Close();
    // SO_RCVTIMEO; -1012 on failure. Does not change the receive time-out member.
    virtual GC_ERROR SetTimeout(uint32_t timeoutMs);

    // The host address given to the open with the port that was bound.
    const Ipv4Endpoint& LocalAddress() const { return local_; }
    bool IsMulticast() const { return multicast_; }
    uint32_t ReceiveTimeoutMs() const { return receiveTimeoutMs_; }
    bool IsOpen() const { return socket_.IsOpen(); }

    // Whether the unicast sockets receive through a packet ring where the system gives
    // one: the first receive of each open asks for it (a socket that only holds its
    // port never has one). On by default; tests of the socket's own queue switch it off.
    static void AllowReceiveRingForTesting(bool allowed);
    bool ReceivesThroughRing() const { return socket_.ReceivesThroughRing(); }

    // Forgets the process-wide port values, as at the first open of a process.
    static void ResetPortRangeForTesting();

private:
    struct Membership {
        uint32_t groupNbo = 0;
        uint32_t interfaceNbo = 0;
    };

    // What the three opens share once bound: time-out, kernel buffer.
    void FinishOpen(bool multicastTexts);
    GC_ERROR JoinGroup(const char* function, int line, uint32_t group, const Ipv4Endpoint& local);
    GC_ERROR ReceiveFailed(const char* function, int line, int socketError, uint32_t length, bool push);
    // Whether a datagram of sender is kept; counts (and logs the first of) the others.
    bool Keeps(const Ipv4Endpoint& sender);

    Ipv4Endpoint local_;
    bool multicast_ = false;
    Membership membership_;
    uint32_t receiveTimeoutMs_ = 0;
    Ipv4Endpoint sender_;  // all zero: every sender
    std::atomic<uint64_t> foreign_{0};
    std::atomic<uint64_t> coalesced_{0};
    tavric::platform::UdpSocket socket_;
    // ReceiveBatch's memory: one slot of the datagram length for each datagram.
    std::vector<uint8_t> batchMemory_;
    uint32_t batchLength_ = 0;
    int64_t coalesceNs_ = 0;  // set by the opens from the kernel buffer's size
    bool lastBatchShort_ = false;
    int64_t pauseNs_ = 0;      // the next pause after a short batch (at most coalesceNs_)
    int64_t lastBatchNs_ = 0;  // when the last batch was taken (steady clock)
    std::vector<SocketDatagram> batch_;
    // Coalesced receives: asked for once per open; the receives' tails, one behind
    // the other (room for a batch and one whole coalesced receive).
    bool coalescingAsked_ = false;
    bool coalescing_ = false;
    bool ringAsked_ = false;
    // Asks once per open for the packet ring (unicast only).
    void AskForRing();
    std::unique_ptr<uint8_t[]> tails_;  // touched only where receives came
    size_t tailsSize_ = 0;
    std::vector<SplitDatagram> split_;

    GC_ERROR ReceiveCoalesced(uint32_t length, uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count,
                              const BatchPlacement* placement);
    // Back to single datagrams before a receive that expects them.
    void StopCoalescing();
    // Lets the queue fill before a batch when the last one came short but quickly.
    void PauseAfterShortBatch();
    // After a batch of bytes was taken: whether the queue was emptied, how long the
    // batch's first receive waited; sets the next pause.
    void BatchTaken(uint64_t bytes, bool queueEmptied, int64_t waitedNs);
    // The receives of a batch into slots (after the pause that follows a short
    // batch) until take(n), given the n slots filled, keeps a datagram or the
    // time-out passes.
    template <class Take>
    GC_ERROR ReceiveSlots(tavric::platform::UdpSocket::Slot* slots, uint32_t slotCount, uint32_t length,
                          uint32_t timeoutMs, SocketDatagram** datagrams, uint32_t* count, Take take);
};

// The socket holder of a stream or message-channel HAL.
struct ChannelSocket {
    std::string name;
    std::unique_ptr<OverlappedSocket> m_pSocket;
    uint32_t word = 0;
};

// An empty name, a new socket object, the word 0.
void MakeOverlappedSocketHolder(ChannelSocket& holder);

}  // namespace GenTL
