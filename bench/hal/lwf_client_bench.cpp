// Register reads of the producer through TavricLwf's GVCP channel, beside the same
// reads on the plain socket, and while another client of the driver stops reading,
// on the camera emulator over a namespace pair. Each row makes 200 READREGs of the
// camera's CCP register, one after the other, while the camera's namespace sends
// some 16 acknowledges a millisecond to a second host port:
//   BM_RegisterReads/socket     no driver: the producer's plain socket (the
//                               reference of the next row);
//   BM_RegisterReads/sleeper:0  through the driver, no other client (the reference
//                               of the last row); socket_ratio = its mean over the
//                               socket's, within_bound = 1 when its mean is at most
//                               twice the socket's or the socket's plus 0.3 ms;
//   BM_RegisterReads/sleeper:1  a client of the control device holds a channel for
//                               that port with an event for its replies and never
//                               reads; when the driver disconnects it (its queue
//                               overflowed) another such client takes its place, so
//                               one stands beside the reads throughout.
// Counters: mean_ms and worst_ms of the 200 reads; mean_ratio and worst_ratio = the
// row's over the reference's of the same run; failed = reads that failed or read wrong;
// sleepers = the sleeping clients connected during the reads.
//
// Needs root (network namespaces); skips with a message otherwise. Run by hand:
//   bin/lwf_client_bench
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_child.h"
#include "camemu/emulator.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/gvcp/hal_handles.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/gvcp/lwf_controls.h"
#include "netns/netns_pair.h"
#include "platform/control_channel.h"
#include "platform/control_device_address.h"
#include "platform/ipv4.h"

namespace {

namespace channel = tavric::platform::channel;
using tavric::bench::MacKeyOf;
using namespace std::chrono_literals;

constexpr int kReads = 200;
constexpr uint16_t kSleeperPort = 50998;

std::unique_ptr<tavric::testing::NetnsPair> g_pair;
double g_reference_mean_ms = 0, g_reference_worst_ms = 0;
double g_socket_mean_ms = 0;

// A client of the driver's control device that sets up a channel for kSleeperPort,
// names an event for its replies, and from then on reads nothing.
class SleepingClient {
public:
    SleepingClient(uint64_t hostMac, uint64_t cameraMac) {
        fd_ = channel::ConnectControlDevice(channel::AbstractName(GenTL::kLwfControlDeviceName));
        if (fd_ < 0) return;
        const auto opened = Next();
        if (!opened || opened->type != channel::MessageType::kOpened || opened->status != 0) return;
        GenTL::GvcpCommChannelParams params;
        params.hostMac = hostMac;
        params.deviceMac = cameraMac;
        uint32_t host = 0, camera = 0;
        tavric::platform::ParseIpv4(g_pair->HostAddress(), &host);
        tavric::platform::ParseIpv4(g_pair->CameraAddress(), &camera);
        params.host = {host, htons(kSleeperPort)};
        params.device = {camera, htons(3956)};
        const auto record = GenTL::EncodeGvcpCommChannelParams(params);
        const uint64_t event = 0x5EE9;
        std::vector<uint8_t> handle(8);
        std::memcpy(handle.data(), &event, sizeof event);
        open_ = Ask(GenTL::kIoctlInitGvcpCommChannel, {record.begin(), record.end()}, 0) &&
                Ask(GenTL::kIoctlSetGvcpRxEvent, handle, channel::kNamesEvent);
    }
    ~SleepingClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool Open() const { return open_; }
    // True once the driver has ended the connection (nothing read), within limit.
    bool EndedWithin(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLRDHUP, 0};
        return poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
    }

private:
    bool Ask(uint32_t code, std::vector<uint8_t> input, uint32_t flags) {
        channel::Message m;
        m.type = channel::MessageType::kRequest;
        m.key = ++key_;
        m.code = code;
        m.flags = flags;
        m.data = std::move(input);
        if (!channel::SendMessage(fd_, m)) return false;
        for (auto a = Next(); a; a = Next())
            if (a->type == channel::MessageType::kAnswer && a->key == m.key) return a->status == 0;
        return false;
    }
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

struct Rig {
    std::unique_ptr<tavric::testing::ChildProcess> driver;
    std::unique_ptr<tavric::camemu::Emulator> camera;
    GenTL::HALGev hal;
    GenTL::AdapterHandle* adapter = nullptr;
    GenTL::DeviceHandle* device = nullptr;
    uint64_t hostMac = 0, cameraMac = 0;

    ~Rig() {
        if (device) hal.CloseDevice(device);
        if (adapter) hal.CloseInterface(adapter);
        if (camera) camera->Stop();
        if (driver) driver->Stop();
    }

