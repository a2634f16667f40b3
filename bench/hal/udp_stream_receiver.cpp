/*
 * Receives a camera's stream through the GenTL stream classes (UDP, driver-assisted or RDMA) in a
 * child process and prints its counts on one line for the parent. ReceiverMain turns the command
 * line into options and runs RunReceiver inside a temporary directory. RunReceiver renders the
 * expected image, sets up the camera, queues buffers and starts the stream before the camera, and
 * Consume then takes the frames and compares them. A failed step after the device is open sets rc
 * and skips the later stages, but the teardown still runs. Frames that differ lower only the exact
 * count, not the exit code.
 */
#include "udp_stream_receiver.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench_child.h"
#include "camemu/beam.h"
#include "gentl/api/gentl.h"
#include "gentl/gvcp/hal_gev.h"
#include "gentl/hal/lwf/data_stream_gev_lwf.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/rdma/data_stream_gev_rdma.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "platform/ipv4.h"

namespace tavric::bench {
namespace {

using namespace std::chrono_literals;
// At 9000-byte packets this leaves 9000 - 36 = 8964 bytes of image in each.
constexpr uint32_t kIpUdpGvspHeader = 20 + 8 + 8;
constexpr uint32_t kMono12 = 0x01100005;
constexpr int kBuffers = 8;
constexpr uint32_t kScps = 0x0D04;  // first stream channel's packet size
// The size sits in the low 16 bits; the bits above it are kept as the camera had them.
constexpr uint32_t kScpsSizeMask = 0xFFFF;

// Counts the calling thread alone, so the stream's own threads and time spent blocked do not enter
// the comparison's cost.
int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The emulator's noise-free Gaussian beam at its defaults (gain 0 dB, reference
// exposure) in Mono12: the 12-bit sample as a 16-bit little-endian word.
std::vector<uint8_t> Mono12Beam(uint32_t width, uint32_t height) {
    const camemu::BeamParams b;
    // A negative centre means the middle of the image: a width of 2448 gives 1224.
    const double cx = b.centre_x < 0 ? width / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? height / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180;
    std::vector<uint8_t> image(size_t(width) * height * 2);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Measured from pixel centres, so with a centre of 1224 the columns 1223 and 1224 lie
            // at -0.5 and +0.5.
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double u = dx * std::cos(t) + dy * std::sin(t);
            const double w = -dx * std::sin(t) + dy * std::cos(t);
            // The widths are 1/e² radii: at u = width_x, w = 0 this is 1 and the peak has fallen
            // to exp(-2), about 13.5 %.
            const double r2 = u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y);
            const double v = b.background + b.peak * std::exp(-2 * r2);
            // The comparison is byte for byte, so the narrowing to float before rounding matters:
            // one sample off by one makes the whole frame count as not exact.
            const auto s = uint16_t(std::clamp<long>(std::lround(float(v)), 0, 4095));
            const size_t at = (size_t(y) * width + x) * 2;
            image[at] = uint8_t(s);
            image[at + 1] = uint8_t(s >> 8);
        }
    return image;
}

int Fail(const char* what) {
    std::fprintf(stderr, "stream bench receiver: %s\n", what);
    return 1;
}

// Returns 0 when the query fails, so a printed 0 can also mean that the stream did not answer.
uint64_t Info64(GenTL::DataStreamGev& stream, GenTL::STREAM_INFO_CMD cmd) {
    uint64_t v = 0;
    size_t size = sizeof v;
    GenTL::INFO_DATATYPE type = 0;
    return stream.GetInfo(cmd, &type, &v, &size) == 0 ? v : 0;
}

// Counts of one streaming session.
struct Session {
    long delivered = 0;
    long exact = 0;  // complete and equal to the beam, byte for byte
    int64_t compare_cpu_ns = 0;
};

