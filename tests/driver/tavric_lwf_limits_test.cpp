// TavricLwf as a process in a private network namespace of the test, under the
// limits a service runs with (descriptors, tasks) and against clients that take what
// they can: descriptors beyond what a message may carry, more connections than the
// descriptor table or the task limit holds, and answers nobody reads. The driver
// stays alive, refuses what is past its bounds with a status, and is back at its
// threads and descriptors as soon as the clients go.

#include <gtest/gtest.h>

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_channel.h"
#include "platform/control_device.h"
#include "platform/control_device_address.h"
#include "tests/driver/hostile_load.h"
#include "tests/driver/process_status.h"
#include "tests/driver/raw_channel_client.h"
#include "tests/support/eventually.h"
#include "tests/support/sealed_memory_file.h"

namespace lwf_limits {
namespace {

namespace plat = tavric::platform;
namespace channel = tavric::platform::channel;
using namespace std::chrono_literals;
using tavric::testing::ChildProcess;
using tavric::testing::Eventually;
using tavric::testing::RawChannelClient;

constexpr uint32_t kSupportedModes = 0x001701A4;  // IOCTL_GET_SUPPORTED_MODES
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;
constexpr uint32_t kStatusInsufficientResources = 0xC000009A;
// A code the driver does not know, of the out-direct method: its answer carries the
// whole output buffer, whatever its status.
constexpr uint32_t kUnknownOutDirect = 0x00170FF2;
constexpr size_t kServedConnections = 256;  // the driver's bound

using tavric::testing::StatusKb;

// Whether the process still runs (not ended, not a zombie waiting for its reaper).
bool Alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A connection to the control device that sends and reads only as told; -1 when the
// connect failed.
int Connect() { return channel::ConnectControlDevice("TavricLWF"); }

// The status of the open answered on fd, waited for up to limit; nullopt for none.
std::optional<uint32_t> OpenStatus(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    uint8_t buffer[64];
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    const auto m = n > 0 ? channel::Decode(buffer, static_cast<size_t>(n)) : std::nullopt;
    if (!m || m->type != channel::MessageType::kOpened) return std::nullopt;
    return m->status;
}

// Sends m with every descriptor of fds as one SCM_RIGHTS message.
bool SendWithDescriptors(int socket, const channel::Message& m, const std::vector<int>& fds) {
    const std::vector<uint8_t> bytes = channel::Encode(m);
    return tavric::testing::SendBytes(socket, bytes.data(), bytes.size(), fds.data(), fds.size(), 0) ==
           static_cast<ssize_t>(bytes.size());
}

// Counts how the opens on fds are answered: served, and refused for want of room.
void CountOpens(const std::vector<int>& fds, size_t* opened, size_t* refused) {
    *opened = *refused = 0;
    for (const int fd : fds) {
        const auto status = OpenStatus(fd, 5s);
        ASSERT_TRUE(status.has_value()) << "every open is answered";
        *opened += *status == 0 ? 1 : 0;
        *refused += *status == kStatusInsufficientResources ? 1 : 0;
    }
}

class TavricLwfUnderLimits : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        previous_ = plat::SetControlDeviceBackend(nullptr);
    }
    void TearDown() override {
        if (driver_) {
            EXPECT_TRUE(Alive(driver_->Pid())) << "the driver lived through it all";
            EXPECT_EQ(driver_->Stop(), 0) << "SIGTERM unloads and exits 0";
        }
        driver_.reset();
        if (!cgroup_.empty()) rmdir(cgroup_.c_str());
        plat::SetControlDeviceBackend(previous_);
    }

    // The driver, under a descriptor limit when nofile is not 0.
    void StartDriver(int nofile = 0) {
        std::string why;
        if (nofile)
            driver_ = ChildProcess::Start("/usr/bin/prlimit",
                                          {"--nofile=" + std::to_string(nofile), "--", TAVRIC_LWF_PROGRAM}, &why);
        else
            driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        ASSERT_NE(driver_, nullptr) << why;
        // The descriptor that told it was ready goes right after: the baseline is
        // taken once it has.
        const std::string ready = "/proc/" + std::to_string(driver_->Pid()) + "/fd/" + ReadyFd();
        ASSERT_TRUE(Eventually([&] { return access(ready.c_str(), F_OK) != 0; }, 5s));
        baseThreads_ = Threads();
        baseFds_ = Fds();
        ASSERT_TRUE(Serves()) << "the driver serves a first client";
        EXPECT_TRUE(AtBaseline()) << "a client leaves nothing behind: " << Threads() << " threads, " << Fds()
                                  << " descriptors, from " << baseThreads_ << " and " << baseFds_;
    }

