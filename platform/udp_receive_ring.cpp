#include "udp_receive_ring.h"

#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/packet_socket.h"

namespace tavric::platform {
namespace {

uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// The one's complement sum of n bytes taken as 16-bit words in memory order. A
// checksummed range sums to 0xffff in either byte order, so the words need no swap.
uint16_t Folded(const uint8_t* p, size_t n, uint64_t sum = 0) {
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        sum += w >> 32;
        sum += w & 0xffffffffu;
    }
    for (; n >= 2; p += 2, n -= 2) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        sum += w;
    }
    if (n) {
        uint16_t w = 0;
        std::memcpy(&w, p, 1);  // the odd byte is the high byte of a word padded with zero
        sum += w;
    }
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(sum);
}

// The interface that has address (network order): its index and MTU; false when none has.
bool InterfaceOf(uint32_t addressNbo, int probe, int* index, int* mtu) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    std::string name;
    for (const ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == addressNbo) {
            name = a->ifa_name;
            break;
        }
    freeifaddrs(list);
    if (name.empty() || name.size() >= IFNAMSIZ) return false;
    ifreq r{};
    std::memcpy(r.ifr_name, name.c_str(), name.size() + 1);
    if (ioctl(probe, SIOCGIFMTU, &r) != 0) return false;
    *mtu = r.ifr_mtu;
    *index = int(if_nametoindex(name.c_str()));
    return *index > 0 && *mtu >= 68;
}

// Keeps IPv4 UDP to the address and port, whole or the first fragment (which the
// reader reports as one it cannot give); every other frame stays out of the ring.
// The loads give the packet's fields in host order.
int AttachFilter(int fd, const Ipv4Endpoint& local) {
    const uint32_t address = ntohl(local.addressNbo);
    const uint16_t port = ntohs(local.portNbo);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xf0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 0, 10),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 8),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 6, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, address, 0, 4),
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0x40000),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

constexpr size_t Align16(size_t n) { return (n + 15) & ~size_t(15); }
// Where the kernel puts a frame's network header in a TPACKET_V2 ring of a
// datagram packet socket: past the frame header and its address, aligned.
constexpr size_t kNetOffset = Align16(TPACKET2_HDRLEN) + 16;

}  // namespace

