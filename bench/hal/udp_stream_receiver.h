#pragma once
// The receiving side of the stream benchmarks run as its own process: a stream
// engine opens the emulator in the host namespace, streams for a while and compares
// every delivered frame with the emulator's beam formula. The UDP engine streams
// with packet resend, also with the packet filter driver reassembling; the RDMA stream (the device's stream 2) over the Network
// Direct stand-in on the host address.

#include <cstdint>
#include <string>

namespace tavric::bench {

struct ReceiverOptions {
    std::string host_address;
    std::string camera_address;
    uint32_t width = 0;
    uint32_t height = 0;
    double rate_hz = 20;
    int duration_s = 6;
    uint32_t packet_size = 9000;
    uint32_t rate_register = 0;  // AcquisitionFrameRate (a big-endian double)
    uint32_t pixel_format_register = 0;
    uint32_t start_register = 0;  // AcquisitionStart
    uint32_t stop_register = 0;   // AcquisitionStop
    bool rdma = false;            // the RDMA stream instead of the UDP engine
    bool lwf = false;             // the driver-assisted stream (TavricLwf running) instead
    bool resend = true;           // packet resend on the UDP engine (--resend=off: the SDK's default)
    bool consume = true;          // --consume=off: nobody waits for the frames (an idle stream)
    bool ring = true;             // --ring=off: the stream socket receives from its own queue
};

// Streams and prints one result line ("delivered=... exact=... compare_cpu_ns=...
// frame_compare_cpu_ns=... missed_images=... missed_packets=... packet_size=...") on
// stdout, compare_cpu_ns with the beam's drawing, frame_compare_cpu_ns without; returns the process's exit code
// (0 on success, 1 with a message on stderr otherwise).
int RunReceiver(const ReceiverOptions& options);

// A benchmark's child: the options from argv (--transport=udp|lwf|rdma, --host,
// --resend=off, --consume=off, --ring=off, --width, --height,
// --camera, --duration, --rate and the registers, "--rate-reg=0x..." and so on) over
// the defaults, then RunReceiver in a temporary working directory of its own.
int ReceiverMain(int argc, char** argv, ReceiverOptions defaults);
// A benchmark's main asked for its receiver child (--receiver): ReceiverMain's code
// in *exitCode and true; false otherwise.
bool RunReceiverChild(int argc, char** argv, const ReceiverOptions& defaults, int* exitCode);

}  // namespace tavric::bench
