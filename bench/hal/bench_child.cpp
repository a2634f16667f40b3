/*
 * Runs a program as a child process and measures its CPU time while a counted span of frames is
 * sent. In a windowed run one thread starts the child and waits for its end, while the calling
 * thread polls the frame count and samples /proc at both ends of the window. They share the
 * runner's thread id and an end flag, both atomic. The other functions keep no state between
 * calls: they parse text, query an interface, set up the namespace pair and edit argv.
 */
#include "bench_child.h"

#include <dirent.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavric::bench {

// args.front() is the program and the rest its arguments, so args must not be empty.
Child RunChild(const std::vector<std::string>& args, int timeout_s) {
    return testing::ChildProcess::RunCapturing(args.front(), {args.begin() + 1, args.end()},
                                               std::chrono::seconds(timeout_s));
}

namespace {

// The one child of thread tid (0 when none yet).
pid_t ChildOf(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/children");
    pid_t pid = 0;
    return in >> pid ? pid : 0;
}

// User + system time of a process, all its threads, in seconds (-1 when gone):
// the scheduler's nanosecond counts of its threads (/proc/PID/task/TID/schedstat),
// where the kernel keeps them, since the clock ticks of /proc/PID/stat come in
// 10 ms steps, too coarse for an idle stream's few milliseconds a second. A
// window's threads are all running before it opens, so none is missed. *slices:
// the times its threads were put on a CPU (-1 where that is not kept).
double ProcessCpuSeconds(pid_t pid, long long* slices = nullptr) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (slices) *slices = -1;
    if (DIR* tasks = opendir((proc + "/task").c_str())) {
        unsigned long long ns = 0, times = 0;
        bool all = true;
        size_t threads = 0;
        while (const dirent* e = readdir(tasks)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(proc + "/task/" + e->d_name + "/schedstat");
            unsigned long long run = 0, waited = 0, on = 0;
            if (in >> run >> waited >> on) {
                ns += run;
                times += on;
                ++threads;
            } else {
                all = false;  // gone meanwhile, or no scheduler statistics
            }
        }
        closedir(tasks);
        // One unreadable thread discards the whole sum, which would come out too low, and the tick
        // counts of stat are used instead.
        if (all && threads > 0) {
            if (slices) *slices = (long long)times;
            return double(ns) / 1e9;
        }
    }
    std::ifstream in(proc + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    // The search runs from the end because the name may itself hold a ')'.
    const size_t close = line.rfind(')');  // the command name may hold spaces
    if (close == std::string::npos) return -1;
    std::istringstream fields(line.substr(close + 2));
    std::string skip;
    // Skips fields 3 to 13, so the next two read are fields 14 and 15, utime and stime; 150 and 50
    // ticks at 100 a second give 2.0 s.
    for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime)) return -1;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// This process's user + system time, every thread.
double SelfCpuSeconds() {
    rusage u{};
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

Child RunChildWindowed(const std::vector<std::string>& args, int timeout_s, const std::function<uint64_t()>& framesSent,
                       Window* window) {
    std::atomic<pid_t> runner{0};
    std::atomic<bool> ended{false};
    Child c;
    // The runner thread forks the child; it was made by this thread, so it shares its
    // network namespace.
    std::thread t([&] {
        // /proc/self/task is indexed by the kernel's thread id, which std::thread does not give.
        runner = pid_t(syscall(SYS_gettid));
        c = RunChild(args, timeout_s);
        ended = true;
    });
    pid_t pid = 0;
    double start = -1, besideStart = -1, selfStart = -1;
    long long startSlices = -1;
    uint64_t startFrames = 0;
    window->cpuSeconds = -1;
    window->besideCpuSeconds = -1;
    window->senderCpuSeconds = -1;
    window->frames = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(timeout_s + 5);
    // With until_s left at 0 this has already passed, so the window closes at the first poll after
    // it opens.
    const auto until = started + std::chrono::milliseconds(int64_t(window->until_s * 1000));
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a sampling period, not a synchronisation
        if (pid == 0 && runner != 0) pid = ChildOf(runner);
        if (pid == 0) continue;
        const uint64_t frames = framesSent();
        // start stays negative when the sample fails, so the next poll tries again.
        if (start < 0 && frames >= window->from) {
            start = ProcessCpuSeconds(pid, &startSlices);
            if (window->beside) besideStart = ProcessCpuSeconds(window->beside);
            selfStart = SelfCpuSeconds();
            // Keeps the count seen, not window->from: with from 10 and to 110, polls that see 12
            // and 111 give 99 frames.
            startFrames = frames;
        } else if (start >= 0 && (frames >= window->to || std::chrono::steady_clock::now() >= until)) {
            long long endSlices = -1;
            const double end = ProcessCpuSeconds(pid, &endSlices);
            const double besideEnd = window->beside ? ProcessCpuSeconds(window->beside) : -1;
            // If the child is gone by now, cpuSeconds stays -1 and frames 0.
            if (end >= 0) {
                window->cpuSeconds = end - start;
                window->frames = frames - startFrames;
                if (startSlices >= 0 && endSlices >= startSlices) window->wakes = endSlices - startSlices;
            }
            if (besideStart >= 0 && besideEnd >= 0) window->besideCpuSeconds = besideEnd - besideStart;
            const double selfEnd = SelfCpuSeconds();
            if (selfStart >= 0 && selfEnd >= 0) window->senderCpuSeconds = selfEnd - selfStart;
            break;
        }
    }
    // The runner writes c and holds references to locals here, so it must finish before c is
    // returned; this waits for the child even when sampling stopped early.
    t.join();
    return c;
}

