/*
 * Watches one network interface over a routing netlink socket and calls back when it is deleted,
 * goes down or loses one IPv4 address. Start opens the socket and an eventfd and hands both to the
 * object, whose thread sleeps in poll on the two. That thread puts every netlink message it
 * receives through ActionOf and runs the callback itself when the result is nonzero. Stop writes
 * the eventfd, joins the thread and only then closes both descriptors.
 */
#include "platform/adapter_removal_watch.h"

#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavric::platform {

int AdapterRemovalWatch::Start(int ifindex, uint32_t addressNbo, Callback callback,
                               std::unique_ptr<AdapterRemovalWatch>* watch) {
    if (!watch || !callback) return EINVAL;
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (s < 0) return errno;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int e = errno;
        close(s);
        return e;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        const int e = errno;
        close(s);
        return e;
    }
    // bind has already joined the groups, so a removal before the thread's first poll waits in the
    // socket. An interface that is already down at this point is not reported until a message
    // about it arrives.
    watch->reset(new AdapterRemovalWatch(s, wake, ifindex, addressNbo, std::move(callback)));
    return 0;
}

AdapterRemovalWatch::AdapterRemovalWatch(int socket, int wake, int ifindex, uint32_t addressNbo, Callback callback)
    : socket_(socket), wake_(wake), ifindex_(ifindex), addressNbo_(addressNbo), callback_(std::move(callback)) {
    thread_ = std::thread([this] { Run(); });
}

AdapterRemovalWatch::~AdapterRemovalWatch() { Stop(); }

// May run twice: after the first call the thread is not joinable and both descriptors are -1. It
// must not be called from the callback, because the thread would then join itself.
void AdapterRemovalWatch::Stop() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (socket_ >= 0) close(socket_);
    if (wake_ >= 0) close(wake_);
    socket_ = wake_ = -1;
}

uint32_t AdapterRemovalWatch::ActionOf(const void* message, size_t length) const {
    const auto* h = static_cast<const nlmsghdr*>(message);
    if (h->nlmsg_type == RTM_NEWLINK || h->nlmsg_type == RTM_DELLINK) {
        if (length < NLMSG_LENGTH(sizeof(ifinfomsg))) return 0;
        const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
        if (link->ifi_index != ifindex_) return 0;
        if (h->nlmsg_type == RTM_DELLINK) return uint32_t(AdapterAction::kLinkDeleted);
        // RTM_NEWLINK also announces changes that leave the interface up, so only a cleared IFF_UP
        // counts.
        return (link->ifi_flags & IFF_UP) ? 0 : uint32_t(AdapterAction::kLinkDown);
    }
    if (h->nlmsg_type != RTM_DELADDR || length < NLMSG_LENGTH(sizeof(ifaddrmsg))) return 0;
    const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
    if (address->ifa_family != AF_INET || int(address->ifa_index) != ifindex_) return 0;
    int left = int(length - NLMSG_LENGTH(sizeof(ifaddrmsg)));
    for (const rtattr* a = IFA_RTA(address); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if ((a->rta_type != IFA_LOCAL && a->rta_type != IFA_ADDRESS) || RTA_PAYLOAD(a) < 4) continue;
        uint32_t removed = 0;
        std::memcpy(&removed, RTA_DATA(a), 4);
        if (removed == addressNbo_) return uint32_t(AdapterAction::kAddressRemoved);
    }
    return 0;
}

void AdapterRemovalWatch::Run() {
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over netlink messages that are still queued.
        if (fds[1].revents) return;
        const ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        size_t left = size_t(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (const uint32_t action = ActionOf(h, h->nlmsg_len)) callback_(AdapterAction(action));
        }
    }
}

}  // namespace tavric::platform
