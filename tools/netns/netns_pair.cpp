#include "netns/netns_pair.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <thread>
#include <vector>

namespace tavric::testing {
namespace {

constexpr const char* kPrefix = "tavric-test-";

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
        pid_t pid = std::atoi(name.c_str() + std::strlen(kPrefix));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) Shell("ip netns del " + name);
    }
    closedir(dir);
}

bool BringLoopbackUp() { return Shell("ip link set lo up") == 0; }

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// Why the process could not make namespaces of its own ("" when it can).
std::string& UserNamespaceFailure() {
    static std::string why;
    return why;
}

// An ordinary user gets what root has for these tests from a user namespace of the
// process's own (the user is root there, as "unshare -Urnm" does) with its own
// network and mount namespaces: every network the tests make stays inside it, and
// "ip netns" keeps its names on a tmpfs of its own at /run/netns. This runs before
// main, while the process has its one thread: a threaded process cannot enter a
// user namespace. Root needs none of it.
bool EnterUserNamespace(std::string* why) {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        *why = std::string("cannot create a user namespace: ") + std::strerror(errno);
        return false;
    }
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        *why = std::string("cannot map the user into its namespace: ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return false;
    }
    // Without /run/netns (a machine where "ip netns" never ran) /run itself gets the
    // tmpfs; the process sees nothing else of /run then.
    if (mount("tmpfs", "/run/netns", "tmpfs", 0, "mode=0755") != 0 &&
        (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/netns", 0755) != 0)) {
        *why = std::string("cannot mount a tmpfs for /run/netns: ") + std::strerror(errno);
        return false;
    }
    if (!BringLoopbackUp()) {
        *why = "cannot bring lo up (is iproute2 installed?)";
        return false;
    }
    return true;
}

[[maybe_unused]] const bool kEnteredUserNamespace = [] {
    if (geteuid() == 0) return false;
    return EnterUserNamespace(&UserNamespaceFailure());
}();

}  // namespace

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
        if (why) *why = "network namespaces need root or a user namespace (" + UserNamespaceFailure() + ")";
        return nullptr;
    }
    if (Shell("ip -V") != 0) {
        if (why) *why = "iproute2 is not installed";
        return nullptr;
    }
    SweepStale();
    if (!EnterPrivateNetns(why)) return nullptr;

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
        // Multicast (the stream's group) leaves by the pair on both sides.
        "ip route add 224.0.0.0/4 dev " + p->hostIf_,
        "ip -n " + ns + " route add 224.0.0.0/4 dev " + p->camIf_,
    };
    std::vector<std::string> all(std::begin(cmds), std::end(cmds));
    if (addrs.mtu > 0) {
        all.push_back("ip link set dev " + p->hostIf_ + " mtu " + std::to_string(addrs.mtu));
        all.push_back("ip -n " + ns + " link set dev " + p->camIf_ + " mtu " + std::to_string(addrs.mtu));
    }
    for (const auto& c : all) {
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

int NetnsPair::RunCommandInCamera(const std::string& command) const {
    int rc = std::system(("ip netns exec " + camNs_ + " " + command).c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

}  // namespace tavric::testing
