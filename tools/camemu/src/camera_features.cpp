/*
 * Defines the camera's features as one table and translates between the ways of naming them: id,
 * text name, register address, and the names and values of enumeration entries. The table is built
 * and checked on first use, then shared read-only by the lookups. Everything rests on one rule,
 * that a feature's id equals its row index: Spec indexes the table with the id, and FeatureAt
 * turns an address into an id by arithmetic alone. Adding or moving a feature therefore means
 * changing the FeatureId enumeration and the table together, and it also shifts the addresses of
 * the features after it.
 */
#include "camera_features.h"

#include <cstring>
#include <stdexcept>

namespace tavric::camemu {
namespace {

using K = FeatureKind;
using A = FeatureAccess;
using F = FeatureId;

// Builds the rows, then verifies them before anyone can use them. A mismatch with FeatureId throws
// std::logic_error, which reaches whichever caller touched the table first, so a wrong edit shows
// up on the first lookup instead of as a feature answering under another one's id.
std::vector<FeatureSpec> BuildTable() {
    // Shared by ExposureAuto and GainAuto, so a changed name or value here affects both features.
    const std::vector<EnumEntry> kAuto = {{"Off", 0}, {"Once", 1}, {"Continuous", 2}};
    // Shared by the horizontal and vertical binning modes, which keeps their numbering the same.
    const std::vector<EnumEntry> kBinMode = {{"Sum", 0}, {"Average", 1}};
    // For features that are enumerations with the entries Off and On, namely TriggerMode and
    // EventNotification. Features of kind Boolean, such as PtpEnable, carry no entry list.
    const std::vector<EnumEntry> kOffOn = {{"Off", 0}, {"On", 1}};
    // Rows follow the order of FeatureId. Enumerations and booleans keep their default in
    // int_default too, so the 2 of PtpStatus means Disabled. A default, where given for an
    // enumeration, has to be one of its entry values. max_from names the feature that holds a
    // changing upper limit, as WidthMax does for Width. The fixed limits fit together: the largest
    // OffsetX, 1216, is 1280 minus the smallest Width of 64, and the largest OffsetY, 960, is 1024
    // minus 64. Entry values may have gaps, and the same name can have different values in two
    // features.
    std::vector<FeatureSpec> t = {
        {.id = F::Width, .name = "Width", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Width of the image in pixels",
         .int_default = 1280, .int_min = 64, .int_max = 1280, .int_inc = 16, .max_from = F::WidthMax},
        {.id = F::Height, .name = "Height", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Height of the image in pixels",
         .int_default = 1024, .int_min = 64, .int_max = 1024, .int_inc = 2, .max_from = F::HeightMax},
        {.id = F::OffsetX, .name = "OffsetX", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Horizontal offset of the region of interest",
         .int_default = 0, .int_min = 0, .int_max = 1216, .int_inc = 16, .max_from = F::OffsetXMax},
        {.id = F::OffsetY, .name = "OffsetY", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Vertical offset of the region of interest",
         .int_default = 0, .int_min = 0, .int_max = 960, .int_inc = 2, .max_from = F::OffsetYMax},
        {.id = F::WidthMax, .name = "WidthMax", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Largest width at the current offset and binning",
         .int_max = 1 << 20, .invisible = true},
        {.id = F::HeightMax, .name = "HeightMax", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Largest height at the current offset and binning",
         .int_max = 1 << 20, .invisible = true},
        {.id = F::OffsetXMax, .name = "OffsetXMax", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Largest horizontal offset",
         .int_max = 1 << 20, .invisible = true},
        {.id = F::OffsetYMax, .name = "OffsetYMax", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Largest vertical offset",
         .int_max = 1 << 20, .invisible = true},
        {.id = F::SensorWidth, .name = "SensorWidth", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Width of the sensor in pixels",
         .int_default = 1280, .int_min = 1, .int_max = 1 << 16},
        {.id = F::SensorHeight, .name = "SensorHeight", .kind = K::Integer, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Height of the sensor in pixels",
         .int_default = 1024, .int_min = 1, .int_max = 1 << 16},
        {.id = F::PixelFormat, .name = "PixelFormat", .kind = K::Enumeration, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Format of the pixels",
         .int_default = kMono8, .entries = {{"Mono8", kMono8}, {"Mono12", kMono12}, {"Mono16", kMono16}}},
        {.id = F::PayloadSize, .name = "PayloadSize", .kind = K::Integer, .access = A::RO,
         .category = "TransportLayerControl", .tooltip = "Bytes of one frame's payload",
         .int_max = int64_t(1) << 31, .unit = "B"},
        {.id = F::PhysicalPixelSize, .name = "PhysicalPixelSize", .kind = K::Float, .access = A::RO,
         .category = "ImageFormatControl", .tooltip = "Pitch of the sensor's pixels",
         .float_default = 5.5, .float_min = 0, .float_max = 1000, .unit = "um"},
        {.id = F::BinningHorizontal, .name = "BinningHorizontal", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Sensor pixels combined horizontally",
         .int_default = 1, .int_min = 1, .int_max = 4, .int_inc = 1},
        {.id = F::BinningVertical, .name = "BinningVertical", .kind = K::Integer, .access = A::RW,
         .category = "ImageFormatControl", .tooltip = "Sensor pixels combined vertically",
         .int_default = 1, .int_min = 1, .int_max = 4, .int_inc = 1},
        {.id = F::BinningHorizontalMode, .name = "BinningHorizontalMode", .kind = K::Enumeration,
         .access = A::RW, .category = "ImageFormatControl", .tooltip = "How horizontal binning combines pixels",
         .entries = kBinMode},
        {.id = F::BinningVerticalMode, .name = "BinningVerticalMode", .kind = K::Enumeration,
         .access = A::RW, .category = "ImageFormatControl", .tooltip = "How vertical binning combines pixels",
         .entries = kBinMode},
        {.id = F::AcquisitionMode, .name = "AcquisitionMode", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Continuous, single frame or a number of frames",
         .entries = {{"Continuous", 0}, {"SingleFrame", 1}, {"MultiFrame", 2}}},
        {.id = F::AcquisitionFrameCount, .name = "AcquisitionFrameCount", .kind = K::Integer,
         .access = A::RW, .category = "AcquisitionControl", .tooltip = "Frames of a MultiFrame acquisition",
         .int_default = 1, .int_min = 1, .int_max = 65535, .int_inc = 1},
        {.id = F::AcquisitionStart, .name = "AcquisitionStart", .kind = K::Command, .access = A::WO,
         .category = "AcquisitionControl", .tooltip = "Starts the acquisition"},
        {.id = F::AcquisitionStop, .name = "AcquisitionStop", .kind = K::Command, .access = A::WO,
         .category = "AcquisitionControl", .tooltip = "Stops the acquisition"},
        {.id = F::AcquisitionFrameRate, .name = "AcquisitionFrameRate", .kind = K::Float, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Frame rate of free-running acquisition",
         .float_default = 10, .float_min = 0.1, .float_max = 200, .max_from = F::AcquisitionFrameRateMax,
         .unit = "Hz"},
        {.id = F::AcquisitionFrameRateMax, .name = "AcquisitionFrameRateMax", .kind = K::Float,
         .access = A::RO, .category = "AcquisitionControl", .tooltip = "Highest frame rate at the current exposure",
         .float_min = 0, .float_max = 1e6, .unit = "Hz", .invisible = true},
        {.id = F::AcquisitionFrameRateEnable, .name = "AcquisitionFrameRateEnable", .kind = K::Boolean,
         .access = A::RW, .category = "AcquisitionControl", .tooltip = "Frame rate limited by AcquisitionFrameRate",
         .int_default = 1},
        {.id = F::AcquisitionStartMode, .name = "AcquisitionStartMode", .kind = K::Enumeration,
         .access = A::RW, .category = "AcquisitionControl", .tooltip = "How an acquisition starts",
         .entries = {{"Normal", 0}, {"LowLatency", 1}, {"PTPSync", 2}}},
        {.id = F::PTPSyncFrameRate, .name = "PTPSyncFrameRate", .kind = K::Float, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Frame rate in PTP-synchronised acquisition",
         .float_default = 10, .float_min = 0.1, .float_max = 200, .max_from = F::AcquisitionFrameRateMax,
         .unit = "Hz"},
        {.id = F::PtpEnable, .name = "PtpEnable", .kind = K::Boolean, .access = A::RW,
         .category = "TransportLayerControl", .tooltip = "IEEE 1588 precision time protocol"},
        {.id = F::PtpStatus, .name = "PtpStatus", .kind = K::Enumeration, .access = A::RO,
         .category = "TransportLayerControl", .tooltip = "State of the PTP clock",
         .int_default = 2, .entries = {{"Initializing", 0}, {"Faulty", 1}, {"Disabled", 2}, {"Listening", 3},
                     {"PreMaster", 4}, {"Master", 5}, {"Passive", 6}, {"Uncalibrated", 7}, {"Slave", 8}}},
        {.id = F::ExposureTime, .name = "ExposureTime", .kind = K::Float, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Exposure time",
         .float_default = 10000, .float_min = 10, .float_max = 1000000, .unit = "us"},
        {.id = F::ExposureAuto, .name = "ExposureAuto", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Automatic exposure", .entries = kAuto},
        {.id = F::Gain, .name = "Gain", .kind = K::Float, .access = A::RW,
         .category = "AnalogControl", .tooltip = "Gain", .float_default = 0, .float_min = 0,
         .float_max = 24, .unit = "dB"},
        {.id = F::GainAuto, .name = "GainAuto", .kind = K::Enumeration, .access = A::RW,
         .category = "AnalogControl", .tooltip = "Automatic gain", .entries = kAuto},
        {.id = F::TriggerSelector, .name = "TriggerSelector", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Trigger that the trigger features configure",
         .entries = {{"FrameStart", 0}}},
        {.id = F::TriggerMode, .name = "TriggerMode", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Frames start on a trigger",
         .selected_by = F::TriggerSelector, .entries = kOffOn},
        {.id = F::TriggerSource, .name = "TriggerSource", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Source of the trigger",
         .selected_by = F::TriggerSelector,
         .entries = {{"Software", 0}, {"Line0", 1}, {"Line2", 3}, {"Line3", 4}, {"Action0", 10}}},
        {.id = F::TriggerActivation, .name = "TriggerActivation", .kind = K::Enumeration, .access = A::RW,
         .category = "AcquisitionControl", .tooltip = "Edge or level that triggers",
         .selected_by = F::TriggerSelector,
         .entries = {{"RisingEdge", 0}, {"FallingEdge", 1}, {"AnyEdge", 2}, {"LevelHigh", 3}, {"LevelLow", 4}}},
        {.id = F::TriggerSoftware, .name = "TriggerSoftware", .kind = K::Command, .access = A::WO,
         .category = "AcquisitionControl", .tooltip = "Generates a software trigger",
         .selected_by = F::TriggerSelector},
        {.id = F::LineSelector, .name = "LineSelector", .kind = K::Enumeration, .access = A::RW,
         .category = "DigitalIOControl", .tooltip = "Line that the line features configure",
         .entries = {{"Line0", 0}, {"Line1", 1}, {"Line2", 2}, {"Line3", 3}, {"Line4", 4}}},
        {.id = F::LineMode, .name = "LineMode", .kind = K::Enumeration, .access = A::RW,
         .category = "DigitalIOControl", .tooltip = "Input or output", .selected_by = F::LineSelector,
         .entries = {{"Input", 0}, {"Output", 1}}},
        {.id = F::LineSource, .name = "LineSource", .kind = K::Enumeration, .access = A::RW,
         .category = "DigitalIOControl", .tooltip = "Signal driving an output line",
         .selected_by = F::LineSelector,
         .entries = {{"Off", 0}, {"ExposureActive", 4}, {"UserOutput0", 5}, {"UserOutput1", 6},
                     {"UserOutput2", 7}, {"UserOutput3", 8}, {"SerialTransmit", 9}, {"Timer0Active", 13},
                     {"Counter0Active", 14}, {"Timer1Active", 15}, {"Counter1Active", 16},
                     {"Timer2Active", 17}}},
        {.id = F::VoltageExternalEnable, .name = "VoltageExternalEnable", .kind = K::Boolean,
         .access = A::RW, .category = "DigitalIOControl", .tooltip = "Voltage output of the selected line",
         .selected_by = F::LineSelector},
        {.id = F::DeviceReset, .name = "DeviceReset", .kind = K::Command, .access = A::WO,
         .category = "DeviceControl", .tooltip = "Returns the camera to its power-up state"},
        {.id = F::DeviceLinkThroughputReserve, .name = "DeviceLinkThroughputReserve", .kind = K::Integer,
         .access = A::RW, .category = "DeviceControl", .tooltip = "Share of the link kept free for resends",
         .int_default = 10, .int_min = 0, .int_max = 100, .int_inc = 1, .unit = "%"},
        {.id = F::TLParamsLocked, .name = "TLParamsLocked", .kind = K::Integer, .access = A::RW,
         .category = "TransportLayerControl", .tooltip = "Set by the host while it streams",
         .int_min = 0, .int_max = 1, .int_inc = 1, .invisible = true},
        {.id = F::GevSCFTD, .name = "GevSCFTD", .kind = K::Integer, .access = A::RW,
         .category = "TransportLayerControl", .tooltip = "Delay before each frame is sent, in timestamp ticks",
         .int_min = 0, .int_max = 0x7FFFFFFF, .int_inc = 1},
        {.id = F::ChunkModeActive, .name = "ChunkModeActive", .kind = K::Boolean, .access = A::RW,
         .category = "ChunkDataControl", .tooltip = "Frames carry chunk data"},
        {.id = F::ChunkSelector, .name = "ChunkSelector", .kind = K::Enumeration, .access = A::RW,
         .category = "ChunkDataControl", .tooltip = "Chunk that ChunkEnable configures",
         .entries = {{"Image", 0}, {"CRC", 1}}},
        {.id = F::ChunkEnable, .name = "ChunkEnable", .kind = K::Boolean, .access = A::RW,
         .category = "ChunkDataControl", .tooltip = "The selected chunk is sent",
         .selected_by = F::ChunkSelector},
        {.id = F::EventSelector, .name = "EventSelector", .kind = K::Enumeration, .access = A::RW,
         .category = "EventControl", .tooltip = "Event that EventNotification configures",
         .int_default = kEventIdExposureEnd, .entries = {{"ExposureEnd", kEventIdExposureEnd}}},
        {.id = F::EventNotification, .name = "EventNotification", .kind = K::Enumeration, .access = A::RW,
         .category = "EventControl", .tooltip = "The selected event is sent on the message channel",
         .selected_by = F::EventSelector, .entries = kOffOn},
        {.id = F::ActionSelector, .name = "ActionSelector", .kind = K::Integer, .access = A::RW,
         .category = "ActionControl", .tooltip = "Action signal that the action keys configure",
         .int_min = 0, .int_max = 0, .int_inc = 1},
        {.id = F::ActionGroupKey, .name = "ActionGroupKey", .kind = K::Integer, .access = A::RW,
         .category = "ActionControl", .tooltip = "Group key of the selected action",
         .int_min = 0, .int_max = 0xFFFFFFFF, .int_inc = 1, .selected_by = F::ActionSelector},
        {.id = F::ActionGroupMask, .name = "ActionGroupMask", .kind = K::Integer, .access = A::RW,
         .category = "ActionControl", .tooltip = "Group mask of the selected action",
         .int_min = 0, .int_max = 0xFFFFFFFF, .int_inc = 1, .selected_by = F::ActionSelector},
    };
    // Proves that each id equals its index, the rule that Spec and FeatureAt depend on. If the
    // Height row were left out, OffsetX would move to index 1 while its id stayed 2, and the loop
    // would throw there. A duplicated row fails as well, since one id cannot match two indexes.
    for (size_t i = 0; i < t.size(); ++i) {
        if (int(t[i].id) != int(i)) throw std::logic_error("feature table out of order");
    }
    // Catches what the loop cannot see: rows missing at the end leave all the remaining ids in
    // place, so only the total gives them away. Count has to stay the last enumerator after the
    // real features for this comparison to work.
    if (t.size() != size_t(FeatureId::Count)) throw std::logic_error("feature table incomplete");
    return t;
}

}  // namespace

// Gives access to the single shared table. It is never changed after it is built, so references
// and pointers to its rows, including those from Spec and FindFeature, stay valid while the
// program runs.
const std::vector<FeatureSpec>& FeatureTable() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for the first. If BuildTable throws, the static stays uninitialised and the next
    // call tries again.
    static const std::vector<FeatureSpec> table = BuildTable();
    return table;
}

// Takes constant time, because the id is the index. There is no range check: id must be a real
// feature below Count, so a result of FeatureAt has to be compared with None before it is passed
// here.
const FeatureSpec& Spec(FeatureId id) { return FeatureTable()[size_t(id)]; }

// Compares the names one by one, exactly and with case, so "width" does not find Width. name must
// be a terminated string, not null. An unknown name gives null, which callers have to test for.
const FeatureSpec* FindFeature(const char* name) {
    for (const auto& s : FeatureTable())
        if (std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

// Maps a register address to the feature whose slot contains it. Slots of kFeatureSlot bytes lie
// one after another from kFeatureBase in id order, so no table search is needed. An address inside
// a slot gives the same feature as the slot's start; the position within the slot is not reported.
FeatureId FeatureAt(uint32_t address) {
    // Tested before the subtraction below, which would otherwise wrap around to a large offset for
    // an address under the base.
    if (address < kFeatureBase) return FeatureId::None;
    // The division rounds down: kFeatureBase + 2 * kFeatureSlot gives index 2, OffsetX, while
    // kFeatureBase + kFeatureSlot - 1 still gives index 0, Width.
    uint32_t index = (address - kFeatureBase) / kFeatureSlot;
    // The first address after the last slot gives exactly Count, so the comparison has to include
    // equality. Without it the cast below would produce an id that has no row.
    if (index >= uint32_t(FeatureId::Count)) return FeatureId::None;
    return FeatureId(index);
}

// Looks the value up among the entries instead of using it as an index, since values can have
// gaps. For TriggerSource, 3 gives "Line2" but 2 gives null, as no entry has that value. A spec
// without entries also gives null. The returned text belongs to the spec and must not be freed.
const char* EntryName(const FeatureSpec& spec, int64_t value) {
    for (const auto& e : spec.entries)
        if (e.value == value) return e.name;
    return nullptr;
}

// The reverse of EntryName, with the result reported through value. The answer depends on the
// spec: "Line2" is 3 for TriggerSource but 2 for LineSelector, so a value found for one feature
// must not be written to another.
bool EntryValue(const FeatureSpec& spec, const char* name, int64_t* value) {
    for (const auto& e : spec.entries) {
        // An exact comparison with case, as in FindFeature; "off" does not match "Off".
        if (std::strcmp(e.name, name) == 0) {
            *value = e.value;
            return true;
        }
    }
    // On this path *value has not been written, so the caller keeps whatever it held before and
    // must go by the return value.
    return false;
}

}  // namespace tavric::camemu
