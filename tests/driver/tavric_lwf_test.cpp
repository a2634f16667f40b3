// TavricLwf as a process in a private network namespace of the test, with the
// producer's driver requests as its client: the control channel's open, requests and
// peer check, the handle's life seen in the driver's log, the producer's version,
// dump and clear, a second driver in the same namespace, and the driver's loss.

#include <gtest/gtest.h>

#include <signal.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/lwf_controls.h"
#include "gentl/modules/device_gev.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/module_factory.h"
#include "gentl/modules/system.h"
#include "netns/child_process.h"
#include "netns/netns_pair.h"
#include "platform/control_channel.h"
#include "platform/control_device.h"
#include "platform/ipv4.h"
#include "platform/shared_memory.h"
#include "support/scoped_work_dir.h"
#include "tests/support/camera_in_pair.h"
#include "tests/driver/lwf_process_fixture.h"
#include "tests/driver/process_status.h"
#include "tests/driver/raw_channel_client.h"
#include "tests/support/interface_mac_id.h"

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

class TavricLwfProcess : public tavric::testing::LwfProcessTest {
protected:
    void SetUp() override {
        LwfProcessTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        char tmpl[] = "/tmp/lwf_e2e.XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        LwfProcessTest::TearDown();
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
    ASSERT_TRUE(tavric::testing::DriverAddress(&address, &length));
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

// TavricLwf on the host side of a namespace pair: its adapters follow the host's
// interfaces.
class TavricLwfOnAPair : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pair_ = tavric::testing::NetnsPair::Create(&why);
        if (!pair_) GTEST_SKIP() << why;
        previous_ = plat::SetControlDeviceBackend(nullptr);
        driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
        ASSERT_NE(driver_, nullptr) << why;
        hostKey_ = KeyOf(pair_->HostInterface());
        char tmpl[] = "/tmp/lwf_pair.XXXXXX";
        dir_ = mkdtemp(tmpl) ? tmpl : "";
    }
    void TearDown() override {
        if (driver_) {
            EXPECT_EQ(driver_->Stop(), 0);
        }
        plat::SetControlDeviceBackend(previous_);
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    static uint64_t KeyOf(const std::string& interface) {
        const std::string id = tavric::testing::InterfaceMacId(interface);
        return id.empty() ? 0 : std::stoull(id, nullptr, 16);
    }
    static int Shell(const std::string& command) {
        const int rc = std::system((command + " >/dev/null 2>&1").c_str());
        return rc == -1 ? -1 : WEXITSTATUS(rc);
    }
    bool Query(uint64_t key) { return GenTL::HALGev().IsLwfActiveOnInterface(key); }
    std::vector<std::string> Dump() {
        GenTL::System system;
        const std::string path = dir_ + "/driver.log";
        system.SetDriverLogPath(path.c_str());
        system.WriteDriverLogToFile();
        return ReadLines(path);
    }
    // The event reaches the driver on its own time: dump again until a line with key
    // and text shows, for up to ten seconds. The driver drops every line logged while
    // a dump runs, so the dumps come seldom, at growing intervals: the first after
    // 100 ms, then 200 ms, 400 ms and so on up to 1.6 s apart.
    bool LogShows(uint64_t key, const std::string& text) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "-[%012llx]-", static_cast<unsigned long long>(key));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (auto pause = std::chrono::milliseconds(100);;
             pause = std::min(2 * pause, std::chrono::milliseconds(1600))) {
            std::this_thread::sleep_for(pause);
            for (const auto& line : Dump())
                if (line.find(prefix) == 26 && EndsWith(line, " - " + text)) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
        }
    }
    std::vector<std::u16string> Enum() {
        uint32_t error = 0;
        auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
        std::vector<uint8_t> out(4096);
        const plat::IoStatus s =
            device ? device->Call(0x00170008, nullptr, 0, out.data(), out.size()) : plat::IoStatus{error, 0, 0};
        std::vector<std::u16string> names;
        for (size_t at = 0; s.error == plat::kSysOk && at + 2 <= s.information;) {
            const size_t bytes = out[at] | out[at + 1] << 8;
            std::u16string name;
            for (size_t i = 0; i < bytes / 2; ++i)
                name.push_back(static_cast<char16_t>(out[at + 2 + 2 * i] | out[at + 3 + 2 * i] << 8));
            names.push_back(name);
            at += 2 + bytes;
        }
        return names;
    }

    std::unique_ptr<tavric::testing::NetnsPair> pair_;
    std::shared_ptr<plat::ControlDeviceBackend> previous_;
    std::unique_ptr<ChildProcess> driver_;
    uint64_t hostKey_ = 0;
    std::string dir_;
};

