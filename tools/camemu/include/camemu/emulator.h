#pragma once
// A GigE Vision camera in a library: GVCP control channel on UDP 3956, GVSP
// stream channel, message channel and its own GenICam description, written from
// the GigE Vision 2.x and GenICam standards for tests and for running the system
// without hardware.
//
// Threads: Start() creates the sockets and three worker threads (control, stream,
// message channel) on the calling thread, so they live in that thread's network
// namespace. Stop() (or the destructor) wakes and joins all of them; every wait
// inside has a deadline. All public functions are thread-safe.
// Setting TAVRIC_CAMEMU_TRACE in the environment traces every GVCP command on stderr.
//
// Typical test use:
//   camemu::EmulatorConfig cfg;
//   cfg.address = pair->CameraAddress();
//   auto cam = std::make_unique<camemu::Emulator>(cfg);
//   std::string err;
//   pair->RunInCamera([&] { ASSERT_TRUE(cam->Start(&err)) << err; });
//   cam->SetBeam(beam);                       // what the sensor sees
//   cam->SetStreamFaults({.loss_ratio = 0.05});
//   cam->UpdateControlFaults([](camemu::ControlFaults& f) { f.busy_next = 1; });
//   ...
//   cam->Stop();

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camemu/beam.h"
#include "camemu/event_sensor.h"
#include "camemu/faults.h"
#include "camemu/rdma_stream.h"
#include "camemu/tcp_stream_faults.h"

namespace tavric::camemu {

struct EmulatorConfig {
    // IPv4 address to serve on. Loopback unless chosen: "0.0.0.0" serves on every
    // interface of the namespace (and answers discovery broadcasts on all of them).
    std::string address = "127.0.0.1";
    std::string netmask = "255.255.0.0";
    std::string gateway = "0.0.0.0";
    std::string interface_name;  // when set, FORCEIP also changes this interface
    std::array<uint8_t, 6> mac{{0x02, 0x54, 0x41, 0x56, 0x00, 0x01}};
    std::string vendor = "Tavric";
    std::string model = "Emulated GigE Camera";
    std::string device_version = "1.4.0";
    std::string serial = "EMU0001";
    std::string user_name;
    uint32_t sensor_width = 1280;
    uint32_t sensor_height = 1024;
    double pixel_size_um = 5.5;
    bool zipped_xml = false;  // first URL names the zipped description
    uint32_t heartbeat_timeout_ms = 3000;
    uint16_t gvcp_port = 3956;
    // The id of the stream's first block, as a camera chooses it; 0 is no block id.
    // The 16-bit form takes it modulo its range, skipping 0 as on its wrap.
    uint64_t first_block_id = 1;
    BeamParams beam;
    std::string image_path;          // PNG or TIFF; replaces the beam when set
    RdmaMode rdma = RdmaMode::kOff;  // stream over the RDMA channel (camemu/rdma_stream.h)
    // A frame's packets go out at the link speed register's rate, as a camera sends
    // a frame as it reads it out, where the link carries the frame within 90 % of
    // the frame time. Off: every frame is spread over that share, which a receiver
    // without resend on a busy machine keeps up with (the tests' camera).
    bool frames_at_link_speed = false;
    // An event-sensor camera instead of an image camera (camemu/event_sensor.h); its
    // pattern's sensor replaces sensor_width and sensor_height.
    EventSensorConfig event_sensor;
};

// Counters, read by tests; all monotonic from Start().
struct EmulatorStats {
    uint64_t gvcp_requests = 0;
    uint64_t gvcp_replies = 0;
    uint64_t frames_sent = 0;
    uint64_t frames_rendered = 0;  // frames drawn anew (content changes, noise ring)
    uint64_t packets_sent = 0;
    uint64_t packets_dropped = 0;  // by the stream faults
    uint64_t resend_requests = 0;
    uint64_t packets_resent = 0;
    uint64_t test_packets = 0;
    uint64_t actions_executed = 0;
    uint64_t events_sent = 0;
    uint64_t events_acknowledged = 0;
    uint64_t heartbeat_expiries = 0;
    uint64_t last_block_id = 0;
    uint64_t packet_spacing_ns = 0;  // between the last frame's packets (0: not paced)
};

class EmulatorImpl;

class Emulator {
public:
    explicit Emulator(EmulatorConfig config);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Binds the control socket and starts the threads. False with *error set when
    // a socket cannot be bound or the image file cannot be read (unreadable,
    // malformed, or more than 2^26 pixels).
    bool Start(std::string* error);
    // Stops streaming, joins every thread, closes every socket. Idempotent.
    void Stop();
    bool IsRunning() const;

    // Sensor content. Takes effect from the next frame.
    void SetBeam(const BeamParams& beam);
    bool LoadImage(const std::string& path, std::string* error);

    // Faults may be set before Start(); they then apply from the start.
    void SetStreamFaults(const StreamFaults& faults);
    void UpdateControlFaults(const std::function<void(ControlFaults&)>& change);
    // Faults of the TCP stream channel (port 58243), and whether a host is connected.
    void SetTcpStreamFaults(const TcpStreamFaults& faults);
    bool TcpHostConnected() const;
    // Faults and counters of the RDMA stream channel (EmulatorConfig::rdma), and
    // whether a host is connected to it and ready.
    void SetRdmaStreamFaults(const RdmaStreamFaults& faults);
    RdmaStreamStats RdmaStats() const;
    bool RdmaHostReady() const;
    ControlFaults GetControlFaults() const;

    // Sends an EVENT (data empty) or EVENTDATA message on the message channel, when
    // the host has configured one. False when no destination is set.
    bool PostEvent(uint16_t event_id, const std::vector<uint8_t>& data = {});

    // Register and feature access from the test side, bypassing the network and
    // the privilege rules. Feature names are those of the GenICam description.
    uint32_t ReadRegister(uint32_t address) const;
    bool FeatureInt(const std::string& name, int64_t* value) const;
    bool FeatureFloat(const std::string& name, double* value) const;
    bool FeatureEnum(const std::string& name, std::string* entry) const;

    // The description as served (plain text) and its "Local:" URL.
    std::string Xml() const;
    std::string FirstUrl() const;

    EmulatorStats Stats() const;
    // Waits until frames_sent reaches at least n; false on time-out.
    bool WaitForFrames(uint64_t n, std::chrono::milliseconds timeout) const;
    // Address of the controlling application, empty when none.
    std::string ControllerAddress() const;

private:
    std::unique_ptr<EmulatorImpl> impl_;
};

}  // namespace tavric::camemu
