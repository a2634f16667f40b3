// TavricLwf as a process in a private network namespace of the test, against
// clients that misuse its control channel: output capacities no answer can have,
// memory that could shrink under the driver, regions larger than what is used, and
// regions that must go when their handle does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gentl/gvcp/lwf_controls.h"
#include "gentl/modules/system.h"
#include "platform/control_channel.h"
#include "platform/control_device.h"
#include "platform/control_device_address.h"
#include "platform/shared_memory.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "tests/driver/lwf_process_fixture.h"
#include "tests/driver/process_status.h"
#include "tests/driver/raw_channel_client.h"
#include "tests/support/sealed_memory_file.h"
#include "tests/support/eventually.h"

namespace hostile_client {
namespace {

namespace plat = tavric::platform;
namespace channel = tavric::platform::channel;

constexpr uint32_t kSupportedModes = 0x001701A4;  // IOCTL_GET_SUPPORTED_MODES
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

using tavric::testing::StatusKb;

// Whether the process maps a memory file the producer shared.
bool MapsSharedRegion(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find("memfd:tavric-shared") != std::string::npos || line.find("memfd:unsealed") != std::string::npos)
            return true;
    return false;
}

// The malloc arenas of the process beside its main one: glibc maps each as a heap
// of 64 MiB at an address of that alignment, read-write from its start and
// inaccessible after what it uses (a thread stack has its guard page in front).
size_t ArenaHeaps(pid_t pid) {
    constexpr uint64_t kHeapBytes = uint64_t{64} << 20;
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    size_t heaps = 0;
    uint64_t openHeap = 0;  // the start of a read-write heap part just read, 0 if none
    for (std::string line; std::getline(in, line);) {
        uint64_t from = 0, to = 0;
        char perms[5] = {};
        unsigned long long offset = 0;
        int inode = -1;
        if (std::sscanf(line.c_str(), "%lx-%lx %4s %llx %*s %d", &from, &to, perms, &offset, &inode) != 5) continue;
        const bool anonymous = inode == 0 && line.find('/') == std::string::npos && line.find('[') == std::string::npos;
        const std::string p = perms;
        if (anonymous && p == "rw-p" && from % kHeapBytes == 0) {
            if (to - from == kHeapBytes) ++heaps;
            openHeap = to - from < kHeapBytes ? from : 0;
            continue;
        }
        if (openHeap && anonymous && p == "---p" && to == openHeap + kHeapBytes) ++heaps;
        openHeap = 0;
    }
    return heaps;
}

class TavricLwfHostileClient : public tavric::testing::LwfProcessTest {
protected:
    // The driver still answers a plain request of a new handle.
    bool DriverServes() {
        tavric::testing::RawChannelClient c;
        const auto a = c.Open() ? c.Request(kSupportedModes, 4) : std::nullopt;
        return a && a->status == 0 && a->data.size() == 4;
    }
};

// Capacities above the largest answer are refused before the driver allocates them.
TEST_F(TavricLwfHostileClient, AnOutputCapacityNoAnswerCanHaveIsRefused) {
    tavric::testing::RawChannelClient client;
    ASSERT_TRUE(client.Open());
    const long before = StatusKb(driver_->Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    for (const uint32_t capacity : {0x10001u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(capacity);
        const auto answer = client.Request(kSupportedModes, capacity);
        ASSERT_TRUE(answer.has_value()) << "the driver answers (and lives)";
        EXPECT_EQ(answer->status, kStatusInvalidParameter);
        EXPECT_TRUE(answer->data.empty());
    }
    const auto largest = client.Request(kSupportedModes, channel::kMaxOutput);
    ASSERT_TRUE(largest.has_value());
    EXPECT_NE(largest->status, kStatusInvalidParameter) << "the largest answer is a request the driver judges itself";
    const long grown = StatusKb(driver_->Pid(), "VmRSS") - before;
    RecordProperty("rss_growth_kb", static_cast<int>(grown));
    EXPECT_LT(grown, 16 * 1024) << "kB: nothing large was allocated";
    EXPECT_TRUE(DriverServes());
}

// Many clients at once: each has two threads of the driver, and glibc would give
// every new thread an arena of its own up to eight a core, so the driver's memory
// would follow the machine's cores. It keeps to a few (four arenas: the main one
// and three heaps), however many cores the driver may run on.
TEST_F(TavricLwfHostileClient, ManyClientsAtOnceShareAFewMallocArenas) {
    if (!tavric::testing::kResidentMemoryTells) GTEST_SKIP() << "a sanitizer's allocator has no malloc arenas";
    constexpr int kClients = 16;
    const long before = StatusKb(driver_->Pid(), "VmRSS");
    std::vector<std::unique_ptr<tavric::testing::RawChannelClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<tavric::testing::RawChannelClient>());
        ASSERT_TRUE(clients.back()->Open()) << i;
    }
    for (auto& client : clients) {
        const auto answer = client->Request(kSupportedModes, channel::kMaxOutput);
        ASSERT_TRUE(answer.has_value());
    }
    const size_t heaps = ArenaHeaps(driver_->Pid());
    const long grown = StatusKb(driver_->Pid(), "VmRSS") - before;
    RecordProperty("arena_heaps", static_cast<int>(heaps));
    RecordProperty("rss_growth_kb", static_cast<int>(grown));
    EXPECT_LE(heaps, 3u) << "kB grown: " << grown;
    clients.clear();
    EXPECT_TRUE(DriverServes());
}

// A region that could shrink under the driver's writes is refused; the producer's
// regions are sealed, so their owner cannot shrink them.
TEST_F(TavricLwfHostileClient, OnlyARegionSealedAgainstShrinkingIsAttached) {
    constexpr size_t kSize = 1 << 16;
    tavric::testing::RawChannelClient client;
    ASSERT_TRUE(client.Open());
    const int unsealed = memfd_create("unsealed", MFD_CLOEXEC);
    ASSERT_GE(unsealed, 0);
    ASSERT_EQ(ftruncate(unsealed, kSize), 0);
    auto refused = client.Share(unsealed, 0x100000, kSize);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, kStatusInvalidParameter);
    EXPECT_FALSE(MapsSharedRegion(driver_->Pid()));
    close(unsealed);

