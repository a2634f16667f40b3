#include "netns/netns_pair.h"

#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iterator>
#include <memory>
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

// Runs the lines as one "ip -batch" (in namespace ns unless it is empty): one
// program for a pair's whole set-up rather than one a step. Empty on success,
// else ip's complaint.
std::string IpBatch(const std::string& ns, const std::vector<std::string>& lines) {
    char path[] = "/tmp/tavric-netns-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string("no file for the commands: ") + std::strerror(errno);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::string output;
    int rc = -1;
    if (written) {
        const std::string cmd = "ip " + (ns.empty() ? std::string() : "-n " + ns + " ") + "-batch " + path + " 2>&1";
        if (FILE* ip = popen(cmd.c_str(), "r")) {
            char chunk[512];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, ip)) > 0;) output.append(chunk, n);
            rc = pclose(ip);
        }
    }
    unlink(path);
    if (rc == 0) return {};
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return (written ? "ip -batch failed" : "cannot write the commands") +
           (output.empty() ? std::string() : ": " + output) + " (commands: " + text.substr(0, text.size() - 1) + ")";
}

// The loopback interface of the calling thread's namespace up, as "ip link set lo
// up" does, without a program for it.
bool BringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok && !(request.ifr_flags & IFF_UP)) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    close(fd);
    return ok;
}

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
        *why = std::string("cannot bring lo up: ") + std::strerror(errno);
        return false;
    }
    return true;
}

const bool kEnteredUserNamespace = [] {
    if (geteuid() == 0) return false;
    return EnterUserNamespace(&UserNamespaceFailure());
}();

// Switches features of an interface of the calling thread's namespace (SIOCETHTOOL:
// the feature names, then one ETHTOOL_SFEATURES): each of `on` on (it must exist),
// each whose name is for TCP segmentation ("tx-tcp...segmentation") off when
// tcpSegmentationOff. Empty on success, else why not.
std::string SetFeatures(const std::string& interface, const std::vector<std::string>& on, bool tcpSegmentationOff) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    const auto call = [&](void* data) {
        request.ifr_data = static_cast<char*>(data);
        return ioctl(fd, SIOCETHTOOL, &request) == 0;
    };
    std::string why;
    // ethtool_sset_info and the one count it gives back.
    alignas(ethtool_sset_info) uint8_t setsMemory[sizeof(ethtool_sset_info) + sizeof(uint32_t)] = {};
    auto* sets = reinterpret_cast<ethtool_sset_info*>(setsMemory);
    sets->cmd = ETHTOOL_GSSET_INFO;
    sets->sset_mask = 1ull << ETH_SS_FEATURES;
    if (!call(sets) || sets->sset_mask == 0) why = "the feature names are not offered";
    uint32_t count = 0;
    if (why.empty()) std::memcpy(&count, setsMemory + sizeof(ethtool_sset_info), sizeof count);
    std::vector<uint8_t> stringsMemory(sizeof(ethtool_gstrings) + size_t(count) * ETH_GSTRING_LEN);
    auto* strings = reinterpret_cast<ethtool_gstrings*>(stringsMemory.data());
    strings->cmd = ETHTOOL_GSTRINGS;
    strings->string_set = ETH_SS_FEATURES;
    strings->len = count;
    if (why.empty() && !call(strings)) why = std::string("the feature names: ") + std::strerror(errno);
    const uint32_t blocks = (count + 31) / 32;
    std::vector<uint8_t> setMemory(sizeof(ethtool_sfeatures) + blocks * sizeof(ethtool_set_features_block));
    auto* set = reinterpret_cast<ethtool_sfeatures*>(setMemory.data());
    set->cmd = ETHTOOL_SFEATURES;
    set->size = blocks;
    std::vector<bool> found(on.size(), false);
    for (uint32_t i = 0; why.empty() && i < count; ++i) {
        const std::string name(
            reinterpret_cast<const char*>(strings->data) + size_t(i) * ETH_GSTRING_LEN,
            strnlen(reinterpret_cast<const char*>(strings->data) + size_t(i) * ETH_GSTRING_LEN, ETH_GSTRING_LEN));
        const auto wanted = std::find(on.begin(), on.end(), name);
        const bool tcpSegmentation =
            name.rfind("tx-tcp", 0) == 0 && name.size() > 12 && name.compare(name.size() - 12, 12, "segmentation") == 0;
        if (wanted == on.end() && !(tcpSegmentationOff && tcpSegmentation)) continue;
        set->features[i / 32].valid |= 1u << (i % 32);
        if (wanted != on.end()) {
            set->features[i / 32].requested |= 1u << (i % 32);
            found[size_t(wanted - on.begin())] = true;
        }
    }
    for (size_t k = 0; why.empty() && k < on.size(); ++k)
        if (!found[k]) why = "no feature " + on[k];
    if (why.empty() && !call(set)) why = std::string("the features were refused: ") + std::strerror(errno);
    close(fd);
    return why;
}

}  // namespace

