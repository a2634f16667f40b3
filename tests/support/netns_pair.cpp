/*
 * Builds a small test network by running ip commands. The calling thread moves into a fresh
 * network namespace holding the host end of a veth pair, while a named namespace holds the camera
 * end. Create clears stale namespaces before it makes the new ones, and the destructor deletes the
 * named one. Code reaches the camera side either through a temporary thread that enters the
 * namespace or through ip commands that name it.
 */
#include "netns_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <thread>

namespace tavric::testing {
namespace {

constexpr const char* kPrefix = "tavric-test-";

// Gives the command's exit status, or -1 when system() itself fails; the output is discarded, so
// callers report failures in their own words.
int Shell(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

// Namespaces left behind by a test process that crashed are removed on the next run.
void SweepStale() {
    DIR* dir = opendir("/run/netns");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) continue;
        // atoi stops at the second dash, so "tavric-test-4321-0" yields process 4321.
        pid_t pid = std::atoi(name.c_str() + std::strlen(kPrefix));
        // Signal 0 only probes the process. Just ESRCH proves it gone; a live owner, even one that
        // may not be signalled, keeps its namespace.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) Shell("ip netns del " + name);
    }
    closedir(dir);
}

bool BringLoopbackUp() { return Shell("ip link set lo up") == 0; }

}  // namespace

// Only the calling thread moves; threads and programs it starts afterwards inherit the new
// namespace, but threads already running stay behind.
bool EnterPrivateNetns(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        if (why) *why = std::string("cannot create a network namespace: ") + std::strerror(errno);
        return false;
    }
    if (!BringLoopbackUp()) {
        if (why) *why = "cannot bring lo up (is iproute2 installed?)";
        return false;
    }
    return true;
}

std::unique_ptr<NetnsPair> NetnsPair::Create(std::string* why, Addresses addrs) {
    if (geteuid() != 0) {
        if (why) *why = "network namespaces need root";
        return nullptr;
    }
    if (Shell("ip -V") != 0) {
        if (why) *why = "iproute2 is not installed";
        return nullptr;
    }
    SweepStale();
    if (!EnterPrivateNetns(why)) return nullptr;

    // The process ID separates concurrent test programs, and the counter separates pairs made
    // within one.
    static std::atomic<int> counter{0};
    const int n = counter++;
    std::unique_ptr<NetnsPair> p(new NetnsPair);
    p->addrs_ = addrs;
    p->camNs_ = kPrefix + std::to_string(getpid()) + "-" + std::to_string(n);
    // Interface names are per namespace, so short fixed names are safe.
    p->hostIf_ = "veth-host";
    p->camIf_ = "veth-cam";
    const std::string& ns = p->camNs_;
    const std::string cidrH = addrs.host + "/" + std::to_string(addrs.prefix);
    const std::string cidrC = addrs.camera + "/" + std::to_string(addrs.prefix);
    std::string cmds[] = {
        "ip netns add " + ns,
        "ip link add " + p->hostIf_ + " type veth peer name " + p->camIf_ + " netns " + ns,
        "ip addr add " + cidrH + " dev " + p->hostIf_,
        "ip link set " + p->hostIf_ + " up",
        "ip route add 255.255.255.255/32 dev " + p->hostIf_,
        "ip -n " + ns + " link set lo up",
        "ip -n " + ns + " addr add " + cidrC + " dev " + p->camIf_,
        "ip -n " + ns + " link set " + p->camIf_ + " up",
        "ip -n " + ns + " route add 255.255.255.255/32 dev " + p->camIf_,
    };
    for (const auto& c : cmds) {
        if (Shell(c) != 0) {
            if (why) *why = "namespace set-up failed at: " + c;
            return nullptr;  // the destructor removes what was made
        }
    }
    return p;
}

NetnsPair::~NetnsPair() {
    // Deleting the camera namespace also removes both ends of the veth pair.
    if (!camNs_.empty()) Shell("ip netns del " + camNs_);
}

void NetnsPair::RunInCamera(const std::function<void()>& fn) const {
    const std::string path = "/run/netns/" + camNs_;
    // setns changes only the thread that calls it, so a throwaway thread spares the caller.
    // Sockets fn opens stay in the camera namespace after the join.
    std::thread t([&] {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0) close(fd);
            std::abort();  // running camera code in the host namespace would be worse
        }
        close(fd);
        fn();
    });
    t.join();
}

bool NetnsPair::AddCameraAddress(const std::string& cidr) const {
    return Shell("ip -n " + camNs_ + " addr add " + cidr + " dev " + camIf_) == 0;
}

bool NetnsPair::AddHostAddress(const std::string& cidr) const {
    return Shell("ip addr add " + cidr + " dev " + hostIf_) == 0;
}

// Unlike Shell, this leaves the command's output visible.
int NetnsPair::RunCommandInCamera(const std::string& command) const {
    int rc = std::system(("ip netns exec " + camNs_ + " " + command).c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

}  // namespace tavric::testing