    const int sealed = tavric::testing::SealedMemoryFile("sealed", kSize);
    ASSERT_GE(sealed, 0);
    auto attached = client.Share(sealed, 0x100000, kSize);
    ASSERT_TRUE(attached.has_value());
    EXPECT_EQ(attached->status, 0u) << "a sealed file of the same size is taken";
    close(sealed);

    uint32_t error = 0;
    auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    ASSERT_NE(device, nullptr) << error;
    auto region = plat::SharedMemory::Create(kSize, &error);
    ASSERT_NE(region, nullptr);
    ASSERT_EQ(device->ShareMemory(*region), plat::kSysOk) << "the producer's own regions carry the seal";
    EXPECT_EQ(ftruncate(region->Fd(), 0), -1) << "a shared region cannot shrink";
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(ftruncate(region->Fd(), 2 * kSize), 0) << "it may still grow";
    EXPECT_TRUE(DriverServes());
}

// A sparse region costs the driver only what is written into it, and goes with the
// handle that shared it.
TEST_F(TavricLwfHostileClient, ASparseRegionStaysSparseAndGoesWithItsHandle) {
    const long before = StatusKb(driver_->Pid(), "VmRSS");
    ASSERT_GT(before, 0);
    uint32_t error = 0;
    auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    ASSERT_NE(device, nullptr) << error;
    {
        auto region = plat::SharedMemory::Create(size_t{1} << 30, &error);
        ASSERT_NE(region, nullptr) << error;
        ASSERT_EQ(device->ShareMemory(*region), plat::kSysOk);
    }
    EXPECT_TRUE(MapsSharedRegion(driver_->Pid()));
    EXPECT_LT(StatusKb(driver_->Pid(), "VmRSS") - before, 64 * 1024) << "kB: the region was not faulted in";
    device.reset();
    EXPECT_TRUE(tavric::testing::Eventually([&] { return !MapsSharedRegion(driver_->Pid()); }, std::chrono::seconds(1)))
        << "the closed handle's region is unmapped before any other client comes";
}

