#pragma once
// Two private network namespaces joined by a veth pair, for tests that put a camera
// and a host on a network of their own. No packet of such a test ever reaches the
// machine's own interfaces: the calling thread is moved into a fresh namespace
// ("host") before anything is configured, and the camera lives in a second one.
//
// Threads: Create() moves the *calling* thread into the host namespace; threads it
// starts afterwards inherit it. RunInCamera() runs a function on a short-lived
// thread inside the camera namespace; sockets and threads created there stay there.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tavric::testing {

// Addresses of the two ends of the pair (link-local by default, as a camera without
// DHCP would use).
struct NetnsAddresses {
    std::string host = "169.254.10.1";
    std::string camera = "169.254.10.2";
    int prefix = 16;
    int mtu = 0;  // of both veth ends; 0 keeps the system's (1500)
};

class NetnsPair {
public:
    using Addresses = NetnsAddresses;

    // Returns null and sets *why when namespaces cannot be made here (neither root
    // nor in a user namespace of its own, no iproute2); tests then GTEST_SKIP with
    // that reason. A process of an ordinary user enters a user namespace (with its
    // own network and mount namespaces) before main, so the tests run as they do
    // for root.
    static std::unique_ptr<NetnsPair> Create(std::string* why, Addresses addrs = Addresses{});
    ~NetnsPair();

    NetnsPair(const NetnsPair&) = delete;
    NetnsPair& operator=(const NetnsPair&) = delete;

    const std::string& HostAddress() const { return addrs_.host; }
    const std::string& CameraAddress() const { return addrs_.camera; }
    const std::string& HostInterface() const { return hostIf_; }
    const std::string& CameraInterface() const { return camIf_; }
    const std::string& CameraNamespace() const { return camNs_; }

    // Runs fn on a thread inside the camera namespace and waits for it.
    void RunInCamera(const std::function<void()>& fn) const;

    // Adds a further address to the camera side (for a second camera or another subnet).
    bool AddCameraAddress(const std::string& cidr) const;
    // Adds a further address to the host side.
    bool AddHostAddress(const std::string& cidr) const;

    // Runs a shell command inside the camera namespace (e.g. a peer program);
    // returns its exit status.
    int RunCommandInCamera(const std::string& command) const;

    // Generic receive offload on the host's end, as a host adapter has it: the end
    // receives through its poll loop with GRO ("rx-gro"; the camera's end stops
    // segmenting TCP itself, without which a veth hands its datagrams past that loop)
    // and holds what it coalesced for up to flushTimeoutUs before passing it on (an
    // adapter's interrupt moderation: a veth otherwise polls every datagram alone, so
    // nothing is ever coalesced). Only sockets that ask for coalesced receives
    // (UDP_GRO) get datagrams coalesced; the others, packet sockets too, still get them
    // one by one. Call from the thread that made the pair (it is in the host
    // namespace). False with *why when the system refuses.
    bool SwitchOnHostGro(std::string* why, uint32_t flushTimeoutUs = 100) const;

private:
    NetnsPair() = default;
    Addresses addrs_;
    std::string camNs_;
    std::string hostIf_;
    std::string camIf_;
};

// Moves the calling thread into a fresh network namespace with only "lo" up.
// For tests that need loopback alone but must not touch the machine's own.
bool EnterPrivateNetns(std::string* why);

// True when the process runs as an ordinary user inside the user namespace it entered
// before main: it is root there, but what the kernel keeps for the machine's root (an
// interface's GRO flush timeout, say) is refused. A test whose fixture needs that
// skips with the reason then, and fails as root.
bool OrdinaryUser();

}  // namespace tavric::testing