// Takes frames until the deadline, then (the camera told to stop) drains what is
// still on its way.
Session Consume(GenTL::DataStreamGev& stream, GenTL::HALGev& hal, GenTL::DeviceHandle* device, const ReceiverOptions& o,
                const std::vector<uint8_t>& expected) {
    Session s;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(o.duration_s);
    if (!o.consume) {
        // Nobody waits: the frames stay in the output queue, then the spare takes them.
        std::this_thread::sleep_until(until);
        (void)hal.WriteReg(device, o.stop_register, 1);
        // Here delivered is the number of frames still waiting in the queue, and exact and the
        // comparison time stay 0. It has to be read before RunReceiver flushes the queues.
        s.delivered = long(Info64(stream, GenTL::STREAM_INFO_NUM_AWAIT_DELIVERY));
        return s;
    }
    bool stopping = false;
    for (;;) {
        // The stop is written once; later rounds only drain.
        if (!stopping && std::chrono::steady_clock::now() >= until) {
            (void)hal.WriteReg(device, o.stop_register, 1);
            stopping = true;
        }
        GenTL::BUFFER_HANDLE h = nullptr;
        // The 200 ms wait bounds how late the deadline is noticed when no frame comes. After the
        // stop, the first 500 ms without a frame ends the session.
        if (stream.WaitOnNewBuffer(&h, stopping ? 500 : 200) != 0) {
            if (stopping) break;
            continue;
        }
        ++s.delivered;
        GenTL::Buffer* b = GenTL::HandleToBuffer(h);
        {
            // Held over the whole comparison, so the frame's fields are read under their lock; the
            // clock starts only once it is taken.
            std::lock_guard<std::mutex> g(b->infoLock);
            const int64_t before = ThreadCpuNs();
            // The cheap checks come first, so memcmp runs only on a complete frame of the expected
            // width and height.
            if (!b->incomplete && b->width == o.width && b->height == o.height &&
                std::memcmp(b->base, expected.data(), expected.size()) == 0)
                ++s.exact;
            s.compare_cpu_ns += ThreadCpuNs() - before;
        }
        (void)stream.QueueBuffer(h);
    }
    return s;
}

}  // namespace