// A process of another user that would serve the driver's name first: it cannot make
// the driver's socket (only root or the driver's user may write its folder); serving
// from a folder of its own, the producer does not take it for the driver; and the
// real driver starts and serves.
TEST(TavricLwfImpostor, AnotherUserCanNeitherTakeTheNameNorPassForTheDriver) {
    std::string why;
    if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    if (count != "4294967295") GTEST_SKIP() << "user 65534 has no identity in this user namespace";
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(tavric::testing::DriverAddress(&address, &length));
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t impostor = fork();
    ASSERT_GE(impostor, 0);
    if (impostor == 0) {
        // As user 65534: take the driver's name, and else serve it from its own folder
        // as a driver would, answering every request.
        close(ready[0]);
        if (setresuid(65534, 65534, 65534) != 0) _exit(2);
        const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const char took = bind(listener, reinterpret_cast<const sockaddr*>(&address), length) == 0 ? 'T' : 'R';
        std::string own;
        sockaddr_un ownAddress;
        socklen_t ownLength = 0;
        if (took == 'R') {
            unsetenv("XDG_RUNTIME_DIR");  // its own folder under /tmp
            const std::string path = channel::ServerSocketPath("TavricLWF", &own);
            unlink(path.c_str());
            if (!channel::PathAddress(path, &ownAddress, &ownLength) ||
                bind(listener, reinterpret_cast<const sockaddr*>(&ownAddress), ownLength) != 0)
                _exit(3);
        }
        if (listen(listener, 8) != 0) _exit(3);
        if (write(ready[1], &took, 1) != 1) _exit(4);
        for (;;) {
            const int c = accept(listener, nullptr, nullptr);
            if (c < 0) continue;
            channel::Message m;
            channel::SendMessage(c, m);  // kOpened, status 0
            std::vector<uint8_t> buffer;
            int passed = -1;
            for (auto r = channel::ReceiveMessage(c, buffer, &passed); r;
                 r = channel::ReceiveMessage(c, buffer, &passed)) {
                channel::Message a;
                a.type = channel::MessageType::kAnswer;
                a.key = r->key;
                a.data.assign(r->capacity, 'I');
                a.information = a.data.size();
                channel::SendMessage(c, a);
            }
            close(c);
        }
    }
    close(ready[1]);
    char took = 0;
    const bool serving = read(ready[0], &took, 1) == 1;
    close(ready[0]);
    const auto previous = plat::SetControlDeviceBackend(nullptr);
    if (serving) {
        EXPECT_EQ(took, 'R') << "the impostor could make the driver's socket";
        uint32_t error = 0;
        EXPECT_EQ(plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error), nullptr)
            << "the impostor is not taken for the driver";
        EXPECT_EQ(error, plat::kSysFileNotFound) << "as where no driver runs";
        char version[64] = {};
        EXPECT_EQ(GenTL::System::GetDriverVersion(version, sizeof version), GenTL::GC_ERR_SUCCESS);
        EXPECT_STREQ(version, "Tavric LWF Driver is not installed");
        auto driver = tavric::testing::ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        EXPECT_NE(driver, nullptr) << "the driver starts: " << why;
        if (driver) {
            tavric::testing::RawChannelClient client;
            EXPECT_TRUE(client.Open()) << "and serves";
            EXPECT_EQ(driver->Stop(), 0);
        }
    }
    plat::SetControlDeviceBackend(previous);
    kill(impostor, SIGKILL);
    int status = 0;
    waitpid(impostor, &status, 0);
    ASSERT_TRUE(serving) << "the impostor could not serve: " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace hostile_client
