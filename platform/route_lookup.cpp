/*
 * Asks the kernel over a netlink socket which interface it would route a destination through, with
 * one request and one received answer. The result is 0 with *index set, or an errno value with
 * *index untouched. That value is the kernel's own error, EPROTO for an answer that holds no
 * route, or ENETUNREACH for a route that names no output interface.
 */
#include "platform/route_lookup.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavric::platform {

uint32_t BestInterfaceIndex(uint32_t destinationNbo, int* index) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return static_cast<uint32_t>(errno);
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count: the lookup is for one host, not a network.
    request.route.rtm_dst_len = 32;
    // The destination attribute starts right after the aligned rtmsg, in the space of attributes.
    auto* dst = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    dst->rta_type = RTA_DST;
    dst->rta_len = RTA_LENGTH(sizeof destinationNbo);
    std::memcpy(RTA_DATA(dst), &destinationNbo, sizeof destinationNbo);
    // 16 bytes of nlmsghdr and 12 of rtmsg, then 8 of attribute (4 of header, 4 of address), make
    // 36.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(dst->rta_len);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        // Saved first, because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        return static_cast<uint32_t>(e);
    }
    alignas(nlmsghdr) char answer[4096];
    const ssize_t got = ::recv(fd, answer, sizeof answer, 0);
    const int recvErrno = errno;
    ::close(fd);
    if (got < 0) return static_cast<uint32_t>(recvErrno);
    // Read only within what arrived.
    int length = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, length); h = NLMSG_NEXT(h, length)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
            const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
            // The kernel reports errors as negative errno values; 0 is a bare acknowledgement,
            // which carries no route.
            return e->error ? static_cast<uint32_t>(-e->error) : EPROTO;
        }
        if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) continue;
        auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
        int attributesLength = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
            // The payload size is checked before the copy, so a short attribute is passed over
            // rather than read past its end.
            if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
                std::memcpy(index, RTA_DATA(a), sizeof(int));
                return 0;
            }
        }
        return ENETUNREACH;
    }
    return EPROTO;
}

}  // namespace tavric::platform
