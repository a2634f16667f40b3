/*
 * Turns rtnetlink link messages into calls on the driver's modules. Start subscribes, asks for a
 * dump of the present links and reads it to its end on the caller's thread, then hands the same
 * socket to a thread running Follow. Both readers pass raw datagrams to Handle, which decodes each
 * link message into a Link for OnLink. OnLink compares it with bound_, keyed by interface index,
 * and attaches, restarts, pauses or detaches. The mutex guards that map against Filtered, which
 * may be called from another thread.
 */
#include "interface_binder.h"

#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace lwf {
namespace {

constexpr uint32_t kMediumOther = 6;  // a medium the driver does not filter

// The port of an interface the driver refuses: it is never used.
class RefusedPort : public rt::AdapterPort {
public:
    void Send(rt::NdisFilterHandle, rt::NetBufferList*, uint32_t) override {}
    void Indicate(rt::NdisFilterHandle, rt::NetBufferList*, uint32_t, uint32_t) override {}
    void Return(rt::NdisFilterHandle, rt::NetBufferList*, uint32_t) override {}
};

// Describes one interface as the driver expects an adapter to be described. The caller must pass
// six readable bytes at mac; the name is widened character by character, so "eth0" becomes
// u"eth0".
rt::FilterAttachParameters ParametersOf(const std::string& name, int index, const uint8_t* mac, uint32_t medium) {
    rt::FilterAttachParameters p;
    p.miniportMediaType = medium;
    p.macAddressLength = 6;
    std::memcpy(p.currentMacAddress, mac, 6);
    // Here the interface name stands for all three names.
    p.filterModuleGuidName = std::u16string(name.begin(), name.end());
    p.baseMiniportInstanceName = p.filterModuleGuidName;
    p.baseMiniportName = p.filterModuleGuidName;
    p.baseMiniportIfIndex = static_cast<uint32_t>(index);
    return p;
}

}  // namespace

// The thread polls both descriptors, so it is joined before they are closed. Descriptors left open
// by a failed Start are closed here too.
InterfaceBinder::~InterfaceBinder() {
    Stop();
    if (netlink_ >= 0) close(netlink_);
    if (stopFd_ >= 0) close(stopFd_);
}

bool InterfaceBinder::Wanted(const std::string& name) const {
    return only_.empty() || std::find(only_.begin(), only_.end(), name) != only_.end();
}

bool InterfaceBinder::Start(std::string* why) {
    netlink_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    stopFd_ = eventfd(0, EFD_CLOEXEC);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Joining the link group at bind, before the dump is requested, makes the kernel queue changes
    // that happen while the dump is being read.
    local.nl_groups = RTMGRP_LINK;
    if (netlink_ < 0 || stopFd_ < 0 || bind(netlink_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        if (why) *why = std::string("netlink: ") + std::strerror(errno);
        return false;
    }
    // The links there are now come as the answer to one dump; events follow on the
    // same socket, so none falls between the two.
    struct {
        nlmsghdr header;
        ifinfomsg info;
    } request{};
    // The request is a 16-byte header and a 16-byte ifinfomsg, so the length is 32 and no
    // attributes follow.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.info.ifi_family = AF_UNSPEC;
    if (send(netlink_, &request, sizeof request, 0) < 0) {
        if (why) *why = std::string("netlink dump: ") + std::strerror(errno);
        return false;
    }
    // The interfaces there are now are attached before Start returns (and the
    // driver says it is ready); events, even those that came meanwhile, follow.
    std::vector<uint8_t> buffer(64 * 1024);
    for (bool done = false; !done;) {
        const ssize_t n = recv(netlink_, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (why) *why = std::string("netlink dump: ") + std::strerror(errno);
            return false;
        }
        size_t left = static_cast<size_t>(n);
        // This pass looks just for the end of the dump. Handle skips the closing message, so
        // without it the loop would wait in recv for more data after the last link.
        for (auto* h = reinterpret_cast<const nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left))
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) done = true;
        Handle(buffer.data(), static_cast<size_t>(n));
    }
    thread_ = std::thread([this] { Follow(); });
    return true;
}

