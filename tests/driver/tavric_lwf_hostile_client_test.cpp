// TavricLwf as a process in a private network namespace of the test, against
// clients that misuse its control channel: output capacities no answer can have,
// memory that could shrink under the driver, regions larger than what is used, and
// regions that must go when their handle does.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "gentl/gvcp/lwf_controls.h"
#include "platform/control_channel.h"
#include "platform/control_device.h"
#include "platform/shared_memory.h"
#include "tests/driver/lwf_process_fixture.h"
#include "tests/driver/sealed_memory_file.h"
#include "tests/support/eventually.h"

namespace hostile_client {
namespace {

namespace plat = tavric::platform;
namespace channel = tavric::platform::channel;

constexpr uint32_t kSupportedModes = 0x001701A4;  // IOCTL_GET_SUPPORTED_MODES
constexpr uint32_t kStatusInvalidParameter = 0xC000000D;

// A field of /proc/PID/status in kB ("VmRSS"), -1 when missing.
long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Whether the process maps a memory file the producer shared.
bool MapsSharedRegion(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find("memfd:tavric-shared") != std::string::npos || line.find("memfd:unsealed") != std::string::npos)
            return true;
    return false;
}

// One handle spoken on the wire itself, as a careless or hostile client does.
class RawClient {
public:
    RawClient() {
        sockaddr_un address;
        socklen_t length = 0;
        if (!channel::AbstractAddress("TavricLWF", &address, &length)) return;
        fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) return;
        const auto opened = Next();
        open_ = opened && opened->type == channel::MessageType::kOpened && opened->status == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open() const { return open_; }

    // The answer to m (sent with passFd), waited for up to 5 s.
    std::optional<channel::Message> Ask(channel::Message m, int passFd = -1) {
        m.key = ++key_;
        if (!channel::SendMessage(fd_, m, passFd)) return std::nullopt;
        for (auto a = Next(); a; a = Next())
            if (a->type == channel::MessageType::kAnswer && a->key == m.key) return a;
        return std::nullopt;
    }
    std::optional<channel::Message> Request(uint32_t code, uint32_t capacity) {
        channel::Message m;
        m.type = channel::MessageType::kRequest;
        m.code = code;
        m.capacity = capacity;
        return Ask(m);
    }
    std::optional<channel::Message> Share(int fd, uint64_t base, uint64_t size) {
        channel::Message m;
        m.type = channel::MessageType::kShareMemory;
        m.base = base;
        m.size = size;
        return Ask(m, fd);
    }

private:
    std::optional<channel::Message> Next() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return std::nullopt;
        int passed = -1;
        auto m = channel::ReceiveMessage(fd_, buffer_, &passed);
        if (passed >= 0) close(passed);
        return m;
    }

    int fd_ = -1;
    bool open_ = false;
    uint64_t key_ = 0;
    std::vector<uint8_t> buffer_;
};

class TavricLwfHostileClient : public tavric::testing::LwfProcessTest {
protected:
    // The driver still answers a plain request of a new handle.
    bool DriverServes() {
        RawClient c;
        const auto a = c.Open() ? c.Request(kSupportedModes, 4) : std::nullopt;
        return a && a->status == 0 && a->data.size() == 4;
    }
};

// Capacities above the largest answer are refused before the driver allocates them.
TEST_F(TavricLwfHostileClient, AnOutputCapacityNoAnswerCanHaveIsRefused) {
    RawClient client;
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
    EXPECT_LT(StatusKb(driver_->Pid(), "VmRSS") - before, 16 * 1024) << "kB: nothing large was allocated";
    EXPECT_TRUE(DriverServes());
}

// A region that could shrink under the driver's writes is refused; the producer's
// regions are sealed, so their owner cannot shrink them.
TEST_F(TavricLwfHostileClient, OnlyARegionSealedAgainstShrinkingIsAttached) {
    constexpr size_t kSize = 1 << 16;
    RawClient client;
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
    EXPECT_TRUE(tavric::testing::Eventually([&] { return !MapsSharedRegion(driver_->Pid()); },
                                            std::chrono::seconds(1)))
        << "the closed handle's region is unmapped before any other client comes";
}

}  // namespace
}  // namespace hostile_client
