#pragma once
// The GigE Vision 2.x bootstrap register block of the emulated camera: addresses,
// sizes and access, kept as one table.

#include <cstdint>

namespace tavric::camemu::bootstrap {

enum class Access { RO, RW, WO };

struct Register {
    uint32_t address;
    uint32_t size;  // bytes; strings and tables are larger than 4
    Access access;
    const char* name;
};

// Addresses used by the emulator's own logic.
enum Address : uint32_t {
    kVersion = 0x0000,
    kDeviceMode = 0x0004,
    kMacHigh = 0x0008,
    kMacLow = 0x000C,
    kIpConfigOptions = 0x0010,
    kIpConfigCurrent = 0x0014,
    kCurrentIp = 0x0024,
    kCurrentMask = 0x0034,
    kCurrentGateway = 0x0044,
    kManufacturerName = 0x0048,
    kModelName = 0x0068,
    kDeviceVersion = 0x0088,
    kManufacturerInfo = 0x00A8,
    kSerialNumber = 0x00D8,
    kUserName = 0x00E8,
    kFirstUrl = 0x0200,
    kSecondUrl = 0x0400,
    kNumberOfInterfaces = 0x0600,
    kPersistentIp = 0x064C,
    kPersistentMask = 0x065C,
    kPersistentGateway = 0x066C,
    kLinkSpeed = 0x0670,
    kNumberOfMessageChannels = 0x0900,
    kNumberOfStreamChannels = 0x0904,
    kNumberOfActionSignals = 0x0908,
    kActionDeviceKey = 0x090C,
    kNumberOfActiveLinks = 0x0910,
    kGvspCapability = 0x092C,
    kMessageChannelCapability = 0x0930,
    kGvcpCapability = 0x0934,
    kHeartbeatTimeout = 0x0938,
    kTickFrequencyHigh = 0x093C,
    kTickFrequencyLow = 0x0940,
    kTimestampControl = 0x0944,
    kTimestampValueHigh = 0x0948,
    kTimestampValueLow = 0x094C,
    kDiscoveryAckDelay = 0x0950,
    kGvcpConfiguration = 0x0954,
    kPendingTimeout = 0x0958,
    kControlSwitchoverKey = 0x095C,
    kGvspConfiguration = 0x0960,
    kPhysicalLinkCapability = 0x0964,
    kPhysicalLinkConfiguration = 0x0968,
    kIeee1588Status = 0x096C,
    kScheduledActionQueueSize = 0x0970,
    kCcp = 0x0A00,
    kPrimaryAppPort = 0x0A04,
    kPrimaryAppIp = 0x0A14,
    kMcp = 0x0B00,
    kMcda = 0x0B10,
    kMctt = 0x0B14,
    kMcrc = 0x0B18,
    kMcsp = 0x0B1C,
    kScp0 = 0x0D00,
    kScps0 = 0x0D04,
    kScpd0 = 0x0D08,
    kScda0 = 0x0D18,
    kScsp0 = 0x0D1C,
    kScc0 = 0x0D20,
    kSccfg0 = 0x0D24,
    kScMaxBlockSizeHigh0 = 0x0D34,  // event-sensor cameras; 0 otherwise
    kScMaxBlockSizeLow0 = 0x0D38,
    kManifestHeader = 0x9000,
    kManifestEntry0 = 0x9008,
    kManifestEntry1 = 0x9010,
};

constexpr uint32_t kBlockSize = 0xA000;  // bootstrap addresses below this
constexpr uint32_t kUrlSize = 512;
constexpr uint32_t kStringSize32 = 32;

// Register fields as masks. The standard numbers register bits from the most
// significant one (its bit n is the mask 1 << (31 - n)); the masks below are the
// register values themselves, so they are compared as written.
constexpr uint32_t kCcpExclusive = 0x00000001;
constexpr uint32_t kCcpControl = 0x00000002;
constexpr uint32_t kCcpSwitchoverEnable = 0x00000004;

constexpr uint32_t kScpsFireTestPacket = 0x80000000;
constexpr uint32_t kScpsDoNotFragment = 0x40000000;
constexpr uint32_t kScpsPixelBigEndian = 0x20000000;
constexpr uint32_t kScpsSizeMask = 0x0000FFFF;

constexpr uint32_t kGvcpConfigHeartbeatDisable = 0x00000001;
constexpr uint32_t kGvcpConfigPendingAckEnable = 0x00000002;
constexpr uint32_t kGvcpConfigExtendedStatus = 0x00000004;  // status codes of GigE Vision 1.1
constexpr uint32_t kGvcpConfigUnconditionalAction = 0x00000008;
constexpr uint32_t kGvcpConfigExtendedStatus2 = 0x00040000;  // status codes of GigE Vision 2.0
// The configuration bits this camera implements; the others read back as 0.
constexpr uint32_t kGvcpConfigWritable = kGvcpConfigHeartbeatDisable | kGvcpConfigPendingAckEnable |
                                         kGvcpConfigExtendedStatus | kGvcpConfigUnconditionalAction |
                                         kGvcpConfigExtendedStatus2;

constexpr uint32_t kGvspCapabilityScsp = 0x80000000;           // SCSPx registers present
constexpr uint32_t kGvspCapabilityLegacyBlockId = 0x40000000;  // 16-bit block ids supported
constexpr uint32_t kMessageCapabilityMcsp = 0x80000000;        // MCSP register present
constexpr uint32_t kSccExtendedChunk = 0x00000001;             // extended chunk data supported

constexpr uint32_t kGvspConfigExtendedIds = 0x40000000;

constexpr uint32_t kTimestampReset = 0x00000001;
constexpr uint32_t kTimestampLatch = 0x00000002;

// The whole table, ordered by address.
const Register* Table(int* count);
// The register that holds address (inside a multi-byte register too), or null.
const Register* Find(uint32_t address);

}  // namespace tavric::camemu::bootstrap