// Does nothing when no thread runs, so the destructor can call it again after an explicit Stop.
void InterfaceBinder::Stop() {
    if (!thread_.joinable()) return;
    // An eventfd takes writes of eight bytes, hence the 64-bit value. Nobody reads the counter
    // back, so the descriptor stays readable until Follow has seen it.
    const uint64_t one = 1;
    while (write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
}

void InterfaceBinder::Follow() {
    std::vector<uint8_t> buffer(64 * 1024);
    for (;;) {
        pollfd p[2] = {{netlink_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The stop descriptor is looked at before the socket, so once a stop is signalled the link
        // events still queued are left unread.
        if (p[1].revents) return;
        const ssize_t n = recv(netlink_, buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR || errno == ENOBUFS) continue;  // lost events: the next ones still count
            return;
        }
        Handle(buffer.data(), static_cast<size_t>(n));
    }
}

// Walks the messages packed into one datagram; types other than new and deleted links are passed
// over, which lets dump replies and later events share this path.
void InterfaceBinder::Handle(const uint8_t* message, size_t length) {
    for (auto* h = reinterpret_cast<const nlmsghdr*>(message); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type != RTM_NEWLINK && h->nlmsg_type != RTM_DELLINK) continue;
        // The fixed part must be complete before it is read: 16 bytes of header plus 16 of
        // ifinfomsg, 32 in all.
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) continue;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        Link link;
        link.index = info->ifi_index;
        link.type = info->ifi_type;
        // IFF_UP is the administrative setting and IFF_RUNNING the operational state; an interface
        // that is up but has no carrier therefore counts as down.
        link.upAndRunning = (info->ifi_flags & IFF_UP) && (info->ifi_flags & IFF_RUNNING);
        // What remains after the fixed part is attributes: a message of 1000 bytes leaves 1000 -
        // 32 = 968 for the loop.
        int attributes = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof(ifinfomsg)));
        for (auto* a = IFLA_RTA(info); RTA_OK(a, attributes); a = RTA_NEXT(a, attributes)) {
            // The name attribute normally carries its terminating zero, so "eth0" has a payload of
            // 5; strnlen drops the zero and stays inside the payload if there is none. A hardware
            // address shorter than six bytes leaves the MAC all zero, and of a longer one the
            // first six are taken.
            if (a->rta_type == IFLA_IFNAME)
                link.name.assign(static_cast<const char*>(RTA_DATA(a)),
                                 strnlen(static_cast<const char*>(RTA_DATA(a)), RTA_PAYLOAD(a)));
            else if (a->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(a) >= 6)
                std::memcpy(link.mac, RTA_DATA(a), 6);
        }
        OnLink(link, h->nlmsg_type == RTM_DELLINK);
    }
}

void InterfaceBinder::OnLink(const Link& link, bool removed) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = bound_.find(link.index);
    if (removed) {
        if (it == bound_.end()) return;
        // Detach comes before erase, because erasing destroys the wire that the module uses as its
        // port.
        rt::DetachModule(it->second.module);  // paused first when running
        bound_.erase(it);
        return;
    }
    // The kernel also sends RTM_NEWLINK for changes to an existing link, so a known index means a
    // change of state and not a second attach.
    if (it != bound_.end()) {
        if (link.upAndRunning)
            rt::RestartModule(it->second.module);
        else
            rt::PauseModule(it->second.module);
        return;
    }
    if (!Wanted(link.name)) return;
    if (link.type != ARPHRD_ETHER) {
        static RefusedPort refused;
        rt::NdisFilterHandle module = nullptr;
        rt::AttachModule(&refused, ParametersOf(link.name, link.index, link.mac, kMediumOther), &module);
        // Should the driver accept the medium after all, the module is detached at once and
        // nothing enters bound_.
        if (module) rt::DetachModule(module);
        return;
    }
    std::string why;
    Bound b;
    b.wire = wire::AfPacketWire::Open(link.name, link.index, &why);
    if (!b.wire) {
        std::fprintf(stderr, "TavricLwf: %s is not filtered: %s\n", link.name.c_str(), why.c_str());
        return;
    }
    // On failure b goes out of scope and its wire with it. As nothing was stored, the next
    // new-link message for this index tries the attach again.
    if (!NT_SUCCESS(rt::AttachModule(b.wire.get(), ParametersOf(link.name, link.index, link.mac, rt::NdisMedium802_3),
                                     &b.module)))
        return;
    // The wire needs the module handle, so it starts after the attach and before the restart.
    // Moving b into the map moves the owning pointer, not the wire, so the port address given to
    // the driver stays valid.
    b.wire->Start(b.module);
    if (link.upAndRunning) rt::RestartModule(b.module);
    bound_.emplace(link.index, std::move(b));
}

std::vector<std::string> InterfaceBinder::Filtered() {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<std::string> names;
    for (const auto& [index, bound] : bound_)
        if (bound.wire) names.push_back(bound.wire->Interface());
    return names;
}

}  // namespace lwf