    // The driver attached to the host's end (unless withDriver is false), the camera
    // opened with control through the driver's channel (or the plain socket); the
    // reason otherwise.
    std::string Start(bool withDriver = true) {
        std::string why;
        hostMac = MacKeyOf(g_pair->HostInterface());
        g_pair->RunInCamera([&] { cameraMac = MacKeyOf(g_pair->CameraInterface()); });
        if (withDriver) {
            driver = tavric::testing::ChildProcess::Start(TAVRIC_LWF_PROGRAM, {}, &why);
            if (!driver) return "TavricLwf does not start: " + why;
            bool attached = false;
            for (int i = 0; i < 500 && !(attached = hal.IsLwfActiveOnInterface(hostMac)); ++i) usleep(10000);
            if (!attached) return "TavricLwf does not attach to the host's interface";
        }
        tavric::camemu::EmulatorConfig cfg;
        cfg.address = g_pair->CameraAddress();
        cfg.interface_name = g_pair->CameraInterface();
        for (int i = 0; i < 6; ++i) cfg.mac[i] = uint8_t(cameraMac >> (8 * (5 - i)));
        cfg.sensor_width = 256;
        cfg.sensor_height = 64;
        cfg.heartbeat_timeout_ms = 60000;
        camera = std::make_unique<tavric::camemu::Emulator>(cfg);
        bool started = false;
        g_pair->RunInCamera([&] { started = camera->Start(&why); });
        if (!started) return "the emulator does not start: " + why;
        std::vector<std::string> ids;
        hal.GetInterfaces(ids);
        uint32_t host = 0;
        tavric::platform::ParseIpv4(g_pair->HostAddress(), &host);
        for (const auto& e : hal.Interfaces())
            if (e.address.addressNbo == host) hal.OpenInterface(e.id, &adapter);
        if (!adapter) return "no adapter for the host's end";
        GenTL::DiscoveredDevices found;
        for (int i = 0; i < 20 && found.empty(); ++i) hal.GetDevices(adapter, found, 300);
        if (found.empty()) return "the camera is not found";
        // The producer logs it when it opens the camera through a plain socket.
        std::atomic<bool> plain{false};
        GenTL::hal_log::SetTapForTesting([&](GenTL::hal_log::Level, const std::string& m) {
            if (m.find("Not using filter driver") != std::string::npos ||
                m.find("does not answer through the filter driver") != std::string::npos)
                plain = true;
        });
        const bool opened = hal.OpenDevice(adapter, found[0].second, &device) == 0;
        GenTL::hal_log::SetTapForTesting(nullptr);
        if (!opened) return "the camera does not open";
        if (withDriver && plain) return "the camera's registers do not go through the driver";
        hal.SetConnected(device, true);
        if (hal.WriteReg(device, 0x0A00, 2) != 0) return "no control of the camera";
        return "";
    }
};

void BM_RegisterReads(benchmark::State& state, bool sleeper, bool withDriver) {
    for (auto _ : state) {
        Rig rig;
        if (const std::string why = rig.Start(withDriver); !why.empty()) {
            state.SkipWithError(why.c_str());
            return;
        }
        // The host's stack takes its copies of the acknowledges.
        uint32_t host = 0;
        tavric::platform::ParseIpv4(g_pair->HostAddress(), &host);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kSleeperPort);
        to.sin_addr.s_addr = host;
        const int hostSink = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bind(hostSink, reinterpret_cast<sockaddr*>(&to), sizeof to);
        int flood = -1;
        g_pair->RunInCamera([&] { flood = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
        std::atomic<bool> stop{false};
        std::atomic<int> sleepers{0};
        std::thread flooder([&] {
            const uint8_t ack[12] = {0, 0, 0, 0x81, 0, 4, 0, 1, 0, 0, 0, 0};
            for (int i = 0; i < 1000000 && !stop; ++i) {
                sendto(flood, ack, sizeof ack, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                if (i % 16 == 15) std::this_thread::sleep_for(1ms);
            }
        });
        // One sleeping client after another, each until the driver disconnects it.
        std::thread sleeping([&] {
            while (sleeper && !stop) {
                SleepingClient c(rig.hostMac, rig.cameraMac);
                if (!c.Open()) break;
                ++sleepers;
                while (!stop && !c.EndedWithin(50ms)) {
                }
            }
        });
        if (sleeper) {
            for (int i = 0; i < 500 && sleepers == 0; ++i) std::this_thread::sleep_for(10ms);
        }
        const int before = sleepers;
        double sum_ms = 0, worst_ms = 0;
        int failed = 0;
        for (int i = 0; i < kReads; ++i) {
            uint32_t ccp = 0;
            const auto start = std::chrono::steady_clock::now();
            failed += rig.hal.ReadReg(rig.device, 0x0A00, &ccp) != 0 || ccp != 2;
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            sum_ms += ms;
            worst_ms = std::max(worst_ms, ms);
        }
        const int during = sleepers - before + (sleeper ? 1 : 0);
        stop = true;
        flooder.join();
        sleeping.join();
        close(flood);
        close(hostSink);
        if (sleeper && before == 0) {
            state.SkipWithError("no sleeping client could connect");
            return;
        }
        const double mean_ms = sum_ms / kReads;
        state.counters["mean_ms"] = mean_ms;
        state.counters["worst_ms"] = worst_ms;
        state.counters["failed"] = failed;
        if (!withDriver) {
            g_socket_mean_ms = mean_ms;
        } else if (sleeper) {
            state.counters["sleepers"] = during;
            if (g_reference_mean_ms > 0) state.counters["mean_ratio"] = mean_ms / g_reference_mean_ms;
            if (g_reference_worst_ms > 0) state.counters["worst_ratio"] = worst_ms / g_reference_worst_ms;
        } else {
            g_reference_mean_ms = mean_ms;
            g_reference_worst_ms = worst_ms;
            if (g_socket_mean_ms > 0) {
                state.counters["socket_ratio"] = mean_ms / g_socket_mean_ms;
                state.counters["within_bound"] = mean_ms <= std::max(2 * g_socket_mean_ms, g_socket_mean_ms + 0.3);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    g_pair = tavric::bench::BenchPair("lwf_client_bench", 1500);
    if (!g_pair) return 0;
    struct Row {
        const char* name;
        bool sleeper, withDriver;
    };
    for (const Row& row : {Row{"BM_RegisterReads/socket", false, false}, Row{"BM_RegisterReads/sleeper:0", false, true},
                           Row{"BM_RegisterReads/sleeper:1", true, true}})
        benchmark::RegisterBenchmark(row.name, BM_RegisterReads, row.sleeper, row.withDriver)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_pair.reset();
    return 0;
}
