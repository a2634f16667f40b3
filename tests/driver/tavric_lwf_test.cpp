// TavricLwf as a process in a private network namespace of the test, with the
// producer's driver requests as its client: the control channel's open, requests and
// peer check, the handle's life seen in the driver's log, the producer's version,
// dump and clear, a second driver in the same namespace, and the driver's loss.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/modules/system.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_channel.h"
#include "platform/control_device.h"
#include "platform/shared_memory.h"

namespace {

namespace plat = tavric::platform;
using tavric::testing::ChildProcess;

constexpr uint32_t kGetSupportedModes = 0x001701A4;

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

class TavricLwfProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!tavric::testing::EnterPrivateNetns(&why)) GTEST_SKIP() << why;
        previous_ = plat::SetControlDeviceBackend(nullptr);
        driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        ASSERT_NE(driver_, nullptr) << why;
        char tmpl[] = "/tmp/lwf_e2e.XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (driver_) {
            EXPECT_EQ(driver_->Stop(), 0) << "SIGTERM unloads and exits 0";
        }
        plat::SetControlDeviceBackend(previous_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    std::unique_ptr<plat::ControlDevice> Open(uint32_t* error) {
        return plat::OpenControlDevice(GenTL::kLwfControlDeviceName, error);
    }
    // The driver's log through the producer's system module.
    std::vector<std::string> DumpThroughProducer() {
        GenTL::System system;
        const std::string path = dir_ + "/driver.log";
        EXPECT_EQ(system.SetDriverLogPath(path.c_str()), GenTL::GC_ERR_SUCCESS);
        EXPECT_EQ(system.WriteDriverLogToFile(), GenTL::GC_ERR_SUCCESS);
        return ReadLines(path);
    }

    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::unique_ptr<ChildProcess> driver_;
    std::string dir_;
};

TEST_F(TavricLwfProcess, AnswersRequestsThroughTheControlDevice) {
    uint32_t error = 99;
    auto device = Open(&error);
    ASSERT_NE(device, nullptr) << error;
    uint32_t modes = 0;
    size_t returned = 0;
    EXPECT_EQ(device->IoControl(kGetSupportedModes, nullptr, 0, &modes, sizeof modes, &returned), plat::kSysOk);
    EXPECT_EQ(modes, 8u);
    EXPECT_EQ(returned, 4u);
    uint8_t eight[8] = {};
    const plat::IoStatus tooLong = device->Call(kGetSupportedModes, nullptr, 0, eight, sizeof eight);
    EXPECT_EQ(tooLong.ntStatus, 0xC0000206u);
    EXPECT_EQ(tooLong.error, plat::kSysGenericFailure);
    GenTL::HALGev hal;
    EXPECT_FALSE(hal.IsLwfActiveOnInterface(0x025441560001)) << "no adapter has that key";

    auto region = plat::SharedMemory::Create(1 << 16, &error);
    ASSERT_NE(region, nullptr);
    EXPECT_EQ(device->ShareMemory(*region), plat::kSysOk) << "the driver maps the caller's region";
    EXPECT_EQ(device->ShareMemory(*region), plat::kSysGenericFailure) << "but only once per handle";
}

// Only root and the driver's own user may open the device.
TEST_F(TavricLwfProcess, AnotherUserIsRefused) {
    std::ifstream map("/proc/self/uid_map");
    std::string inside, outside, count;
    map >> inside >> outside >> count;
    if (count != "4294967295") GTEST_SKIP() << "user 65534 has no identity in this user namespace";
    uint32_t error = 0;
    bool opened = true;
    // The thread's own credentials only (the raw call does not reach the other threads).
    std::thread nobody([&] {
        if (syscall(SYS_setresuid, -1, 65534, -1) != 0) return;
        opened = Open(&error) != nullptr;
    });
    nobody.join();
    EXPECT_FALSE(opened);
    EXPECT_EQ(error, plat::kSysAccessDenied);
}