    // The driver moved into a pids cgroup of its own of at most tasks tasks; false
    // (with *why) where no cgroup can be made.
    bool LimitTasks(size_t tasks, std::string* why) {
        const std::string root = "/sys/fs/cgroup/pids";
        if (access((root + "/cgroup.procs").c_str(), W_OK) != 0) {
            *why = "no writable pids cgroup hierarchy at " + root;
            return false;
        }
        const std::string dir = root + "/tavric-test-" + std::to_string(getpid()) + "-lwf";
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "cannot make a cgroup: " + std::string(std::strerror(errno));
            return false;
        }
        cgroup_ = dir;
        std::ofstream(dir + "/pids.max") << tasks << std::endl;
        std::ofstream procs(dir + "/cgroup.procs");
        procs << driver_->Pid() << std::endl;
        if (!procs) {
            *why = "cannot move the driver into " + dir;
            return false;
        }
        return true;
    }

    // The number after "--ready-fd" on the driver's command line.
    std::string ReadyFd() const {
        std::ifstream in("/proc/" + std::to_string(driver_->Pid()) + "/cmdline");
        std::string arg, previous;
        while (std::getline(in, arg, '\0')) {
            if (previous == "--ready-fd") return arg;
            previous = arg;
        }
        return "-";
    }

    bool Serves() {
        RawChannelClient c;
        const auto a = c.Open() ? c.Request(kSupportedModes, 4) : std::nullopt;
        return a && a->status == 0 && a->data.size() == 4;
    }
    size_t Threads() const { return tavric::testing::ProcEntries(driver_->Pid(), "task"); }
    size_t Fds() const { return tavric::testing::ProcEntries(driver_->Pid(), "fd"); }
    // Threads and descriptors are back at what they were once the first client went.
    bool AtBaseline(std::chrono::milliseconds limit = 1000ms) {
        return Eventually([&] { return Threads() == baseThreads_ && Fds() == baseFds_; }, limit);
    }

    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::unique_ptr<ChildProcess> driver_;
    std::string cgroup_;
    size_t baseThreads_ = 0;
    size_t baseFds_ = 0;
};

// A message may carry one descriptor, and only a memory share: every descriptor
// past it is closed and the message refused, whatever the message and however many.
TEST_F(TavricLwfUnderLimits, DescriptorsBeyondWhatAMessageMayCarryAreClosedAndRefused) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    constexpr size_t kSize = 1 << 20;
    struct Case {
        const char* what;
        channel::MessageType type;
        size_t descriptors;
    };
    const Case cases[] = {
        {"a share with two", channel::MessageType::kShareMemory, 2},
        {"a share with five", channel::MessageType::kShareMemory, 5},
        {"a share with more than a receive takes in", channel::MessageType::kShareMemory, 40},
        {"a request with two", channel::MessageType::kRequest, 2},
    };
    const int fd = Connect();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(OpenStatus(fd, 5s), 0u);
    uint64_t key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> files;
        for (size_t i = 0; i < c.descriptors; ++i) files.push_back(tavric::testing::SealedMemoryFile("extra", kSize));
        for (const int file : files) ASSERT_GE(file, 0);
        // Each file's pages written, so that a kept one would hold its memory.
        for (const int file : files) {
            void* p = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
            ASSERT_NE(p, MAP_FAILED);
            std::memset(p, 0x5A, kSize);
            munmap(p, kSize);
        }
        for (int round = 0; round < 20; ++round) {
            channel::Message m;
            m.type = c.type;
            m.key = ++key;
            m.code = kSupportedModes;
            m.capacity = 4;
            m.base = 0x100000;
            m.size = kSize;
            ASSERT_TRUE(SendWithDescriptors(fd, m, files));
            std::vector<uint8_t> buffer;
            int passed = -1;
            pollfd p{fd, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 5000), 1) << "an answer comes";
            const auto a = channel::ReceiveMessage(fd, buffer, &passed);
            ASSERT_TRUE(a.has_value());
            EXPECT_EQ(a->type, channel::MessageType::kAnswer);
            EXPECT_EQ(a->key, m.key);
            EXPECT_EQ(a->status, kStatusInvalidParameter) << "refused, not taken";
        }
        for (const int file : files) close(file);
        EXPECT_EQ(Fds(), baseFds_ + 1) << "the driver keeps none of them (one: this connection)";
    }
    close(fd);
    EXPECT_TRUE(AtBaseline());
    EXPECT_TRUE(Serves());
}

