#pragma once
// The camera's own features: one table entry per feature register, from which the
// device model takes its defaults and ranges and the GenICam description is
// generated. Addresses are derived from the position in the table.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavric::camemu {

enum class FeatureId : int {
    Width,
    Height,
    OffsetX,
    OffsetY,
    WidthMax,
    HeightMax,
    OffsetXMax,
    OffsetYMax,
    SensorWidth,
    SensorHeight,
    PixelFormat,
    PayloadSize,
    PhysicalPixelSize,
    BinningHorizontal,
    BinningVertical,
    BinningHorizontalMode,
    BinningVerticalMode,
    AcquisitionMode,
    AcquisitionFrameCount,
    AcquisitionStart,
    AcquisitionStop,
    AcquisitionFrameRate,
    AcquisitionFrameRateMax,
    AcquisitionFrameRateEnable,
    AcquisitionStartMode,
    PTPSyncFrameRate,
    PtpEnable,
    PtpStatus,
    ExposureTime,
    ExposureAuto,
    Gain,
    GainAuto,
    TriggerSelector,
    TriggerMode,
    TriggerSource,
    TriggerActivation,
    TriggerSoftware,
    LineSelector,
    LineMode,
    LineSource,
    VoltageExternalEnable,
    DeviceReset,
    DeviceLinkThroughputReserve,
    TLParamsLocked,
    GevSCFTD,
    ChunkModeActive,
    ChunkSelector,
    ChunkEnable,
    EventSelector,
    EventNotification,
    ActionSelector,
    ActionGroupKey,
    ActionGroupMask,
    TCPEnable,
    TransportStreamProtocol,
    PacketResendWindowFrameCount,
    Count,
    None = -1,
};

enum class FeatureKind { Integer, Float, Enumeration, Boolean, Command };
enum class FeatureAccess { RO, RW, WO };

struct EnumEntry {
    const char* name;
    int64_t value;
};

struct FeatureSpec {
    FeatureId id;
    const char* name;
    FeatureKind kind;
    FeatureAccess access;
    const char* category;
    const char* tooltip;
    int64_t int_default = 0;
    int64_t int_min = 0;
    int64_t int_max = 0;
    int64_t int_inc = 1;
    double float_default = 0;
    double float_min = 0;
    double float_max = 0;
    FeatureId max_from = FeatureId::None;  // maximum read from this feature's register
    FeatureId selected_by = FeatureId::None;
    std::vector<EnumEntry> entries{};
    const char* unit = nullptr;
    bool invisible = false;
};

constexpr uint32_t kFeatureBase = 0x00010000;
constexpr uint32_t kFeatureSlot = 8;  // every feature register has an 8-byte slot

// Pixel format codes (PFNC).
constexpr int64_t kMono8 = 0x01080001;
constexpr int64_t kMono12 = 0x01100005;
constexpr int64_t kMono16 = 0x01100007;

// Chunk ids of the chunk layout: the image chunk and the CRC chunk.
constexpr uint32_t kChunkIdImage = 0x00000001;
constexpr uint32_t kChunkIdCrc = 0x0000A001;
// Event id of the exposure-end event sent on the message channel.
constexpr uint16_t kEventIdExposureEnd = 0x9001;

const std::vector<FeatureSpec>& FeatureTable();
const FeatureSpec& Spec(FeatureId id);
const FeatureSpec* FindFeature(const char* name);
inline uint32_t FeatureAddress(FeatureId id) { return kFeatureBase + kFeatureSlot * uint32_t(id); }
// Feature of a register address inside the feature block, or None.
FeatureId FeatureAt(uint32_t address);
const char* EntryName(const FeatureSpec& spec, int64_t value);
bool EntryValue(const FeatureSpec& spec, const char* name, int64_t* value);

}  // namespace tavric::camemu