// At its start the driver says in one line where it serves its control device,
// which interfaces it filters and where it traces to.
TEST(TavricLwfStart, OneLineNamesTheControlDeviceTheInterfacesAndTheTrace) {
    std::string why;
    auto pair = tavric::testing::NetnsPair::Create(&why);
    if (!pair) GTEST_SKIP() << why;
    char tmpl[] = "/tmp/lwf_start.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, output = dir + "/stderr", trace = dir + "/trace.log";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"the interface named, traced",
         {"--interface", pair->HostInterface(), "--trace", trace},
         {pair->HostInterface() + " (only the interfaces named)", "; tracing its events to " + trace}},
        {"every interface", {}, {pair->HostInterface() + " (and every Ethernet interface that comes)"}},
        {"a name no interface has",
         {"--interface", "nosuch0"},
         {"filtering no interface yet (only the interfaces named)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // sh runs the driver with its arguments and "--ready-fd N" after them, its
        // standard error into the file.
        std::vector<std::string> args = {"-c", "exec \"$@\" 2>" + output, "sh", TAVRIC_LWF_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto driver = ChildProcess::Start("/bin/sh", args, &why);
        ASSERT_NE(driver, nullptr) << why;
        const std::vector<std::string> lines = ReadLines(output);
        ASSERT_EQ(lines.size(), 1u) << "one line at the start";
        EXPECT_EQ(lines[0].rfind("TavricLwf: serving the control device \\\\.\\Global\\TavricLWF at /", 0), 0u)
            << lines[0];
        EXPECT_NE(lines[0].find("/TavricLWF."), std::string::npos) << lines[0];
        for (const std::string& shown : c.shown) EXPECT_NE(lines[0].find(shown), std::string::npos) << lines[0];
        EXPECT_EQ(driver->Stop(), 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

TEST_F(TavricLwfOnAPair, TheHostInterfaceIsAnActiveAdapterAndFollowsItsLink) {
    ASSERT_NE(hostKey_, 0u);
    EXPECT_TRUE(Query(hostKey_)) << "the producer finds the driver on the host's interface";
    EXPECT_FALSE(Query(hostKey_ ^ 1));
    const std::vector<std::u16string> listed = Enum();
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"veth-host"), listed.end());
    EXPECT_EQ(std::find(listed.begin(), listed.end(), u"lo"), listed.end()) << "loopback is not an Ethernet adapter";

    ASSERT_EQ(Shell("ip link set " + pair_->HostInterface() + " down"), 0);
    EXPECT_TRUE(LogShows(hostKey_, "===>FilterPause"));
    EXPECT_TRUE(Query(hostKey_)) << "a paused adapter is still active";
    ASSERT_EQ(Shell("ip link set " + pair_->HostInterface() + " up"), 0);
    EXPECT_TRUE(LogShows(hostKey_, "<===FilterRestart: Status 0"));

    ASSERT_EQ(Shell("ip link add veth-new type veth peer name veth-new-b"), 0);
    // Bounded in time, not in tries: the driver learns of links on its own thread.
    EXPECT_TRUE(tavric::testing::Eventually(
        [&] {
            const auto names = Enum();
            return std::find(names.begin(), names.end(), u"veth-new") != names.end();
        },
        std::chrono::seconds(5)))
        << "an interface added while the driver runs is attached";

    ASSERT_EQ(Shell("ip link del " + pair_->HostInterface()), 0);
    EXPECT_TRUE(tavric::testing::Eventually([&] { return !Query(hostKey_); }, std::chrono::seconds(5)))
        << "a removed interface is detached";
    uint32_t error = 0;
    auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->IoControl(0x001701A0, &hostKey_, sizeof hostKey_, nullptr, 0, nullptr), plat::kSysFileNotFound)
        << "the producer sees 2 for an adapter the driver does not know";
    Shell("ip link del veth-new");
}

TEST_F(TavricLwfOnAPair, OnlyTheNamedInterfacesAreFiltered) {
    EXPECT_EQ(driver_->Stop(), 0);
    std::string why;
    driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {"--interface", "veth-other"}, &why);
    ASSERT_NE(driver_, nullptr) << why;
    EXPECT_FALSE(Query(hostKey_));
    EXPECT_TRUE(Enum().empty());
    EXPECT_EQ(driver_->Stop(), 0);
    driver_ = ChildProcess::Start(TAVRIC_LWF_PROGRAM, {"--interface", pair_->HostInterface()}, &why);
    ASSERT_NE(driver_, nullptr) << why;
    EXPECT_TRUE(Query(hostKey_));
}

