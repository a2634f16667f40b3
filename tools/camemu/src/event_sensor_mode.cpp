/*
 * Connects the generated event pattern to the emulated camera's stream, registers and XML
 * description. Each block goes out as a Mono8 image one pixel wide, whose height is its byte
 * count. The configured maximum block size ties the parts together: it is reported as the payload
 * size, written to the bootstrap registers, multiplied by the block rate for the throughput, and
 * checked against the largest block the pattern can produce. That check has to pass before
 * streaming for the reported sizes to hold.
 */
#include "event_sensor_mode.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "bootstrap_registers.h"
#include "register_map.h"

namespace tavric::camemu {
namespace {

// Bit 29 of the GVCP capability register (bit 0 the most significant): PACKETRESEND.
constexpr uint32_t kCapabilityPacketResend = 1u << (31 - 29);
constexpr double kDefaultBlockRate = 100;

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// Gives the invisible register node behind a visible feature. NoCache makes a client read the
// device each time, which matters for a value that changes with the frame rate.
std::string ReadOnlyIntReg(const std::string& name, uint32_t address, uint32_t length) {
    return "  <IntReg Name=\"" + name +
           "\">\n"
           "    <Visibility>Invisible</Visibility>\n"
           "    <Address>" +
           Hex(address) +
           "</Address>\n"
           "    <Length>" +
           std::to_string(length) +
           "</Length>\n"
           "    <AccessMode>RO</AccessMode>\n"
           "    <pPort>Device</pPort>\n"
           "    <Cachable>NoCache</Cachable>\n"
           "    <Sign>Unsigned</Sign>\n"
           "    <Endianess>BigEndian</Endianess>\n"
           "  </IntReg>\n";
}

}  // namespace

// A block depends only on the pattern and its number, so going back to 1 replays the same
// sequence.
void EventBlockSource::Restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    next_ = 1;
}

FramePayload EventBlockSource::Next(gvsp::ImageInfo* info) {
    uint64_t k;
    {
        // Only the counter needs the lock; the block is built outside it, so Restart does not wait
        // for that work. A call that took its number before a Restart still returns the old block.
        std::lock_guard<std::mutex> lock(mutex_);
        k = next_++;
    }
    // Only the encoded bytes are streamed; the lists of events and triggers are dropped here.
    auto bytes = std::make_shared<std::vector<uint8_t>>(MakePatternBlock(pattern_, k).bytes);
    info->payload_type = gvsp::kPayloadImage;
    info->pixel_format = uint32_t(kMono8);
    // Blocks differ in length, so the height carries the size: 5000 bytes become a 1 x 5000 image.
    info->width = 1;
    info->height = uint32_t(bytes->size());
    info->offset_x = 0;
    info->offset_y = 0;
    return bytes;
}

bool EventSensorRegisters::Read(const DeviceModel& model, uint32_t address, uint32_t* value) const {
    const double rate = model.Float(FeatureId::AcquisitionFrameRate);
    // Worked out at each read, so it follows the current rate: 100 blocks per second of 1,000,000
    // bytes give 100,000,000. A negative rate counts as 0, as converting it to an unsigned type
    // would be undefined.
    const uint64_t throughput = uint64_t(std::max(0.0, rate) * double(config_.max_block_size));
    switch (address) {
        case kEventFormatAddress:
            *value = 0;  // EVT3_0
            return true;
        // The 64-bit value is read as two words, the high half at the lower address as big-endian
        // order asks.
        case kDeviceMaxThroughputAddress:
            *value = uint32_t(throughput >> 32);
            return true;
        case kDeviceMaxThroughputAddress + 4:
            *value = uint32_t(throughput);
            return true;
        default:
            // Also reached for the unused word at offset 4, although Contains accepts its address.
            return false;
    }
}

bool EventSensorRegisters::Overrides(FeatureId id, uint32_t* value) const {
    // *value is left alone for other features. PayloadSize is capped because the result is a
    // 32-bit word.
    if (id != FeatureId::PayloadSize) return false;
    *value = uint32_t(std::min<uint64_t>(config_.max_block_size, UINT32_MAX));
    return true;
}

