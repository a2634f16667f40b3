#pragma once
// A network interface as an adapter: one AF_PACKET socket bound to it with a
// TPACKET_V3 receive ring. Every block the kernel retires (full, or after its
// retire time-out) is one receive indication of its frames as a chain, at dispatch
// level; the block goes back to the kernel when the driver's handler returns. The
// camera's GVCP replies (UDP from port 3956) skip the ring: a second packet socket
// takes them alone, each indicated as it comes, so a register read costs about
// what it costs on a plain socket. Frames the host itself sends (PACKET_OUTGOING)
// are skipped, so the wire's own sends never come back. Sends go out by sendto on
// the ring's socket and complete right after.
//
// Indicating up is a no-op here: the host's stack gets every frame from the kernel
// anyway (a consumed frame too, which the producer's bound sockets absorb), so an
// indicated chain is handed back to the driver at once.
//
// Threads: a reader thread per wire, started by Start, ended by Stop or by the
// module's detach; sends on the caller's thread.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/runtime/filter_module.h"

namespace lwf::wire {

class AfPacketWire : public rt::AdapterPort {
public:
    // Null with *why when the socket or its ring cannot be made (no CAP_NET_RAW, no
    // such interface).
    static std::unique_ptr<AfPacketWire> Open(const std::string& interface, int ifIndex, std::string* why);
    ~AfPacketWire() override;
    AfPacketWire(const AfPacketWire&) = delete;
    AfPacketWire& operator=(const AfPacketWire&) = delete;

    // Delivers every received frame to module from now on.
    void Start(rt::NdisFilterHandle module);
    void Stop();
    const std::string& Interface() const { return interface_; }

    void Send(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t flags) override;
    void Indicate(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t count, uint32_t flags) override;
    void Return(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t flags) override;
    void Detaching(rt::NdisFilterHandle filter) override;

private:
    AfPacketWire() = default;
    void ReadBlocks(rt::NdisFilterHandle module);
    // Indicates every GVCP reply waiting on the reply socket, one at a time.
    void ReadReplies(rt::NdisFilterHandle module, std::vector<uint8_t>& frame);
    // Sends the chains the filter handed over while a block was delivered, in
    // order, with one system call where the kernel takes them all.
    void SendDeferred();

    struct DeferredSend {
        rt::NdisFilterHandle filter;
        rt::NetBufferList* lists;
    };
    void SendChains(const DeferredSend* chains, size_t count);

    std::string interface_;
    int ifIndex_ = 0;
    int fd_ = -1;
    int replyFd_ = -1;  // the GVCP replies' own packet socket
    int stopFd_ = -1;   // an eventfd that ends the reader's wait
    uint8_t* ring_ = nullptr;
    size_t ringBytes_ = 0;
    size_t blockSize_ = 0;
    unsigned blockCount_ = 0;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::vector<DeferredSend> deferred_;  // the reader's own
};

}  // namespace lwf::wire
