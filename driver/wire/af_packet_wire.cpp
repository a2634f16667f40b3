#include "driver/wire/af_packet_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/runtime/net_buffer.h"
#include "platform/packet_socket.h"

namespace lwf::wire {
namespace {

// A block is handed over when full or after kRetireTimeoutMs, so while the reader
// is held up each block takes at most that long of the stream: the ring holds
// kBlockCount * kRetireTimeoutMs of a slow stream (192 ms, most of a resend window;
// then the kernel drops whole frames, which no resend asks for) and 64 MiB of a
// fast one. Blocks of some 230 jumbo frames wake the reader half as often as
// blocks of 1 MiB did while a fast stream flows (each wake-up also lets the
// sender's thread in on this CPU).
constexpr size_t kBlockSize = 2 << 20;  // holds any frame, jumbo frames included
constexpr unsigned kBlockCount = 32;
constexpr unsigned kFrameSize = 2048;  // V3 places frames by their size; the ring wants one
constexpr unsigned kRetireTimeoutMs = 6;

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The frames of a GVCP reply: IPv4, UDP, not a later fragment, from the GVCP port.
// The reply socket takes these and the ring everything else, so a register read's
// acknowledgement never waits for a block of the ring to retire.
constexpr uint16_t kGvcpPort = 3956;
constexpr unsigned kLargestFrame = 65536 + 64;

std::vector<sock_filter> GvcpReplyFilter(bool gvcp) {
    const uint32_t yes = gvcp ? 0x40000 : 0, no = gvcp ? 0 : 0x40000;
    return {
        // Jumps count from the next instruction; "no" is instruction 10.
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 12),                  // 0: the EtherType
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ETH_P_IP, 0, 8),     // 1: IPv4
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 23),                  // 2: the protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 6),  // 3: UDP
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 20),                  // 4: flags and fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1FFF, 4, 0),      // 5: a later fragment
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 14),                 // 6: the IP header's length
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 14),                  // 7: the UDP source port
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kGvcpPort, 0, 1),    // 8
        BPF_STMT(BPF_RET | BPF_K, yes),                          // 9
        BPF_STMT(BPF_RET | BPF_K, no),                           // 10
    };
}

bool AttachFilter(int fd, bool gvcp) {
    std::vector<sock_filter> code = GvcpReplyFilter(gvcp);
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The wire whose reader is delivering a block on this thread.
thread_local const AfPacketWire* t_delivering = nullptr;

// What a send hands the kernel, kept per thread (the reader and the timer thread
// both send): once grown, sending a chain allocates nothing and copies no frame.
struct SendScratch {
    struct Piece {
        size_t first;  // of the frame's pieces in pieces
        size_t count;
        size_t size;  // the frame's bytes
    };
    std::vector<Piece> frames;
    std::vector<iovec> pieces;
    std::vector<sockaddr_ll> to;
    std::vector<mmsghdr> messages;
    std::vector<uint8_t> sent;
};
thread_local SendScratch t_send;

// nb's bytes as pieces of its segments, behind out's; returns how many bytes.
size_t AppendPieces(const rt::NetBuffer* nb, std::vector<iovec>* out) {
    size_t skip = nb->dataOffset;
    size_t left = nb->dataLength;
    size_t total = 0;
    for (const rt::MemorySegment* s = nb->segments; s && left; s = s->next) {
        if (skip >= s->length) {
            skip -= s->length;
            continue;
        }
        const size_t take = std::min(s->length - skip, left);
        out->push_back({s->data + skip, take});
        total += take;
        left -= take;
        skip = 0;
    }
    return total;
}

// The first n bytes of the pieces (which hold at least n) at to.
void CopyFront(const iovec* pieces, size_t count, uint8_t* to, size_t n) {
    for (size_t i = 0; i < count && n; ++i) {
        const size_t take = std::min(pieces[i].iov_len, n);
        std::memcpy(to, pieces[i].iov_base, take);
        to += take;
        n -= take;
    }
}

}  // namespace

