#pragma once
// State shared by the emulator's layers: the device model and register map under
// one lock, the timestamp clock, the faults and the counters.
//
// Ownership: EmulatorImpl owns one CameraCore; the control server, the streamer
// and the message channel borrow it for their whole life. `mutex` guards `model`,
// `registers` and `control_faults`; the counters are atomics; `stream_faults`
// has its own lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "camemu/emulator.h"
#include "camemu/faults.h"
#include "device_model.h"
#include "register_map.h"

namespace tavric::camemu {

constexpr uint64_t kTickFrequencyHz = 1000000000;  // timestamps count nanoseconds

struct AtomicStats {
    std::atomic<uint64_t> gvcp_requests{0}, gvcp_replies{0}, frames_sent{0}, packets_sent{0}, packets_dropped{0},
        resend_requests{0}, packets_resent{0}, test_packets{0}, actions_executed{0}, events_sent{0},
        events_acknowledged{0}, heartbeat_expiries{0}, last_block_id{0}, packet_spacing_ns{0};
};

class CameraCore {
public:
    CameraCore(const EmulatorConfig& config, std::vector<uint8_t> xml, std::vector<uint8_t> zip);

    // Ticks of the device clock (nanoseconds since start or the last reset).
    uint64_t Ticks() const;
    void ResetClock();

    // Fills the bootstrap registers from the configuration (also after DeviceReset).
    void InitRegisters();  // caller holds mutex

    const EmulatorConfig config;
    mutable std::mutex mutex;
    DeviceModel model;
    RegisterMap registers;
    ControlFaults control_faults;

    mutable std::mutex stream_faults_mutex;
    StreamFaults stream_faults;

    AtomicStats stats;
    std::atomic<bool> silent{false};  // mirror of control_faults.silent for per-packet checks
    mutable std::mutex frames_mutex;  // with frames_cv: WaitForFrames
    mutable std::condition_variable frames_cv;

private:
    std::atomic<int64_t> epoch_ns_;
};

}  // namespace tavric::camemu
