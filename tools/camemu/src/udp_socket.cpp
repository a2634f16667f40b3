/*
 * Wraps a non-blocking IPv4 UDP socket, taking addresses and ports in host byte order and
 * converting them at each system call. Open must succeed before anything is sent or received.
 * Sending hides the non-blocking mode by waiting briefly when the kernel's buffer is full, while
 * receiving returns at once. Packet information control messages let a caller choose the source of
 * a datagram and learn where a received one was addressed.
 */
#include "udp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavric::camemu {

// The top byte of ip becomes the first number of the text.
std::string IpText(uint32_t ip) {
    in_addr a{htonl(ip)};
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// Accepts only the four-number dotted form; on anything else *ip is left unchanged.
bool ParseIp(const std::string& text, uint32_t* ip) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    *ip = ntohl(a.s_addr);
    return true;
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    // The reset lets Open and the destructor call this again without closing a descriptor number
    // that may since belong to something else.
    fd_ = -1;
}

// An earlier socket is closed first, even if the new one then fails. Port 0 lets the kernel
// choose, and LocalPort then tells which it took.
bool UdpSocket::Open(uint32_t ip, uint16_t port, bool reuse, std::string* error) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Receive depends on this option: without it the kernel attaches no destination address or
    // interface.
    setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // Asks for 4 MiB so that bursts of packets fit. The kernel may grant less, which only makes
    // the senders wait more often.
    int buf = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *error = "cannot bind UDP " + IpText(ip) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

void UdpSocket::SetDontFragment(bool on) const {
    // With DO, a datagram larger than the path allows fails to send instead of being fragmented;
    // with DONT the kernel may split it.
    const int mode = on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    setsockopt(fd_, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode);
}

// A failed query reads as false, the same as fragmentation being allowed.
bool UdpSocket::DontFragment() const {
    int mode = IP_PMTUDISC_DONT;
    socklen_t len = sizeof mode;
    if (getsockopt(fd_, IPPROTO_IP, IP_MTU_DISCOVER, &mode, &len) != 0) return false;
    return mode == IP_PMTUDISC_DO;
}

uint16_t UdpSocket::LocalPort() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

// The two zeros leave the source address and interface to the kernel's routing.
bool UdpSocket::SendTo(const Endpoint& to, const uint8_t* data, size_t len) const {
    return SendVia(to, data, len, 0, 0);
}

bool UdpSocket::SendVia(const Endpoint& to, const uint8_t* data, size_t len, uint32_t source, int ifindex) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    a.sin_addr.s_addr = htonl(to.ip);
    iovec iov{const_cast<uint8_t*>(data), len};
    // The buffer is read through cmsghdr pointers, so it needs their alignment. It is attached
    // only when a source or interface is given; a zero in either one leaves that choice to the
    // kernel.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr msg{};
    msg.msg_name = &a;
    msg.msg_namelen = sizeof a;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (source != 0 || ifindex != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = ifindex;
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    // At 200 microseconds a wait, 100 attempts give up after roughly 20 ms, so a stuck interface
    // cannot hold the caller for long.
    for (int attempt = 0; attempt < 100; ++attempt) {
        ssize_t n = ::sendmsg(fd_, &msg, 0);
        if (n == ssize_t(len)) return true;
        if (n < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
            usleep(200);  // the send buffer is full: let the kernel drain it
            continue;
        }
        return false;
    }
    return false;
}

// Sends in batches of up to 64 to save system calls: 150 datagrams go as 64, 64 and 22 when the
// kernel takes them all. The result counts those sent, without telling which ones were skipped.
size_t UdpSocket::SendMany(const Endpoint& to, const Datagram* datagrams, size_t count) const {
    constexpr size_t kPerCall = 64;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(to.port);
    a.sin_addr.s_addr = htonl(to.ip);
    iovec iov[kPerCall][2];
    mmsghdr msgs[kPerCall];
    size_t at = 0, sent = 0;
    int full = 0;  // consecutive waits for a full send buffer
    while (at < count && full < 100) {
        const size_t n = std::min(kPerCall, count - at);
        for (size_t i = 0; i < n; ++i) {
            const Datagram& d = datagrams[at + i];
            // The kernel joins head and body into one datagram, so the image data needs no copy
            // behind its header.
            iov[i][0] = {const_cast<uint8_t*>(d.head), d.head_len};
            iov[i][1] = {const_cast<uint8_t*>(d.body), d.body_len};
            msgs[i] = {};
            msgs[i].msg_hdr.msg_name = &a;
            msgs[i].msg_hdr.msg_namelen = sizeof a;
            msgs[i].msg_hdr.msg_iov = iov[i];
            msgs[i].msg_hdr.msg_iovlen = 2;
        }
        const int done = ::sendmmsg(fd_, msgs, unsigned(n), 0);
        if (done > 0) {
            // The kernel may take fewer than offered. If it takes 10 of 64, the next round starts
            // at the eleventh.
            at += size_t(done);
            sent += size_t(done);
            full = 0;
        } else if (done < 0 && (errno == EAGAIN || errno == ENOBUFS)) {
            // Only waits without progress add up, as any success resets the count; after 100 in a
            // row the rest is left unsent.
            ++full;
            usleep(200);  // the send buffer is full: let the kernel drain it
        } else if (done < 0 && errno == EINTR) {
            continue;
        } else {
            // sendmmsg reports an error only when the first datagram of the batch fails, so the
            // one at this index is the culprit.
            ++at;  // this datagram cannot go out (e.g. no route): the next may
        }
    }
    return sent;
}

// Returns -1 both when nothing is waiting and on an error, with the outputs untouched. A datagram
// longer than cap is cut to cap bytes.
long UdpSocket::Receive(uint8_t* buf, size_t cap, Endpoint* from, uint32_t* local, int* ifindex) const {
    sockaddr_in src{};
    iovec iov{buf, cap};
    alignas(cmsghdr) char control[64];
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof src;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return -1;
    from->ip = ntohl(src.sin_addr.s_addr);
    from->port = ntohs(src.sin_port);
    *local = 0;
    if (ifindex) *ifindex = 0;
    // The address taken is the one in the packet's header, so for a broadcast it is the broadcast
    // address. Without such a message *local stays 0.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            *local = ntohl(info.ipi_addr.s_addr);
            if (ifindex) *ifindex = info.ipi_ifindex;
        }
    }
    return long(n);
}

}  // namespace tavric::camemu