int RunReceiver(const ReceiverOptions& o) {
    using namespace GenTL;
    // Set before the stream is created, so that its socket is opened under this choice.
    OverlappedSocket::AllowReceiveRingForTesting(o.ring);
    const int64_t renderStart = ThreadCpuNs();
    const std::vector<uint8_t> expected = Mono12Beam(o.width, o.height);
    const int64_t renderCpuNs = ThreadCpuNs() - renderStart;  // belongs to the comparison
    HALGev hal;
    AdapterHandle* adapter = nullptr;
    DeviceHandle* device = nullptr;
    Device deviceModule;
    std::vector<std::string> ids;
    if (hal.GetInterfaces(ids) != 0) return Fail("no interfaces");
    uint32_t host = 0;
    tavric::platform::ParseIpv4(o.host_address, &host);
    for (const auto& e : hal.Interfaces())
        if (e.address.addressNbo == host && hal.OpenInterface(e.id, &adapter) != 0) return Fail("interface open");
    if (!adapter) return Fail("the host interface is missing");
    DiscoveredDevices found;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (found.empty() && std::chrono::steady_clock::now() < deadline) hal.GetDevices(adapter, found, 300);
    if (found.empty() || hal.OpenDevice(adapter, found[0].second, &device) != 0) {
        hal.CloseInterface(adapter);
        return Fail("the emulator is not found or does not open");
    }
    hal.SetConnected(device, true);
    int rc = 0;
    {
        // The rate goes out as a 64-bit double, most significant byte first: 20.0 is sent as 40 34
        // followed by six zero bytes.
        uint64_t bits = 0;
        std::memcpy(&bits, &o.rate_hz, sizeof bits);
        uint8_t be[8];
        for (int i = 0; i < 8; ++i) be[i] = uint8_t(bits >> (56 - 8 * i));
        // The UDP stream's start takes the packet size from the camera's SCPS; the
        // RDMA stream sets its own.
        uint32_t scps = 0;
        // The chain ends at the first refusal. The packet size is read, merged and written back,
        // so the register's other bits survive.
        if (hal.WriteReg(device, 0x0A00, 2) != 0 || hal.WriteReg(device, o.pixel_format_register, kMono12) != 0 ||
            hal.WriteMem(device, o.rate_register, be, sizeof be) != 0 ||
            (!o.rdma && (hal.ReadReg(device, kScps, &scps) != 0 ||
                         hal.WriteReg(device, kScps, (scps & ~kScpsSizeMask) | o.packet_size) != 0)))
            rc = Fail("the camera does not take its settings");
    }
    // Two bytes a pixel: 2448 x 2048 gives 10,027,008.
    const size_t payload = expected.size();
    std::unique_ptr<DataStreamGev> stream;
    if (o.rdma) {
        setenv("TAVRIC_RDMA_ADAPTERS", o.host_address.c_str(), 1);
        stream = std::make_unique<DataStreamGevRDMA>(&hal, device, &deviceModule, reinterpret_cast<DEV_HANDLE>(0x1), 2,
                                                     DEVICE_ACCESS_CONTROL);
    } else if (o.lwf) {
        stream = std::make_unique<DataStreamGevLwf>(&hal, device, &deviceModule, reinterpret_cast<DEV_HANDLE>(0x1), 0,
                                                    DEVICE_ACCESS_CONTROL);
    } else {
        stream = std::make_unique<DataStreamGevUDP>(&hal, device, &deviceModule, reinterpret_cast<DEV_HANDLE>(0x1), 0,
                                                    DEVICE_ACCESS_CONTROL);
    }
    std::vector<BUFFER_HANDLE> buffers;
    if (rc == 0 && stream->Open(nullptr) != 0) rc = Fail("the stream does not open");
    if (rc == 0) {
        // Frames are handed out in the order they came, so a slow comparison does not jump to the
        // newest one.
        const int64_t mode = kOldestFirst;
        (void)stream->SetInfo(STREAM_INFO_BUFFER_HANDLING_MODE, INFO_DATATYPE_INT64, &mode, sizeof mode);
        for (int i = 0; i < kBuffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            if (stream->AllocAndAnnounceBuffer(payload, nullptr, &h) != 0 || stream->QueueBuffer(h) != 0) {
                rc = Fail("buffers are refused");
                break;
            }
            buffers.push_back(h);
        }
    }
    if (rc == 0) {
        StreamInfo& si = stream->GetStreamInfo();
        si.m_packetResendEnable = o.resend;
        // Keeps the packet size written to the camera above.
        si.m_autoNegotiatePacketSize = false;
        const uint32_t perPacket = o.packet_size - kIpUdpGvspHeader;
        // Rounded up for the last, partly filled packet: 10,027,008 / 8964 gives 1119.
        si.m_maxResendRequestsPerImage = uint32_t((payload + perPacket - 1) / perPacket);  // one per packet
        // The stream listens before the camera is told to send, or the first frame's packets could
        // arrive with no receiver.
        if (stream->StartAcquisition(ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) != 0)
            rc = Fail("the acquisition does not start");
        else if (hal.WriteReg(device, o.start_register, 1) != 0)
            rc = Fail("AcquisitionStart is refused");
    }
    if (rc == 0) {
        Session s = Consume(*stream, hal, device, o, expected);
        // Saved before the rendering is added: the parent subtracts this figure per delivered
        // frame, and the rendering is done once, before any frame.
        const int64_t frameCompareNs = s.compare_cpu_ns;
        s.compare_cpu_ns += renderCpuNs;
        // The parent looks these counts up by name, so renaming a key here breaks its reading.
        std::printf(
            "delivered=%ld exact=%ld compare_cpu_ns=%lld frame_compare_cpu_ns=%lld missed_images=%llu "
            "missed_packets=%llu packet_size=%u\n",
            s.delivered, s.exact, static_cast<long long>(s.compare_cpu_ns), static_cast<long long>(frameCompareNs),
            static_cast<unsigned long long>(Info64(*stream, STREAM_INFO_MISSED_IMAGE_COUNT)),
            static_cast<unsigned long long>(Info64(*stream, STREAM_INFO_MISSED_PACKET_COUNT)),
            unsigned(stream->GetStreamInfo().m_packetSize));
        // Written out before the teardown, so the counts reach the parent even if that hangs or
        // crashes.
        std::fflush(stdout);
    }
    // Grabbing ends first, then the queues are emptied and the buffers revoked. After a failed
    // set-up there may be no acquisition to stop, hence the question.
    if (stream->IsGrabbing()) stream->StopAcquisition(ACQ_STOP_FLAGS_DEFAULT);
    stream->FlushQueue(ACQ_QUEUE_ALL_DISCARD);
    for (auto h : buffers) stream->RevokeBuffer(h, nullptr, nullptr);
    stream->Close();
    // The stream was given pointers to hal, device and deviceModule, so it is destroyed while they
    // still exist.
    stream.reset();
    hal.CloseDevice(device);
    hal.CloseInterface(adapter);
    return rc;
}