// Opening a camera's device through the producer: with the driver active on the
// host's interface the device makes the driver's stream classes (and the multipart
// stream 4); without it the socket classes. Its control channel falls back to a
// plain socket (the driver has no GVCP channel yet), so the host's stack still
// carries the camera's registers while the driver filters the interface.
TEST_F(TavricLwfOnAPair, TheProducerChoosesItsStreamClassesByTheDriver) {
    tavric::testing::ScopedWorkDir cwd;
    tavric::camemu::EmulatorConfig config;
    config.interface_name = pair_->CameraInterface();
    // Like a real camera, the emulator reports its own interface's MAC: the driver
    // addresses its command frames to it.
    uint64_t cameraKey = 0;
    pair_->RunInCamera([&] { cameraKey = KeyOf(pair_->CameraInterface()); });
    for (int i = 0; i < 6; ++i) config.mac[i] = static_cast<uint8_t>(cameraKey >> (8 * (5 - i)));
    config.sensor_width = 64;
    config.sensor_height = 64;
    std::string error;
    auto camera = tavric::testing::StartCameraInPair(*pair_, config, &error);
    ASSERT_NE(camera, nullptr) << error;

    // Records which class each stream slot was made of, then makes the placeholder
    // of a class without a maker.
    static std::vector<std::pair<std::string, uint32_t>> made;
    const auto recorder = [](const char* name) {
        return [name](const GenTL::ModuleArgs& args) {
            made.emplace_back(name, args.index);
            return GenTL::MakeStream("GenTL::RecordedStream", args);
        };
    };
    using namespace GenTL::ModuleClass;
    const char* classes[] = {kStreamUdp, kStreamLwf, kStreamMultipartLwf};
    std::vector<GenTL::StreamMaker> before;
    for (const char* c : classes) before.push_back(GenTL::RegisterStreamClass(c, recorder(c)));

    const auto open = [&](size_t* streams) {
        made.clear();
        GenTL::HALGev hal;
        std::vector<std::string> ids;
        ASSERT_EQ(hal.GetInterfaces(ids), 0);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(pair_->HostAddress(), &host);
        GenTL::AdapterHandle* adapter = nullptr;
        std::string id;
        for (const auto& e : hal.Interfaces())
            if (e.address.addressNbo == host) {
                id = e.id;
                ASSERT_EQ(hal.OpenInterface(e.id, &adapter), 0);
            }
        ASSERT_NE(adapter, nullptr);
        GenTL::DiscoveredDevices found;
        ASSERT_EQ(hal.GetDevices(adapter, found, 300), 0);
        ASSERT_EQ(found.size(), 1u);
        GenTL::DeviceHandle* handle = nullptr;
        ASSERT_EQ(hal.OpenDevice(adapter, found[0].second, &handle), 0);
        GenTL::DeviceGev device(&hal, id, nullptr, handle);
        GenTL::GenTLHandle* own = nullptr;
        ASSERT_EQ(GenTL::CreateHandle(&own, static_cast<GenTL::IDevice*>(&device)), 0);
        EXPECT_EQ(device.Open(GenTL::DEVICE_ACCESS_CONTROL, own), 0) << "the camera's registers are reached";
        *streams = device.NumStreams();
        device.Close();
        GenTL::DeleteHandle(own);
        hal.CloseInterface(adapter);
    };

    size_t streams = 0;
    open(&streams);
    EXPECT_EQ(streams, 5u);
    EXPECT_NE(std::find(made.begin(), made.end(), std::make_pair(std::string(kStreamLwf), 0u)), made.end());
    EXPECT_NE(std::find(made.begin(), made.end(), std::make_pair(std::string(kStreamMultipartLwf), 4u)), made.end());

    EXPECT_EQ(driver_->Stop(), 0);
    driver_.reset();
    open(&streams);
    EXPECT_EQ(streams, 4u);
    EXPECT_NE(std::find(made.begin(), made.end(), std::make_pair(std::string(kStreamUdp), 0u)), made.end());

    for (size_t i = 0; i < before.size(); ++i) GenTL::RegisterStreamClass(classes[i], before[i]);
    camera->Stop();
}

}  // namespace