std::unique_ptr<UdpReceiveRing> UdpReceiveRing::Open(const Ipv4Endpoint& local, size_t ringBytes, int* error) {
    *error = 0;
    if (local.addressNbo == 0 || local.portNbo == 0) {
        *error = EINVAL;
        return nullptr;
    }
    std::unique_ptr<UdpReceiveRing> r(new UdpReceiveRing);
    r->local_ = local;
    // Protocol 0 until bound: the socket takes no frame before its filter and ring are set.
    r->fd_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (r->fd_ < 0) {
        *error = errno;
        return nullptr;
    }
    int ifIndex = 0, mtu = 0;
    if (!InterfaceOf(local.addressNbo, r->fd_, &ifIndex, &mtu)) {
        *error = ENODEV;
        return nullptr;
    }
    r->largest_ = size_t(mtu) - 20 - 8;
    r->ifIndex_ = ifIndex;
    int version = TPACKET_V2;
    int ignoreOutgoing = 1;
    if (setsockopt(r->fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0 ||
        AttachFilter(r->fd_, local) != 0) {
        *error = errno;
        return nullptr;
    }
    // Older kernels lack it; Peek skips the host's own frames in any case.
    (void)setsockopt(r->fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignoreOutgoing, sizeof ignoreOutgoing);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    r->frameBytes_ = Align16(kNetOffset + size_t(mtu) + 16);
    size_t block = std::max<size_t>(64 * 1024, page);
    while (block < 16 * r->frameBytes_ && block < (size_t(4) << 20)) block *= 2;
    if (block < r->frameBytes_) {
        *error = EMSGSIZE;
        return nullptr;
    }
    r->blockBytes_ = block;
    r->framesPerBlock_ = block / r->frameBytes_;
    // A smaller ring where the kernel cannot give the whole one.
    for (size_t want = std::max(ringBytes, 2 * block);; want /= 2) {
        tpacket_req req{};
        req.tp_block_size = unsigned(block);
        req.tp_block_nr = unsigned(std::max<size_t>(want / block, 2));
        req.tp_frame_size = unsigned(r->frameBytes_);
        req.tp_frame_nr = unsigned(r->framesPerBlock_ * req.tp_block_nr);
        if (setsockopt(r->fd_, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) == 0) {
            r->ringBytes_ = size_t(req.tp_block_nr) * block;
            r->frames_ = req.tp_frame_nr;
            break;
        }
        if (errno != ENOMEM || want <= 2 * block) {
            *error = errno;
            return nullptr;
        }
    }
    r->ring_ = MapPacketRing(r->fd_, r->ringBytes_);
    if (!r->ring_ || !BindPacketSocket(r->fd_, ETH_P_IP, ifIndex)) {
        *error = errno;
        return nullptr;
    }
    return r;
}

UdpReceiveRing::~UdpReceiveRing() {
    if (ring_) munmap(ring_, ringBytes_);
    if (fd_ >= 0) close(fd_);
}

bool UdpReceiveRing::ClearError() {
    int error = 0;
    socklen_t length = sizeof error;
    (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    char name[IF_NAMESIZE];
    return if_indextoname(unsigned(ifIndex_), name) != nullptr;
}

uint8_t* UdpReceiveRing::Frame(size_t i) const {
    return ring_ + (i / framesPerBlock_) * blockBytes_ + (i % framesPerBlock_) * frameBytes_;
}

void UdpReceiveRing::Release() {
    auto* h = reinterpret_cast<tpacket2_hdr*>(Frame(next_));
    __atomic_store_n(&h->tp_status, uint32_t(TP_STATUS_KERNEL), __ATOMIC_RELEASE);
    next_ = next_ + 1 == frames_ ? 0 : next_ + 1;
}

UdpReceiveRing::Next UdpReceiveRing::Peek() {
    Datagram* d = &taken_;
    for (;; Release()) {
        uint8_t* frame = Frame(next_);
        const auto* h = reinterpret_cast<const tpacket2_hdr*>(frame);
        const uint32_t status = __atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE);
        if (!(status & TP_STATUS_USER)) return Next::kEmpty;
        const auto* from = reinterpret_cast<const sockaddr_ll*>(frame + Align16(sizeof(tpacket2_hdr)));
        // The IP layer takes a frame sent to the host, to all or to a group; never one
        // for another host's address, nor the host's own sends.
        if (from->sll_pkttype == PACKET_OUTGOING || from->sll_pkttype == PACKET_OTHERHOST) continue;
        if (h->tp_snaplen < h->tp_len) return Next::kCannot;
        if (h->tp_net + size_t(h->tp_snaplen) > frameBytes_) continue;
        const uint8_t* ip = frame + h->tp_net;
        const size_t captured = h->tp_snaplen;
        if (captured < 28 || (ip[0] >> 4) != 4) continue;
        const size_t ihl = size_t(ip[0] & 0x0f) * 4;
        const size_t total = Be16(ip + 2);
        if (ihl < 20 || total < ihl + 8 || total > captured || Folded(ip, ihl) != 0xffff) continue;
        if (ip[9] != IPPROTO_UDP || Be16(ip + 6) & 0x1fff) continue;
        // The first of a fragmented datagram: one longer than the frames comes through
        // the socket's own queue; a shorter one (a sender's path of a smaller MTU) the
        // socket would drop, so it leaves the ring.
        if (Be16(ip + 6) & 0x2000) {
            if (Be16(ip + ihl + 4) > largest_ + 8) continue;
            return Next::kCannot;
        }
        uint32_t dst, src;
        std::memcpy(&src, ip + 12, 4);
        std::memcpy(&dst, ip + 16, 4);
        const uint8_t* udp = ip + ihl;
        uint16_t srcPort, dstPort;
        std::memcpy(&srcPort, udp, 2);
        std::memcpy(&dstPort, udp + 2, 2);
        const size_t udpLength = Be16(udp + 4);
        if (dst != local_.addressNbo || dstPort != local_.portNbo || udpLength < 8 || udpLength > total - ihl) continue;
        // Checked here unless the adapter checked it or the host sent it (no sum yet).
        if (Be16(udp + 6) != 0 && !(status & (TP_STATUS_CSUM_VALID | TP_STATUS_CSUMNOTREADY))) {
            uint8_t pseudo[12];
            std::memcpy(pseudo, ip + 12, 8);
            pseudo[8] = 0;
            pseudo[9] = IPPROTO_UDP;
            std::memcpy(pseudo + 10, udp + 4, 2);
            uint64_t sum = 0;
            for (int i = 0; i < 12; i += 2) {
                uint16_t w;
                std::memcpy(&w, pseudo + i, 2);
                sum += w;
            }
            if (Folded(udp, udpLength, sum) != 0xffff) continue;
        }
        d->data = udp + 8;
        d->length = udpLength - 8;
        d->from = Ipv4Endpoint{src, srcPort};
        d->ifIndex = from->sll_ifindex;
        return Next::kDatagram;
    }
}

}  // namespace tavric::platform