// True means this process was the child and *exitCode is set; otherwise *exitCode is untouched and
// the caller goes on as the benchmark.
bool RunReceiverChild(int argc, char** argv, const ReceiverOptions& defaults, int* exitCode) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--receiver") == 0) {
            *exitCode = ReceiverMain(argc, argv, defaults);
            return true;
        }
    return false;
}

int ReceiverMain(int argc, char** argv, ReceiverOptions o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (const char* v = OptionValue(a, "--transport")) {
            // Both flags are set each time, so the last --transport wins; a value other than rdma
            // or lwf selects UDP.
            o.rdma = std::strcmp(v, "rdma") == 0;
            o.lwf = std::strcmp(v, "lwf") == 0;
        }
        if (const char* v = OptionValue(a, "--host")) o.host_address = v;
        if (const char* v = OptionValue(a, "--camera")) o.camera_address = v;
        if (const char* v = OptionValue(a, "--resend")) o.resend = std::strcmp(v, "off") != 0;
        if (const char* v = OptionValue(a, "--width")) o.width = uint32_t(std::max(1, std::atoi(v)));
        if (const char* v = OptionValue(a, "--height")) o.height = uint32_t(std::max(1, std::atoi(v)));
        if (const char* v = OptionValue(a, "--consume")) o.consume = std::strcmp(v, "off") != 0;
        if (const char* v = OptionValue(a, "--ring")) o.ring = std::strcmp(v, "off") != 0;
        if (const char* v = OptionValue(a, "--duration")) o.duration_s = std::max(1, std::atoi(v));
        // Rates below 1 are raised to 1, as is text that is not a number.
        if (const char* v = OptionValue(a, "--rate")) o.rate_hz = std::max(1.0, std::atof(v));
        // Base 0 accepts hexadecimal with 0x as well as decimal.
        if (const char* v = OptionValue(a, "--rate-reg")) o.rate_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = OptionValue(a, "--format-reg"))
            o.pixel_format_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = OptionValue(a, "--start-reg")) o.start_register = uint32_t(std::strtoul(v, nullptr, 0));
        if (const char* v = OptionValue(a, "--stop-reg")) o.stop_register = uint32_t(std::strtoul(v, nullptr, 0));
    }
    // 0 stands for an option not given, and is also what strtoul returns for text without a
    // number.
    if (o.rate_register == 0 || o.pixel_format_register == 0 || o.start_register == 0 || o.stop_register == 0)
        return Fail("a register is missing");
    // Files the producer reads or writes in the working directory stay out of the caller's.
    char dir[] = "/tmp/stream_bench.XXXXXX";
    // mkdtemp writes the final name into dir, which is why it is a writable array. If either call
    // fails, the run goes on in the current directory.
    const bool moved = ::mkdtemp(dir) && ::chdir(dir) == 0;
    const int rc = RunReceiver(o);
    if (moved) {
        std::error_code ec;
        // Leaves the directory before deleting it; the error-code overloads keep a failed clean-up
        // from throwing and replacing rc.
        std::filesystem::current_path("/", ec);
        std::filesystem::remove_all(dir, ec);
    }
    return rc;
}

}  // namespace tavric::bench