namespace {

// The enable record of a stream from the camera's address to port 50010 on adapter key.
std::vector<uint8_t> StreamEnable(uint64_t key) {
    std::vector<uint8_t> p(392, 0);
    const uint16_t port = 50010;
    const uint32_t ip = 0xC0A8010A, packetSize = 1500, packets = 8;
    std::memcpy(p.data() + 0, &port, 2);
    std::memcpy(p.data() + 4, &ip, 4);
    std::memcpy(p.data() + 8, &key, 8);
    std::memcpy(p.data() + 16, &packetSize, 4);
    std::memcpy(p.data() + 20, &packets, 4);
    return p;
}

// Image requests over the control channel: they pend with the caller's shared
// memory, end as aborted when the stream goes, and a handle closed with requests
// pending is cleaned up while the driver serves the next one.
TEST_F(TavricLwfOnAPair, QueuedImageRequestsPendUntilTheirStreamGoes) {
    ASSERT_TRUE(tavric::testing::Eventually([&] { return Query(hostKey_); }, std::chrono::seconds(5)));
    constexpr uint32_t kEnable = 0x001703FC, kDisable = 0x001703EC, kQueue = 0x001703F2;
    constexpr size_t kImage = 4096;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        uint32_t error = 0;
        auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
        ASSERT_NE(device, nullptr) << error;
        auto region = plat::SharedMemory::Create(4 * kImage, &error);
        ASSERT_NE(region, nullptr);
        ASSERT_EQ(device->ShareMemory(*region), plat::kSysOk);
        const std::vector<uint8_t> enable = StreamEnable(hostKey_);
        ASSERT_EQ(device->Call(kEnable, enable.data(), enable.size(), nullptr, 0).error, plat::kSysOk);
        EXPECT_EQ(device->Call(kEnable, enable.data(), enable.size(), nullptr, 0).ntStatus, 0xC0000010u)
            << "one stream per handle";
        std::vector<std::vector<uint8_t>> descriptors(3, std::vector<uint8_t>(368, 0));
        for (size_t i = 0; i < descriptors.size(); ++i) {
            const uint64_t address = reinterpret_cast<uintptr_t>(region->Data() + i * kImage);
            const uint32_t size = kImage;
            std::memcpy(descriptors[i].data() + 64, &address, 8);
            std::memcpy(descriptors[i].data() + 80, &size, 4);
            size_t returned = 0;
            EXPECT_EQ(device->IoControlOverlapped(kQueue, nullptr, 0, descriptors[i].data(), 368, i + 1, &returned),
                      plat::kSysIoPending);
        }
        if (round == 1) {
            device.reset();  // the handle goes with its requests pending
            EXPECT_TRUE(LogShows(0, "IRP_MJ_CLEANUP(): Cleanup stream."));
            break;
        }
        ASSERT_EQ(device->Call(kDisable, nullptr, 0, nullptr, 0).error, plat::kSysOk);
        auto queue = device->Completions();
        ASSERT_NE(queue, nullptr);
        for (int i = 0; i < 3; ++i) {
            plat::IoCompletion completion;
            ASSERT_EQ(queue->Wait(std::chrono::seconds(5), &completion), plat::kSysOk);
            EXPECT_EQ(completion.status.error, plat::kSysOperationAborted);
            EXPECT_EQ(completion.status.information, 0u);
        }
    }
    // The driver still serves a new handle.
    uint32_t error = 0;
    auto next = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    ASSERT_NE(next, nullptr);
    const std::vector<uint8_t> enable = StreamEnable(hostKey_);
    EXPECT_EQ(next->Call(kEnable, enable.data(), enable.size(), nullptr, 0).error, plat::kSysOk);
}