TEST_F(TavricLwfProcess, TheProducersDriverRequestsReachIt) {
    char version[64] = {};
    EXPECT_EQ(GenTL::System::GetDriverVersion(version, sizeof version), GenTL::GC_ERR_SUCCESS);
    EXPECT_STREQ(version, "Unknown") << "the driver refuses the version request";

    const auto lines = DumpThroughProducer();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(EndsWith(lines[0], "- Internal logger initialized. TavricLwf v0.0.26.0")) << lines[0];
    struct stat st {};
    ASSERT_EQ(stat((dir_ + "/driver.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid()) << "the file belongs to the caller";

    EXPECT_EQ(GenTL::System().ClearDriverLog(), GenTL::GC_ERR_SUCCESS);
    // The clear and the dump come through handles of their own, so the clear's
    // cleanup and close and the dump's open lie between their two lines.
    std::vector<std::string> texts;
    for (const auto& line : DumpThroughProducer()) texts.push_back(line.substr(62));
    const std::vector<std::string> expected = {"Internal logger cleared.", "===>IRP_MJ_CLEANUP", "===>IRP_MJ_CLOSE",
                                               "===>IRP_MJ_CREATE", "===>IOCTL_DUMP_LOG_TO_FILE"};
    EXPECT_EQ(texts, expected);

    driver_->Stop();
    driver_.reset();
    EXPECT_EQ(GenTL::System::GetDriverVersion(version, sizeof version), GenTL::GC_ERR_SUCCESS);
    EXPECT_STREQ(version, "Tavric LWF Driver is not installed");
}

// A caller that dies with its handle open has it cleaned up and closed.
TEST_F(TavricLwfProcess, ACallersDeathCleansUpItsHandle) {
    GenTL::System().ClearDriverLog();
    sockaddr_un address;
    socklen_t length = 0;
    ASSERT_TRUE(plat::channel::AbstractAddress("TavricLWF", &address, &length));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls here: connect, wait for the open's answer, die.
        const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) _exit(2);
        char answer[64];
        if (recv(fd, answer, sizeof answer, 0) <= 0) _exit(3);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not open the device: " << WEXITSTATUS(status);
    // The driver cleans the dead caller's handle up on its own time; every dump's own
    // handle is cleaned up before the next begins (a close returns after it). So the
    // k-th dump has seen the dead handle's cleanup once it shows k + 1 of them.
    std::vector<std::string> texts;
    for (int k = 1; k <= 200; ++k) {
        texts.clear();
        for (const auto& line : DumpThroughProducer()) texts.push_back(line.substr(62));
        if (std::count(texts.begin(), texts.end(), "===>IRP_MJ_CLEANUP") == k + 1) break;
    }
    ASSERT_GE(texts.size(), 7u);
    const std::vector<std::string> first(texts.begin(), texts.begin() + 4);
    const std::vector<std::string> expected = {"Internal logger cleared.", "===>IRP_MJ_CLEANUP", "===>IRP_MJ_CLOSE",
                                               "===>IRP_MJ_CREATE"};
    EXPECT_EQ(first, expected) << "the clear's handle ends, the caller's opens";
    const auto cleanup = std::find(texts.begin() + 4, texts.end(), "===>IRP_MJ_CLEANUP");
    ASSERT_NE(cleanup, texts.end());
    ASSERT_NE(cleanup + 1, texts.end());
    EXPECT_EQ(*(cleanup + 1), "===>IRP_MJ_CLOSE");
}

TEST_F(TavricLwfProcess, ASecondDriverInTheNamespaceExitsAndTheFirstGoesOn) {
    EXPECT_EQ(ChildProcess::Run(TAVRIC_LWF_PROGRAM, {}), 1);
    uint32_t error = 0;
    auto device = Open(&error);
    ASSERT_NE(device, nullptr);
    uint32_t modes = 0;
    size_t returned = 0;
    EXPECT_EQ(device->IoControl(kGetSupportedModes, nullptr, 0, &modes, sizeof modes, &returned), plat::kSysOk);
}

TEST_F(TavricLwfProcess, TheDriversDeathEndsTheHandlesRequests) {
    uint32_t error = 0;
    auto device = Open(&error);
    ASSERT_NE(device, nullptr);
    auto queue = device->Completions();
    ASSERT_NE(queue, nullptr);
    driver_->Kill();
    driver_.reset();
    plat::IoCompletion completion;
    EXPECT_EQ(queue->Wait(std::chrono::seconds(5), &completion), plat::kSysDeviceNotConnected);
    uint32_t modes = 0;
    size_t returned = 0;
    EXPECT_EQ(device->IoControl(kGetSupportedModes, nullptr, 0, &modes, sizeof modes, &returned),
              plat::kSysDeviceNotConnected);
    EXPECT_EQ(Open(&error), nullptr);
    EXPECT_EQ(error, plat::kSysFileNotFound);
}

}  // namespace