bool OrdinaryUser() { return kEnteredUserNamespace; }

bool EnterPrivateNetns(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        if (why) *why = std::string("cannot create a network namespace: ") + std::strerror(errno);
        return false;
    }
    if (!BringLoopbackUp()) {
        if (why) *why = std::string("cannot bring lo up: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::unique_ptr<NetnsPair> NetnsPair::Create(std::string* why, Addresses addrs) {
    if (geteuid() != 0) {
        if (why) *why = "network namespaces need root or a user namespace (" + UserNamespaceFailure() + ")";
        return nullptr;
    }
    static const bool haveIp = Shell("ip -V") == 0;
    if (!haveIp) {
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
    // The host's side, then the camera's; multicast (the stream's group) leaves by
    // the pair on both sides.
    std::vector<std::string> host = {
        "netns add " + ns,
        "link add " + p->hostIf_ + " type veth peer name " + p->camIf_ + " netns " + ns,
        "addr add " + cidrH + " dev " + p->hostIf_,
        "link set " + p->hostIf_ + " up",
        "route add 255.255.255.255/32 dev " + p->hostIf_,
        "route add 224.0.0.0/4 dev " + p->hostIf_,
    };
    std::vector<std::string> camera = {
        "link set lo up",
        "addr add " + cidrC + " dev " + p->camIf_,
        "link set " + p->camIf_ + " up",
        "route add 255.255.255.255/32 dev " + p->camIf_,
        "route add 224.0.0.0/4 dev " + p->camIf_,
    };
    if (addrs.mtu > 0) {
        host.push_back("link set dev " + p->hostIf_ + " mtu " + std::to_string(addrs.mtu));
        camera.push_back("link set dev " + p->camIf_ + " mtu " + std::to_string(addrs.mtu));
    }
    std::string failure = IpBatch("", host);
    if (failure.empty()) failure = IpBatch(ns, camera);
    if (!failure.empty()) {
        if (why) *why = "namespace set-up failed: " + failure;
        return nullptr;  // the destructor removes what was made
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

bool NetnsPair::SwitchOnHostGro(std::string* why, uint32_t flushTimeoutUs) const {
    // A veth hands a datagram of a sender whose end segments TCP itself past the
    // poll loop (unless the receiving end also coalesces datagrams for sockets that
    // did not ask, which would hand packet sockets 64 KB blobs): the camera's end
    // does not segment (a camera does not).
    std::string failure;
    RunInCamera([&] { failure = SetFeatures(camIf_, {}, true); });
    if (failure.empty()) failure = SetFeatures(hostIf_, {"rx-gro"}, false);
    if (!failure.empty()) {
        if (why) *why = failure;
        return false;
    }
    // The interface's sysfs files are those of a sysfs mounted in its namespace: one of
    // a mount namespace of its own, gone with the command.
    const std::string file = "/sys/class/net/" + hostIf_ + "/gro_flush_timeout";
    if (Shell("unshare --mount sh -c 'mount -t sysfs sysfs /sys && echo " +
              std::to_string(uint64_t(flushTimeoutUs) * 1000) + " > " + file + "'") != 0) {
        if (why) *why = "cannot write " + file;
        return false;
    }
    return true;
}

int NetnsPair::RunCommandInCamera(const std::string& command) const {
    int rc = std::system(("ip netns exec " + camNs_ + " " + command).c_str());
    return rc == -1 ? -1 : WEXITSTATUS(rc);
}

}  // namespace tavric::testing