std::unique_ptr<AfPacketWire> AfPacketWire::Open(const std::string& interface, int ifIndex, std::string* why) {
    std::unique_ptr<AfPacketWire> w(new AfPacketWire);
    w->interface_ = interface;
    w->ifIndex_ = ifIndex;
    w->fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (w->fd_ < 0) {
        if (why) *why = Errno("packet socket");
        return nullptr;
    }
    if (!AttachFilter(w->fd_, false)) {
        if (why) *why = Errno("the ring's filter");
        return nullptr;
    }
    int version = TPACKET_V3;
    if (setsockopt(w->fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) {
        if (why) *why = Errno("TPACKET_V3");
        return nullptr;
    }
    tpacket_req3 req{};
    req.tp_block_size = kBlockSize;
    req.tp_block_nr = kBlockCount;
    req.tp_frame_size = kFrameSize;
    req.tp_frame_nr = kBlockSize / kFrameSize * kBlockCount;
    req.tp_retire_blk_tov = kRetireTimeoutMs;
    if (setsockopt(w->fd_, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) {
        if (why) *why = Errno("receive ring");
        return nullptr;
    }
    w->blockSize_ = kBlockSize;
    w->blockCount_ = kBlockCount;
    w->ringBytes_ = kBlockSize * kBlockCount;
    w->ring_ = tavric::platform::MapPacketRing(w->fd_, w->ringBytes_);
    if (!w->ring_) {
        if (why) *why = Errno("mapping the ring");
        return nullptr;
    }
    if (!tavric::platform::BindPacketSocket(w->fd_, ETH_P_ALL, ifIndex)) {
        if (why) *why = Errno("binding to " + interface);
        return nullptr;
    }
    // Protocol 0 takes nothing before the filter and the bind are in place.
    w->replyFd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (w->replyFd_ < 0 || !AttachFilter(w->replyFd_, true) ||
        !tavric::platform::BindPacketSocket(w->replyFd_, ETH_P_ALL, ifIndex)) {
        if (why) *why = Errno("the GVCP reply socket on " + interface);
        return nullptr;
    }
    w->stopFd_ = eventfd(0, EFD_CLOEXEC);
    if (w->stopFd_ < 0) {
        if (why) *why = Errno("eventfd");
        return nullptr;
    }
    return w;
}

AfPacketWire::~AfPacketWire() {
    Stop();
    if (ring_) munmap(ring_, ringBytes_);
    if (fd_ >= 0) close(fd_);
    if (replyFd_ >= 0) close(replyFd_);
    if (stopFd_ >= 0) close(stopFd_);
}

void AfPacketWire::Start(rt::NdisFilterHandle module) {
    Stop();
    stopping_ = false;
    reader_ = std::thread([this, module] { ReadBlocks(module); });
}

void AfPacketWire::Stop() {
    if (!reader_.joinable()) return;
    if (reader_.get_id() == std::this_thread::get_id()) return;  // never from inside a delivery
    stopping_ = true;
    const uint64_t one = 1;
    while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    reader_.join();
    uint64_t drained = 0;
    while (read(stopFd_, &drained, sizeof drained) < 0 && errno == EINTR) {
    }
}

void AfPacketWire::ReadBlocks(rt::NdisFilterHandle module) {
    unsigned current = 0;
    std::vector<rt::MemorySegment> segments;
    std::vector<rt::NetBuffer> buffers;
    std::vector<rt::NetBufferList> lists;
    std::vector<uint8_t> reply(kLargestFrame);
    while (!stopping_) {
        ReadReplies(module, reply);
        auto* block = reinterpret_cast<tpacket_block_desc*>(ring_ + size_t{current} * blockSize_);
        if (!(__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER)) {
            pollfd p[3] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}, {replyFd_, POLLIN, 0}};
            if (poll(p, 3, -1) < 0 && errno != EINTR) return;
            if ((p[2].revents & POLLERR) && !(p[2].revents & POLLIN)) {
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(replyFd_, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            if (p[0].revents & POLLNVAL) {  // no socket any more: only the stop ends the wait
                pollfd stop{stopFd_, POLLIN, 0};
                while (poll(&stop, 1, -1) < 0 && errno == EINTR) {
                }
            } else if ((p[0].revents & POLLERR) && !(p[0].revents & POLLIN)) {
                // The link went down (or the interface away): the error is taken, and
                // the ring fills again once the link is back up.
                int error = 0;
                socklen_t length = sizeof error;
                getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            continue;
        }
        const uint32_t count = block->hdr.bh1.num_pkts;
        segments.assign(count, {});
        buffers.assign(count, {});
        lists.assign(count, {});
        uint32_t kept = 0;
        auto* packet =
            reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<uint8_t*>(block) + block->hdr.bh1.offset_to_first_pkt);
        for (uint32_t i = 0; i < count; ++i) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(reinterpret_cast<uint8_t*>(packet) +
                                                                  TPACKET_ALIGN(sizeof(tpacket3_hdr)));
            if (ll->sll_pkttype != PACKET_OUTGOING) {
                segments[kept] = {reinterpret_cast<uint8_t*>(packet) + packet->tp_mac, packet->tp_snaplen, nullptr};
                buffers[kept].segments = &segments[kept];
                buffers[kept].dataLength = packet->tp_snaplen;
                lists[kept].firstNetBuffer = &buffers[kept];
                if (kept) lists[kept - 1].next = &lists[kept];
                ++kept;
            }
            packet = reinterpret_cast<tpacket3_hdr*>(reinterpret_cast<uint8_t*>(packet) + packet->tp_next_offset);
        }
        if (kept) {
            t_delivering = this;
            rt::DeliverReceive(module, lists.data(), kept, 0);
            t_delivering = nullptr;
            SendDeferred();
        }
        // Every list is back (or was never the driver's to keep): the block is the
        // kernel's again.
        __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        current = (current + 1) % blockCount_;
    }
}

void AfPacketWire::ReadReplies(rt::NdisFilterHandle module, std::vector<uint8_t>& frame) {
    for (;;) {
        sockaddr_ll from{};
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(replyFd_, frame.data(), frame.size(), MSG_DONTWAIT | MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // none waits (or the link is down: the poll takes its error)
        if (from.sll_pkttype == PACKET_OUTGOING || static_cast<size_t>(n) > frame.size()) continue;
        rt::MemorySegment segment{frame.data(), static_cast<uint32_t>(n), nullptr};
        rt::NetBuffer buffer;
        buffer.segments = &segment;
        buffer.dataLength = static_cast<uint32_t>(n);
        rt::NetBufferList list;
        list.firstNetBuffer = &buffer;
        t_delivering = this;
        rt::DeliverReceive(module, &list, 1, 0);
        t_delivering = nullptr;
        SendDeferred();
    }
}

void AfPacketWire::Send(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t) {
    // What the receive path sends (its resend requests) goes once the block is
    // delivered: one system call for the lot, and the camera woken once.
    if (t_delivering == this) {
        deferred_.push_back({filter, lists});
        return;
    }
    const DeferredSend now[] = {{filter, lists}};
    SendChains(now, 1);
}

void AfPacketWire::SendDeferred() {
    if (deferred_.empty()) return;
    SendChains(deferred_.data(), deferred_.size());
    deferred_.clear();
}

void AfPacketWire::SendChains(const DeferredSend* chains, size_t count) {
    SendScratch& k = t_send;
    k.frames.clear();
    k.pieces.clear();
    for (size_t c = 0; c < count; ++c)
        for (rt::NetBufferList* l = chains[c].lists; l; l = l->next) {
            const size_t first = k.pieces.size();
            const size_t size = AppendPieces(l->firstNetBuffer, &k.pieces);
            k.frames.push_back({first, k.pieces.size() - first, size});
        }
    const size_t n = k.frames.size();
    k.to.assign(n, {});
    k.messages.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
        const SendScratch::Piece& f = k.frames[i];
        k.to[i].sll_family = AF_PACKET;
        k.to[i].sll_ifindex = ifIndex_;
        k.to[i].sll_halen = 6;
        if (f.size >= 6) CopyFront(k.pieces.data() + f.first, f.count, k.to[i].sll_addr, 6);
        k.messages[i].msg_hdr.msg_name = &k.to[i];
        k.messages[i].msg_hdr.msg_namelen = sizeof k.to[i];
        k.messages[i].msg_hdr.msg_iov = k.pieces.data() + f.first;
        k.messages[i].msg_hdr.msg_iovlen = f.count;
    }
    // A frame the kernel refuses fails alone; the ones after it are still sent.
    k.sent.assign(n, 0);
    for (size_t done = 0; done < n;) {
        const int sentNow = sendmmsg(fd_, k.messages.data() + done, static_cast<unsigned>(n - done), 0);
        if (sentNow < 0 && errno == EINTR) continue;
        if (sentNow <= 0) {
            ++done;
            continue;
        }
        for (int i = 0; i < sentNow; ++i, ++done) k.sent[done] = k.messages[done].msg_len == k.frames[done].size;
    }
    // Every status first: a completion handler that sends again reuses this thread's scratch.
    size_t i = 0;
    for (size_t c = 0; c < count; ++c)
        for (rt::NetBufferList* l = chains[c].lists; l; l = l->next, ++i)
            l->status = k.sent[i] ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
    for (size_t c = 0; c < count; ++c) rt::DeliverSendComplete(chains[c].filter, chains[c].lists, 0);
}

void AfPacketWire::Indicate(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t, uint32_t flags) {
    if (!(flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES)) rt::DeliverReturn(filter, lists, 0);
}

void AfPacketWire::Return(rt::NdisFilterHandle, rt::NetBufferList*, uint32_t) {}

void AfPacketWire::Detaching(rt::NdisFilterHandle) { Stop(); }

}  // namespace lwf::wire
