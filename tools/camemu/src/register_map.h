#pragma once
// The camera's address space as GVCP sees it: the bootstrap block (0x0000-0x9FFF),
// the feature registers (from 0x10000, decoded by the device model), the two
// read-only copies of the GenICam description (plain and zipped) and the payload-size
// register at 0x10200000.
// Not thread-safe: its owner serialises every call.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_model.h"

namespace tavric::camemu {

constexpr uint32_t kXmlAddress = 0x00100000;
// A camera-specific read-only register outside the description: the current payload
// size in bytes (hosts of this camera family read it instead of the PayloadSize
// feature).
constexpr uint32_t kPayloadSizeAddress = 0x10200000;
constexpr uint32_t kZipAddress = 0x00200000;
constexpr uint32_t kMinPacketSize = 576;
constexpr uint32_t kMaxPacketSize = 9000;

struct RegisterEffects : WriteEffects {
    bool fire_test_packet = false;
    bool privilege_written = false;
    bool timestamp_reset = false;
};

class RegisterMap;

// Registers a stream channel adds to the map (the RDMA channel's), asked before
// the map's own: a GVCP status, or nullopt to leave the address to the map.
// Called under the map owner's lock, like the map itself.
class RegisterExtension {
public:
    virtual ~RegisterExtension() = default;
    virtual std::optional<uint16_t> Read(const RegisterMap& map, uint32_t address, size_t length,
                                         uint8_t* out) const = 0;
    virtual std::optional<uint16_t> Write(RegisterMap& map, uint32_t address, uint32_t value) = 0;
};
class EventSensorRegisters;

class RegisterMap {
public:
    RegisterMap(DeviceModel* model, std::vector<uint8_t> xml, std::vector<uint8_t> zip,
                std::function<uint64_t()> clock_ticks);

    // Aligned 32-bit access with the access rules of each register; GVCP status.
    uint16_t ReadWord(uint32_t address, uint32_t* value) const;
    uint16_t WriteWord(uint32_t address, uint32_t value, RegisterEffects* effects);
    // Block access (READMEM/WRITEMEM). *written counts the bytes accepted.
    uint16_t ReadBlock(uint32_t address, size_t length, uint8_t* out) const;
    uint16_t WriteBlock(uint32_t address, const uint8_t* data, size_t length, size_t* written,
                        RegisterEffects* effects);

    // Raw bootstrap storage, bypassing the access rules (device-side state).
    uint32_t Raw(uint32_t address) const;
    void SetRaw(uint32_t address, uint32_t value);
    void SetString(uint32_t address, uint32_t size, const std::string& text);
    std::string String(uint32_t address, uint32_t size) const;
    const uint8_t* Bootstrap() const { return bootstrap_.data(); }

    // The extension is borrowed; null removes it.
    void SetExtension(RegisterExtension* extension) { extension_ = extension; }

    size_t XmlSize() const { return xml_.size(); }
    // The event-sensor mode's registers and fixed features (borrowed; null: none).
    void SetEventSensor(const EventSensorRegisters* registers) { event_sensor_ = registers; }
    size_t ZipSize() const { return zip_.size(); }

private:
    uint16_t ReadFeatureWord(uint32_t address, uint32_t* value) const;
    uint16_t WriteFeatureWord(uint32_t address, uint32_t value, RegisterEffects* effects);
    uint16_t WriteBootstrapWord(uint32_t address, uint32_t value, RegisterEffects* effects);

    DeviceModel* model_;
    std::vector<uint8_t> bootstrap_;
    std::vector<uint8_t> xml_;
    std::vector<uint8_t> zip_;
    std::function<uint64_t()> clock_ticks_;
    std::vector<uint32_t> float_high_;  // staged upper halves of 64-bit float registers
    RegisterExtension* extension_ = nullptr;
    const EventSensorRegisters* event_sensor_ = nullptr;
};

}  // namespace tavric::camemu
