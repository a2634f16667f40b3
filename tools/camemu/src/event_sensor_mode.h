#pragma once
// What the event-sensor mode (camemu/event_sensor.h) adds to the layers of the
// emulator: the block source of the stream channel, the registers and description
// nodes of the mode, and its register defaults.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camemu/emulator.h"
#include "camemu/event_sensor.h"
#include "camera_features.h"
#include "device_model.h"
#include "frame_source.h"
#include "gvsp_packets.h"

namespace tavric::camemu {

class RegisterMap;

// The registers of the mode outside the bootstrap block: "EventFormat" and
// "DeviceMaxThroughput", big-endian words from kEventSensorBase.
constexpr uint32_t kEventSensorBase = 0x00300000;
constexpr uint32_t kEventFormatAddress = kEventSensorBase;                // 4 bytes, 0 = EVT3_0
constexpr uint32_t kDeviceMaxThroughputAddress = kEventSensorBase + 0x8;  // 8 bytes, bytes per second
constexpr uint32_t kEventSensorSize = 0x10;

// The pattern's blocks in acquisition order. Thread-safe: the control thread
// restarts it, the stream thread takes blocks.
class EventBlockSource {
public:
    explicit EventBlockSource(EventPatternConfig pattern) : pattern_(pattern) {}
    // The next block is block 1.
    void Restart();
    // The next block's bytes; *info describes it (Mono8, 1 x byte count).
    FramePayload Next(gvsp::ImageInfo* info);

private:
    const EventPatternConfig pattern_;
    std::mutex mutex_;
    uint64_t next_ = 1;  // guarded by mutex_
};

// The mode's view of the register map, consulted by RegisterMap when set. Not
// thread-safe: called under the core's lock like the map itself.
class EventSensorRegisters {
public:
    explicit EventSensorRegisters(const EventSensorConfig& config) : config_(config) {}
    bool Contains(uint32_t address) const {
        return address >= kEventSensorBase && address < kEventSensorBase + kEventSensorSize;
    }
    // A word of the mode's block; false for a word it does not hold.
    bool Read(const DeviceModel& model, uint32_t address, uint32_t* value) const;
    // Features whose value the mode fixes: PayloadSize reads the maximum block size.
    bool Overrides(FeatureId id, uint32_t* value) const;
    // Features the mode makes read-only.
    static bool ReadOnly(FeatureId id) { return id == FeatureId::Width || id == FeatureId::Height; }

private:
    const EventSensorConfig config_;
};

// The description's extra nodes ("EventFormat", "DeviceMaxThroughput",
// "DeviceFirmwareVersion"), as XML text, with the category each belongs to.
struct EventSensorNodes {
    std::string xml;
    std::vector<std::pair<std::string, std::string>> members;  // (category, feature)
};
EventSensorNodes EventSensorDescriptionNodes();

// Register values of the mode (also after DeviceReset): the maximum block size in
// 0x0D34/0x0D38 (0 when the mode is off), no PACKETRESEND capability when asked,
// and 100 blocks per second. Caller holds the core's lock.
void ApplyEventSensorDefaults(const EventSensorConfig& config, RegisterMap& registers, DeviceModel& model);

// False when a camera of this configuration would not answer PACKETRESEND.
inline bool AnswersPacketResend(const EmulatorConfig& config) {
    return !config.event_sensor.on || config.event_sensor.packet_resend_capability;
}

// Why the mode cannot run with this configuration; empty when it can.
std::string CheckEventSensorConfig(const EventSensorConfig& config);

}  // namespace tavric::camemu