// A stream of the largest packet count the driver takes, and small buffers: each
// request's packet bitmap covers its buffer, not the stream's count; a handle's
// requests are bounded, those past the bound refused with a status, and what they
// held goes with the handle.
TEST_F(TavricLwfOnAPair, PendingImageRequestsAreBoundedAndSizedByTheirBuffer) {
    ASSERT_TRUE(tavric::testing::Eventually([&] { return Query(hostKey_); }, std::chrono::seconds(5)));
    constexpr uint32_t kEnable = 0x001703FC, kQueue = 0x001703F2;
    constexpr size_t kImage = 4096, kSlots = 16, kBound = 1024, kAsked = kBound + 40;
    using tavric::testing::StatusKb;
    const long before = StatusKb(driver_->Pid(), "VmRSS");
    const long mappedBefore = StatusKb(driver_->Pid(), "VmSize");
    ASSERT_GT(before, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        uint32_t error = 0;
        auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
        ASSERT_NE(device, nullptr) << error;
        auto region = plat::SharedMemory::Create(kSlots * kImage, &error);
        ASSERT_NE(region, nullptr);
        ASSERT_EQ(device->ShareMemory(*region), plat::kSysOk);
        std::vector<uint8_t> enable = StreamEnable(hostKey_);
        const uint32_t packets = 1u << 24;
        std::memcpy(enable.data() + 20, &packets, 4);
        ASSERT_EQ(device->Call(kEnable, enable.data(), enable.size(), nullptr, 0).error, plat::kSysOk);
        std::vector<std::vector<uint8_t>> descriptors(kAsked, std::vector<uint8_t>(368, 0));
        size_t pending = 0, refused = 0;
        for (size_t i = 0; i < kAsked; ++i) {
            const uint64_t address = reinterpret_cast<uintptr_t>(region->Data() + (i % kSlots) * kImage);
            const uint32_t size = kImage;
            std::memcpy(descriptors[i].data() + 64, &address, 8);
            std::memcpy(descriptors[i].data() + 80, &size, 4);
            size_t returned = 0;
            const uint32_t rc =
                device->IoControlOverlapped(kQueue, nullptr, 0, descriptors[i].data(), 368, i + 1, &returned);
            if (rc == plat::kSysIoPending)
                ++pending;
            else if (rc == plat::SystemErrorFromNtStatus(0xC000009A))
                ++refused;
        }
        EXPECT_EQ(pending, kBound);
        EXPECT_EQ(refused, kAsked - kBound) << "refused with STATUS_INSUFFICIENT_RESOURCES";
        const bool measured = tavric::testing::kResidentMemoryTells;
        if (measured) {
            EXPECT_LT(StatusKb(driver_->Pid(), "VmRSS") - before, 16 * 1024) << "kB held for the pending requests";
            EXPECT_LT(StatusKb(driver_->Pid(), "VmSize") - mappedBefore, 512 * 1024)
                << "kB allocated for the pending requests, touched or not (a thread arena reserves 64 MB)";
        }
        device.reset();  // the handle goes with its requests pending
        if (measured) {
            EXPECT_TRUE(tavric::testing::Eventually(
                [&] { return StatusKb(driver_->Pid(), "VmRSS") - before < 16 * 1024; }, std::chrono::seconds(1)))
                << "kB still held after the client went: " << StatusKb(driver_->Pid(), "VmRSS") - before;
        }
    }
}

// A client killed while its image request pends: the driver cleans its handle up,
// stream and request, and serves the next client.
TEST_F(TavricLwfOnAPair, AKilledClientsPendingRequestIsCleanedUp) {
    ASSERT_TRUE(tavric::testing::Eventually([&] { return Query(hostKey_); }, std::chrono::seconds(5)));
    char key[32];
    std::snprintf(key, sizeof key, "%llx", static_cast<unsigned long long>(hostKey_));
    std::string why;
    auto client = ChildProcess::Start(TAVRIC_LWF_DYING_CLIENT, {key}, &why);
    ASSERT_NE(client, nullptr) << why;
    client.reset();
    EXPECT_TRUE(LogShows(0, "IRP_MJ_CLEANUP(): Cleanup stream."));
    EXPECT_TRUE(LogShows(0, "===>CleanupStream()"));
    uint32_t error = 0;
    auto next = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    ASSERT_NE(next, nullptr);
    const std::vector<uint8_t> enable = StreamEnable(hostKey_);
    EXPECT_EQ(next->Call(0x001703FC, enable.data(), enable.size(), nullptr, 0).error, plat::kSysOk);
}

}  // namespace