// Matches whole names: in "undelivered=3 delivered = 120", "delivered" skips the first hit,
// preceded by a letter, and returns 120. A negative value is passed over, since '-' is no digit.
long long CountOf(const std::string& text, const std::string& name) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '_')) continue;
        size_t i = at + name.size();
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size() || text[i] != '=') continue;
        ++i;
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return std::stoll(text.substr(i, 20));
    }
    return -1;
}

uint32_t FeatureRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    // Steps over the 9 characters of the tag; stoul accepts the 0x prefix and stops at the '<', so
    // "0x0A00</Addr" gives 2560.
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

std::string Hex(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%X", v);
    return s;
}

uint64_t MacKeyOf(const std::string& interface) {
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
    // The socket carries no traffic; it gives the ioctl a descriptor in the calling thread's
    // namespace.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const bool named = fd >= 0 && ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    if (fd >= 0) close(fd);
    uint64_t key = 0;
    // The cast keeps a byte of 0x80 or more from sign-extending over the bytes already shifted in.
    // 02:00:00:00:00:01 becomes 0x020000000001.
    for (int i = 0; named && i < 6; ++i) key = key << 8 | uint8_t(request.ifr_hwaddr.sa_data[i]);
    return key;
}

std::unique_ptr<testing::NetnsPair> BenchPair(const char* name, int mtu) {
    if (geteuid() != 0) {
        std::printf("%s: skipped, it needs root (network namespaces, a veth of MTU %d)\n", name, mtu);
        return nullptr;
    }
    testing::NetnsAddresses addrs;
    addrs.mtu = mtu;
    std::string why;
    auto pair = testing::NetnsPair::Create(&why, addrs);
    if (!pair) std::printf("%s: skipped, %s\n", name, why.c_str());
    return pair;
}

const char* OptionValue(const char* arg, const char* name) {
    const size_t n = std::strlen(name);
    // The '=' must follow at once, so "--rate" does not match "--rate-reg=0xA00". "--rate=" gives
    // an empty string, not null, and the result points into arg.
    return std::strncmp(arg, name, n) == 0 && arg[n] == '=' ? arg + n + 1 : nullptr;
}

// Values below 1, or text that is no number, become 1; when an option is repeated the last one
// wins.
void TakeRunOptions(int* argc, char** argv, int* duration_s, double* rate_hz) {
    for (int i = 1; i < *argc;) {
        if (const char* v = OptionValue(argv[i], "--duration")) {
            *duration_s = std::max(1, std::atoi(v));
        } else if (const char* r = OptionValue(argv[i], "--rate")) {
            *rate_hz = std::max(1.0, std::atof(r));
        } else {
            ++i;
            continue;
        }
        // Moves the terminating null down too. i stays put, as the next argument now sits in this
        // slot.
        std::memmove(argv + i, argv + i + 1, sizeof(char*) * size_t(*argc - i));  // argv[argc] is null
        --*argc;
    }
}

}  // namespace tavric::bench
