#pragma once
// A UDP socket owned by one object; receives with the local destination address.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <utility>

namespace tavric::camemu {

struct Endpoint {
    uint32_t ip = 0;  // host byte order
    uint16_t port = 0;
    bool operator==(const Endpoint& o) const { return ip == o.ip && port == o.port; }
};

std::string IpText(uint32_t ip);
bool ParseIp(const std::string& text, uint32_t* ip);

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Binds to ip:port (port 0: any). reuse sets SO_REUSEADDR; also enables
    // broadcast sending and IP_PKTINFO. False with *error set on failure.
    bool Open(uint32_t ip, uint16_t port, bool reuse, std::string* error);
    void Close();
    int fd() const { return fd_; }
    uint16_t LocalPort() const;

    void Swap(UdpSocket& other) noexcept { std::swap(fd_, other.fd_); }

    bool SendTo(const Endpoint& to, const uint8_t* data, size_t len) const;
    // Datagrams go out with the IP don't-fragment bit (one larger than the path MTU
    // is then refused instead of fragmented) or without it.
    void SetDontFragment(bool on) const;
    bool DontFragment() const;
    // Sends out of interface ifindex with source address source (host byte order),
    // whatever the socket is bound to and whatever routes the interface has left:
    // a limited broadcast needs no route this way. 0 leaves either to the kernel.
    bool SendVia(const Endpoint& to, const uint8_t* data, size_t len, uint32_t source, int ifindex) const;
    // One datagram made of two pieces (a header and a body, either may be empty).
    struct Datagram {
        const uint8_t* head = nullptr;
        size_t head_len = 0;
        const uint8_t* body = nullptr;
        size_t body_len = 0;
    };
    // Sends the datagrams in order, several per system call, waiting briefly
    // (bounded) while the send buffer is full. Returns how many went out.
    size_t SendMany(const Endpoint& to, const Datagram* datagrams, size_t count) const;
    // Non-blocking receive; -1 when nothing is waiting. *local is the datagram's
    // destination address (host byte order), *ifindex (when given) the interface
    // it arrived on.
    long Receive(uint8_t* buf, size_t cap, Endpoint* from, uint32_t* local, int* ifindex = nullptr) const;

private:
    int fd_ = -1;
};

}  // namespace tavric::camemu