// Under a small descriptor table, more connections at once than it holds, then
// gone: the ended connections' sockets and threads go at once, so the driver takes
// clients again and is back at its baseline.
TEST_F(TavricLwfUnderLimits, ConnectionsPastTheDescriptorLimitLeaveTheDriverServing) {
    ASSERT_NO_FATAL_FAILURE(StartDriver(64));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> fds;
        for (int i = 0; i < 120; ++i) {
            const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address;
            socklen_t length = 0;
            ASSERT_TRUE(tavric::testing::DriverAddress(&address, &length));
            if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
                fds.push_back(fd);
            else
                close(fd);  // the backlog is full: the driver cannot take more
        }
        EXPECT_GT(fds.size(), 64u) << "more than the driver's table holds reached it";
        for (const int fd : fds) close(fd);
        EXPECT_TRUE(Eventually([&] { return Serves(); }, 5s)) << "a new client is served again";
        EXPECT_TRUE(AtBaseline()) << Threads() << " threads, " << Fds() << " descriptors";
    }
}

// Past its bound of connections the driver refuses the open with a status; the
// ones it serves are served, and all their threads go with them.
TEST_F(TavricLwfUnderLimits, ConnectionsPastTheBoundAreRefusedWithAStatus) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    std::vector<int> fds;
    for (size_t i = 0; i < kServedConnections + 20; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    size_t opened = 0, refused = 0;
    ASSERT_NO_FATAL_FAILURE(CountOpens(fds, &opened, &refused));
    EXPECT_EQ(opened, kServedConnections);
    EXPECT_EQ(refused, 20u);
    EXPECT_GE(Threads(), baseThreads_ + kServedConnections) << "each open handle is served";
    for (const int fd : fds) close(fd);
    EXPECT_TRUE(AtBaseline()) << Threads() << " threads, " << Fds() << " descriptors";
    EXPECT_TRUE(Serves());
}

// In a cgroup of few tasks, more clients than threads can be made for: each open
// is answered (served, or refused for want of a thread), and the driver lives on.
TEST_F(TavricLwfUnderLimits, AThreadThatCannotBeMadeRefusesItsClientOnly) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    std::string why;
    if (!LimitTasks(baseThreads_ + 41, &why)) GTEST_SKIP() << why;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::vector<int> fds;
        for (int i = 0; i < 100; ++i) {
            const int fd = Connect();
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
        }
        size_t opened = 0, refused = 0;
        ASSERT_NO_FATAL_FAILURE(CountOpens(fds, &opened, &refused));
        EXPECT_EQ(opened + refused, fds.size());
        EXPECT_GT(opened, 0u);
        EXPECT_GT(refused, 0u) << "the task limit was reached";
        ASSERT_TRUE(Alive(driver_->Pid()));
        for (const int fd : fds) close(fd);
        EXPECT_TRUE(AtBaseline()) << Threads() << " threads, " << Fds() << " descriptors";
        EXPECT_TRUE(Serves());
    }
}

// Many clients that ask for large answers and never read them: what waits for all
// of them together stays bounded (the ones holding most are disconnected), and a
// client that reads is served meanwhile.
TEST_F(TavricLwfUnderLimits, UnreadAnswersAreBoundedAcrossClients) {
    ASSERT_NO_FATAL_FAILURE(StartDriver());
    const long before = StatusKb(driver_->Pid(), "VmHWM");
    ASSERT_GT(before, 0);
    constexpr int kClients = 24;
    constexpr int kRequests = 110;  // about 7 MB each: within the bound of one client
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(OpenStatus(fd, 5s), 0u);
        fds.push_back(fd);
    }
    uint64_t key = 0;
    for (int r = 0; r < kRequests; ++r) {
        for (const int fd : fds) {
            channel::Message m;
            m.type = channel::MessageType::kRequest;
            m.key = ++key;
            m.code = kUnknownOutDirect;
            m.capacity = channel::kMaxOutput;
            channel::SendMessage(fd, m);  // a disconnected client's send fails: no matter
        }
    }
    // Every request taken in (or its client gone): the answers are all made.
    EXPECT_TRUE(Eventually(
        [&] {
            for (const int fd : fds) {
                int unread = 0;
                if (ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) return false;
            }
            return true;
        },
        10s));
    ASSERT_TRUE(Serves()) << "a client that reads is served";
    size_t ended = 0;
    for (const int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        ended += poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) ? 1 : 0;
    }
    EXPECT_GT(ended, 0u) << "some of the clients holding most were disconnected";
    const long peak = StatusKb(driver_->Pid(), "VmHWM");
    if (tavric::testing::kResidentMemoryTells)
        EXPECT_LT(peak - before, 112 * 1024) << "kB held for unread answers (" << kClients << " clients of 7 MB each)";
    for (const int fd : fds) close(fd);
    EXPECT_TRUE(AtBaseline());
}

}  // namespace
}  // namespace lwf_limits