EventSensorNodes EventSensorDescriptionNodes() {
    EventSensorNodes n;
    // Only the visible features get a category; the register nodes are reached through pValue, so
    // the names there must match those given to ReadOnlyIntReg.
    n.members = {{"ImageFormatControl", "EventFormat"},
                 {"DeviceControl", "DeviceMaxThroughput"},
                 {"DeviceControl", "DeviceFirmwareVersion"}};
    // DeviceFirmwareVersion needs no register of its own: it reads the 32-byte device version
    // string of the bootstrap block.
    n.xml =
        "  <Enumeration Name=\"EventFormat\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Format of the event data the camera sends</ToolTip>\n"
        "    <Visibility>Beginner</Visibility>\n"
        "    <EnumEntry Name=\"EVT3_0\" NameSpace=\"Standard\">\n"
        "      <Value>0</Value>\n"
        "      <Symbolic>EVT3_0</Symbolic>\n"
        "    </EnumEntry>\n"
        "    <pValue>EventFormatReg</pValue>\n"
        "  </Enumeration>\n" +
        ReadOnlyIntReg("EventFormatReg", kEventFormatAddress, 4) +
        "  <Integer Name=\"DeviceMaxThroughput\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Bytes per second the camera sends at most: blocks per second times the largest "
        "block</ToolTip>\n"
        "    <Visibility>Expert</Visibility>\n"
        "    <pValue>DeviceMaxThroughputReg</pValue>\n"
        "    <Min>0</Min>\n"
        "    <Max>9223372036854775807</Max>\n"
        "    <Inc>1</Inc>\n"
        "    <Unit>Bps</Unit>\n"
        "  </Integer>\n" +
        ReadOnlyIntReg("DeviceMaxThroughputReg", kDeviceMaxThroughputAddress, 8) +
        "  <StringReg Name=\"DeviceFirmwareVersion\" NameSpace=\"Standard\">\n"
        "    <ToolTip>Version of the camera's firmware</ToolTip>\n"
        "    <Address>" +
        Hex(bootstrap::kDeviceVersion) +
        "</Address>\n"
        "    <Length>32</Length>\n"
        "    <AccessMode>RO</AccessMode>\n"
        "    <pPort>Device</pPort>\n"
        "    <Cachable>NoCache</Cachable>\n"
        "  </StringReg>\n";
    return n;
}

void ApplyEventSensorDefaults(const EventSensorConfig& config, RegisterMap& registers, DeviceModel& model) {
    // Written even when the mode is off, so that both registers then read 0.
    const uint64_t size = config.on ? config.max_block_size : 0;
    registers.SetRaw(bootstrap::kScMaxBlockSizeHigh0, uint32_t(size >> 32));
    registers.SetRaw(bootstrap::kScMaxBlockSizeLow0, uint32_t(size));
    if (!config.on) return;
    // Clears this one bit and keeps the other capabilities; when resends are allowed the register
    // stays as it was.
    if (!config.packet_resend_capability)
        registers.SetRaw(bootstrap::kGvcpCapability,
                         registers.Raw(bootstrap::kGvcpCapability) & ~kCapabilityPacketResend);
    WriteEffects ignored;
    model.WriteFloat(FeatureId::AcquisitionFrameRate, kDefaultBlockRate, &ignored);
}

std::string CheckEventSensorConfig(const EventSensorConfig& c) {
    const EventPatternConfig& p = c.pattern;
    // MakePatternBlock would silently clamp a size above 2048, the reach of 11-bit coordinates;
    // here it is refused with a message.
    if (p.width < 64 || p.height < 64 || p.width > 2048 || p.height > 2048)
        return "event-sensor pattern: the sensor must be 64 to 2048 pixels each way";
    if (p.events_per_block == 0 || p.block_duration_us == 0)
        return "event-sensor pattern: a block needs events and a duration";
    // Compares the worst case, not a typical block: 1000 events without triggers need room for 2 *
    // (3 + 8000) = 16006 bytes.
    if (MaxPatternBlockBytes(p) > c.max_block_size)
        return "event-sensor pattern: a block can exceed the maximum block size of " +
               std::to_string(c.max_block_size) + " bytes";
    return {};
}

}  // namespace tavric::camemu
