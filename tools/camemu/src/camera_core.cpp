#include "camera_core.h"

#include <cstdio>

#include "bootstrap_registers.h"
#include "event_sensor_mode.h"
#include "genicam_xml.h"
#include "rdma_registers.h"
#include "udp_socket.h"

namespace tavric::camemu {
namespace {
// Bit n of a register as the standard numbers it (bit 0 is the most significant).
constexpr uint32_t Bit(int n) { return 1u << (31 - n); }

std::string ToHex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CameraCore::CameraCore(const EmulatorConfig& cfg, std::vector<uint8_t> xml, std::vector<uint8_t> zip)
    : config(cfg),
      model(cfg.sensor_width, cfg.sensor_height, cfg.pixel_size_um),
      registers(&model, std::move(xml), std::move(zip), [this] { return Ticks(); }),
      epoch_ns_(SteadyNs()) {}

uint64_t CameraCore::Ticks() const { return uint64_t(SteadyNs() - epoch_ns_.load()); }

void CameraCore::ResetClock() { epoch_ns_ = SteadyNs(); }

void CameraCore::InitRegisters() {
    using namespace bootstrap;
    RegisterMap& r = registers;
    uint32_t ip = 0, mask = 0, gateway = 0;
    ParseIp(config.address, &ip);
    ParseIp(config.netmask, &mask);
    ParseIp(config.gateway, &gateway);
    const auto& m = config.mac;
    r.SetRaw(kVersion, 0x00020001);     // GigE Vision 2.1
    r.SetRaw(kDeviceMode, 0x80000001);  // big-endian transmitter, UTF-8
    r.SetRaw(kMacHigh, uint32_t(m[0]) << 8 | m[1]);
    r.SetRaw(kMacLow, uint32_t(m[2]) << 24 | uint32_t(m[3]) << 16 | uint32_t(m[4]) << 8 | m[5]);
    r.SetRaw(kIpConfigOptions, 0x80000007);  // PAUSE reception, LLA, DHCP, persistent IP
    r.SetRaw(kIpConfigCurrent, 0x00000005);  // LLA and persistent IP on
    r.SetRaw(kCurrentIp, ip);
    r.SetRaw(kCurrentMask, mask);
    r.SetRaw(kCurrentGateway, gateway);
    r.SetString(kManufacturerName, 32, config.vendor);
    r.SetString(kModelName, 32, config.model);
    r.SetString(kDeviceVersion, 32, config.device_version);
    r.SetString(kManufacturerInfo, 48, "Camera emulator for tests");
    r.SetString(kSerialNumber, 16, config.serial);
    r.SetString(kUserName, 16, config.user_name);
    const std::string plain =
        std::string("Local:") + kXmlFileName + ";" + ToHex(kXmlAddress) + ";" + ToHex(uint32_t(registers.XmlSize()));
    const std::string zipped =
        std::string("Local:") + kZipFileName + ";" + ToHex(kZipAddress) + ";" + ToHex(uint32_t(registers.ZipSize()));
    r.SetString(kFirstUrl, kUrlSize, config.zipped_xml ? zipped : plain);
    r.SetString(kSecondUrl, kUrlSize, config.zipped_xml ? plain : zipped);
    r.SetRaw(kNumberOfInterfaces, 1);
    r.SetRaw(kPersistentIp, ip);
    r.SetRaw(kPersistentMask, mask);
    r.SetRaw(kPersistentGateway, gateway);
    r.SetRaw(kLinkSpeed, 1000);
    r.SetRaw(kNumberOfMessageChannels, 1);
    r.SetRaw(kNumberOfStreamChannels, 1);
    r.SetRaw(kNumberOfActionSignals, 1);
    r.SetRaw(kActionDeviceKey, 0);
    r.SetRaw(kNumberOfActiveLinks, 1);
    r.SetRaw(kGvspCapability, kGvspCapabilityScsp | kGvspCapabilityLegacyBlockId |
                                  (config.rdma == RdmaMode::kGenDc ? kGvspCapabilityGvrsp : 0));
    r.SetRaw(kMessageChannelCapability, kMessageCapabilityMcsp);
    // User name, serial number, heartbeat disable, link speed, CCP application
    // registers, manifest table, discovery ACK delay, extended status codes (1.1
    // and 2.0), scheduled action, ACTION, PENDING_ACK, EVENTDATA, EVENT,
    // PACKETRESEND, WRITEMEM, concatenation.
    r.SetRaw(kGvcpCapability, Bit(0) | Bit(1) | Bit(2) | Bit(3) | Bit(4) | Bit(5) | Bit(7) | Bit(9) | Bit(11) |
                                  Bit(13) | Bit(14) | Bit(25) | Bit(26) | Bit(27) | Bit(28) | Bit(29) | Bit(30) |
                                  Bit(31));
    r.SetRaw(kHeartbeatTimeout, config.heartbeat_timeout_ms);
    r.SetRaw(kTickFrequencyHigh, uint32_t(kTickFrequencyHz >> 32));
    r.SetRaw(kTickFrequencyLow, uint32_t(kTickFrequencyHz));
    r.SetRaw(kDiscoveryAckDelay, 0);
    r.SetRaw(kGvcpConfiguration, 0);
    r.SetRaw(kPendingTimeout, 1000);
    r.SetRaw(kGvspConfiguration, 0);
    r.SetRaw(kPhysicalLinkCapability, 0x00000001);  // single link
    r.SetRaw(kPhysicalLinkConfiguration, 0);
    r.SetRaw(kIeee1588Status, 0);
    r.SetRaw(kScheduledActionQueueSize, 8);
    r.SetRaw(kCcp, 0);
    r.SetRaw(kPrimaryAppPort, 0);
    r.SetRaw(kPrimaryAppIp, 0);
    r.SetRaw(kMcp, 0);
    r.SetRaw(kMcda, 0);
    r.SetRaw(kMctt, 300);
    r.SetRaw(kMcrc, 2);
    r.SetRaw(kScp0, 0);
    r.SetRaw(kScps0, 1500);
    r.SetRaw(kScpd0, 0);
    r.SetRaw(kScda0, 0);
    r.SetRaw(kScc0, kSccExtendedChunk | (config.rdma == RdmaMode::kGenDc ? kScc0GenDc : 0));  // chunk data: 0x4001
    r.SetRaw(kSccfg0, 0);
    // Manifest: two entries (plain and zipped description), each with the file
    // version 1.0.0, schema 1.1 and the address of the URL register naming it.
    // Entry word 0: file major in bits 31-26, minor 25-20, subminor 19-14,
    // schema major 13-8, schema minor 7-2.
    constexpr uint32_t kEntryVersions = 1u << 26 | 0u << 20 | 0u << 14 | 1u << 8 | 1u << 2;
    r.SetRaw(kManifestHeader, 2u << 26);
    r.SetRaw(kManifestHeader + 4, 0);
    r.SetRaw(kManifestEntry0, kEntryVersions);
    r.SetRaw(kManifestEntry0 + 4, kFirstUrl);
    r.SetRaw(kManifestEntry1, kEntryVersions);
    r.SetRaw(kManifestEntry1 + 4, kSecondUrl);
    ApplyEventSensorDefaults(config.event_sensor, r, model);
}

}  // namespace tavric::camemu
