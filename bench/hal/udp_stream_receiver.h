#pragma once
// The receiving side of udp_stream_bench run as its own process: the UDP stream
// engine opens the emulator in the host namespace, streams for a while with packet
// resend and compares every delivered frame with the emulator's beam formula.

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
};

// Streams and prints one result line ("delivered=... exact=... compare_cpu_ns=...
// missed_images=... missed_packets=... packet_size=...") on stdout; returns the process's exit code
// (0 on success, 1 with a message on stderr otherwise).
int RunReceiver(const ReceiverOptions& options);

}  // namespace tavric::bench
