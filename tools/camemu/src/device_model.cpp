/*
 * Keeps the camera's feature values in arrays indexed by FeatureId and applies the rules that tie
 * one value to another. A write enters through WriteInt or WriteFloat, which check access, kind
 * and limits before storing, then refit what depends on the new value. Limits such as WidthMax are
 * worked out on reading, so they follow region and binning. Commands store nothing: they raise
 * flags in WriteEffects for the caller, and the acquisition state comes in through SetAcquiring.
 * Settings gathers the values into one snapshot.
 */
#include "device_model.h"

#include <algorithm>
#include <cmath>

#include "gvcp_protocol.h"
#include "pixel_layouts.h"

namespace tavric::camemu {
namespace {
using F = FeatureId;

// Rounds v down to the grid min, min + inc, min + 2 * inc and so on. With min 16 and inc 16, 1001
// gives 1001 - 985 % 16 = 992. A v under min returns min, even if the caller's limit was smaller.
int64_t SnapDown(int64_t v, int64_t min, int64_t inc) {
    if (inc <= 1 || v <= min) return std::max(v, min);
    return v - (v - min) % inc;
}
}  // namespace

DeviceModel::DeviceModel(uint32_t sensor_width, uint32_t sensor_height, double pixel_size_um)
    : sensor_width_(sensor_width), sensor_height_(sensor_height), pixel_size_um_(pixel_size_um) {
    Reset();
}

// Sets the flag as well as the value, because Reset() reloads the table default and needs the flag
// to put RDMA back.
void DeviceModel::OfferRdmaTransport() {
    rdma_transport_ = true;
    ints_[size_t(F::TransportStreamProtocol)] = kTransportRdma;
}

// Table defaults go in first, then the values that depend on this sensor replace them. FitRegion()
// comes after both, since it divides by the binning values loaded here.
void DeviceModel::Reset() {
    for (const auto& s : FeatureTable()) {
        ints_[size_t(s.id)] = s.int_default;
        floats_[size_t(s.id)] = s.float_default;
    }
    ints_[size_t(F::SensorWidth)] = sensor_width_;
    ints_[size_t(F::SensorHeight)] = sensor_height_;
    if (rdma_transport_) ints_[size_t(F::TransportStreamProtocol)] = kTransportRdma;
    ints_[size_t(F::Width)] = sensor_width_ - sensor_width_ % 16;
    ints_[size_t(F::Height)] = sensor_height_ - sensor_height_ % 2;
    floats_[size_t(F::PhysicalPixelSize)] = pixel_size_um_;
    line_mode_ = {0, 1, 0, 0, 1};  // Line1 and Line4 are outputs at power-up
    line_source_ = {};
    line_voltage_ = {};
    chunk_enable_ = {1, 0};
    acquiring_ = false;
    FitRegion();
}

// Finds where a value is stored. Features under a selector have one entry per line or chunk, so
// the same id reaches other storage once the selector changes. The index is not checked here:
// LineSelector must hold 0 to 4, ChunkSelector 0 or 1.
int64_t& DeviceModel::Slot(FeatureId id) {
    switch (id) {
        case F::LineMode:
            return line_mode_[size_t(ints_[size_t(F::LineSelector)])];
        case F::LineSource:
            return line_source_[size_t(ints_[size_t(F::LineSelector)])];
        case F::VoltageExternalEnable:
            return line_voltage_[size_t(ints_[size_t(F::LineSelector)])];
        case F::ChunkEnable:
            return chunk_enable_[size_t(ints_[size_t(F::ChunkSelector)])];
        default:
            return ints_[size_t(id)];
    }
}

// Size and offset limit each other: the room for one is the binned sensor less the other. A
// 2048-pixel width at binning 2 with OffsetX 100 leaves 924, which a minimum and step of 16 bring
// down to 912.
int64_t DeviceModel::Int(FeatureId id) const {
    const int64_t bw = sensor_width_ / std::max<int64_t>(1, ints_[size_t(F::BinningHorizontal)]);
    const int64_t bh = sensor_height_ / std::max<int64_t>(1, ints_[size_t(F::BinningVertical)]);
    switch (id) {
        case F::WidthMax:
            return SnapDown(bw - ints_[size_t(F::OffsetX)], Spec(F::Width).int_min, Spec(F::Width).int_inc);
        case F::HeightMax:
            return SnapDown(bh - ints_[size_t(F::OffsetY)], Spec(F::Height).int_min, Spec(F::Height).int_inc);
        case F::OffsetXMax:
            return SnapDown(bw - ints_[size_t(F::Width)], 0, Spec(F::OffsetX).int_inc);
        case F::OffsetYMax:
            return SnapDown(bh - ints_[size_t(F::Height)], 0, Spec(F::OffsetY).int_inc);
        case F::PayloadSize:
            return int64_t(PayloadSize());
        case F::AcquisitionStart:
        case F::AcquisitionStop:
        case F::TriggerSoftware:
        case F::DeviceReset:
            return 0;
        default:
            return const_cast<DeviceModel*>(this)->Slot(id);
    }
}

double DeviceModel::Float(FeatureId id) const {
    if (id == F::AcquisitionFrameRateMax) {
        double exposure = floats_[size_t(F::ExposureTime)];
        // 10000 us allows 1e6 / 10000 = 100 Hz; 1000 us would allow 1000 and is capped at 200.
        // Counting exposures under 1 us as 1 avoids a division by zero.
        return std::min(kMaxFrameRateHz, 1e6 / std::max(exposure, 1.0));
    }
    return floats_[size_t(id)];
}

int64_t DeviceModel::Min(FeatureId id) const { return Spec(id).int_min; }

int64_t DeviceModel::Max(FeatureId id) const {
    const FeatureSpec& s = Spec(id);
    return s.max_from != F::None ? Int(s.max_from) : s.int_max;
}

double DeviceModel::FloatMin(FeatureId id) const { return Spec(id).float_min; }

double DeviceModel::FloatMax(FeatureId id) const {
    const FeatureSpec& s = Spec(id);
    return s.max_from != F::None ? Float(s.max_from) : s.float_max;
}

uint64_t DeviceModel::PayloadSize() const {
    const uint64_t image = PayloadBytes(ints_[size_t(F::PixelFormat)],
                                        uint64_t(ints_[size_t(F::Width)]) * uint64_t(ints_[size_t(F::Height)]));
    if (!ints_[size_t(F::ChunkModeActive)]) return image;
    // An image of 307200 bytes becomes 307208 here, and 307220 with the CRC chunk.
    uint64_t size = image + 8;            // image chunk: data, id, length
    if (chunk_enable_[1]) size += 4 + 8;  // CRC chunk
    return size;
}

// The offsets are not listed, so a region can be moved, though not resized, during acquisition.
bool DeviceModel::LockedWhileAcquiring(FeatureId id) const {
    if (!acquiring_) return false;
    switch (id) {
        case F::Width:
        case F::Height:
        case F::PixelFormat:
        case F::BinningHorizontal:
        case F::BinningVertical:
        case F::ChunkModeActive:
        case F::ChunkEnable:
        case F::ChunkSelector:
            return true;
        default:
            return false;
    }
}

// Fits the size first, then gives the offset what is left. A full 2048-pixel width going to
// binning 2 becomes 1024 with offset 0. A size that already fits is not enlarged, so going back to
// binning 1 keeps 1024. Both binning values must be nonzero.
void DeviceModel::FitRegion() {
    const int64_t bw = sensor_width_ / ints_[size_t(F::BinningHorizontal)];
    const int64_t bh = sensor_height_ / ints_[size_t(F::BinningVertical)];
    auto fit = [](int64_t& size, int64_t& offset, int64_t limit, const FeatureSpec& ss, const FeatureSpec& os) {
        size = SnapDown(std::min(size, limit), ss.int_min, ss.int_inc);
        offset = SnapDown(std::min(offset, limit - size), 0, os.int_inc);
    };
    fit(ints_[size_t(F::Width)], ints_[size_t(F::OffsetX)], bw, Spec(F::Width), Spec(F::OffsetX));
    fit(ints_[size_t(F::Height)], ints_[size_t(F::OffsetY)], bh, Spec(F::Height), Spec(F::OffsetY));
}

// Lowers the stored rates to what the exposure now permits; a shorter exposure later does not
// raise them again.
void DeviceModel::LimitFrameRate() {
    double max = Float(F::AcquisitionFrameRateMax);
    for (F id : {F::AcquisitionFrameRate, F::PTPSyncFrameRate})
        if (floats_[size_t(id)] > max) floats_[size_t(id)] = max;
}

// The checks come before the store, so a rejected write leaves the model unchanged. For a command,
// effects must not be null.
uint16_t DeviceModel::WriteInt(FeatureId id, int64_t value, WriteEffects* effects) {
    const FeatureSpec& s = Spec(id);
    if (s.access == FeatureAccess::RO) return gvcp::kWriteProtect;
    if (s.kind == FeatureKind::Float) return gvcp::kInvalidAddress;
    if (LockedWhileAcquiring(id)) return gvcp::kAccessDenied;
    switch (s.kind) {
        case FeatureKind::Command:
            if (value != 1) return gvcp::kInvalidParameter;
            if (id == F::AcquisitionStart) effects->start_acquisition = true;
            if (id == F::AcquisitionStop) effects->stop_acquisition = true;
            if (id == F::TriggerSoftware) effects->software_trigger = true;
            if (id == F::DeviceReset) effects->device_reset = true;
            return gvcp::kSuccess;
        case FeatureKind::Enumeration:
            // The RDMA value is tested separately because it is valid only after
            // OfferRdmaTransport().
            if (!EntryName(s, value) &&
                !(id == F::TransportStreamProtocol && rdma_transport_ && value == kTransportRdma))
                return gvcp::kInvalidParameter;
            break;
        case FeatureKind::Boolean:
            if (value != 0 && value != 1) return gvcp::kInvalidParameter;
            break;
        default:
            if (value < Min(id) || value > Max(id)) return gvcp::kInvalidParameter;
            // Steps count from the minimum: with minimum 16 and step 16, 1000 fails because 984 %
            // 16 is 8.
            if (s.int_inc > 1 && (value - s.int_min) % s.int_inc != 0) return gvcp::kInvalidParameter;
            break;
    }
    Slot(id) = value;
    switch (id) {
        case F::BinningHorizontal:
        case F::BinningVertical:
            FitRegion();
            break;
        case F::PtpEnable:
            ints_[size_t(F::PtpStatus)] = value ? 5 /* Master */ : 2 /* Disabled */;
            break;
        default:
            break;
    }
    return gvcp::kSuccess;
}

uint16_t DeviceModel::WriteFloat(FeatureId id, double value, WriteEffects*) {
    const FeatureSpec& s = Spec(id);
    if (s.access == FeatureAccess::RO) return gvcp::kWriteProtect;
    if (s.kind != FeatureKind::Float) return gvcp::kInvalidAddress;
    // NaN compares false with both limits and would pass the range test below.
    if (!std::isfinite(value)) return gvcp::kInvalidParameter;
    // Allows for rounding on the host's side; the clamp then restores the range. With a maximum of
    // 200, 200.0000001 is within the 2e-7 allowed and is stored as 200.
    const double tolerance = 1e-9 * std::max(1.0, std::fabs(value));
    if (value < FloatMin(id) - tolerance || value > FloatMax(id) + tolerance) return gvcp::kInvalidParameter;
    floats_[size_t(id)] = std::clamp(value, FloatMin(id), FloatMax(id));
    if (id == F::ExposureTime) LimitFrameRate();
    return gvcp::kSuccess;
}

FrameSettings DeviceModel::Settings() const {
    FrameSettings f;
    f.width = uint32_t(ints_[size_t(F::Width)]);
    f.height = uint32_t(ints_[size_t(F::Height)]);
    f.offset_x = uint32_t(ints_[size_t(F::OffsetX)]);
    f.offset_y = uint32_t(ints_[size_t(F::OffsetY)]);
    f.binning_h = uint32_t(ints_[size_t(F::BinningHorizontal)]);
    f.binning_v = uint32_t(ints_[size_t(F::BinningVertical)]);
    f.average_h = ints_[size_t(F::BinningHorizontalMode)] == 1;
    f.average_v = ints_[size_t(F::BinningVerticalMode)] == 1;
    f.pixel_format = ints_[size_t(F::PixelFormat)];
    // PTP sync needs both PtpEnable and start mode 2; its rate then applies whatever
    // AcquisitionFrameRateEnable says. With neither in force, frames run as fast as the exposure
    // allows, such as 100 Hz at 10000 us.
    bool ptp_sync = ints_[size_t(F::PtpEnable)] && ints_[size_t(F::AcquisitionStartMode)] == 2;
    f.frame_rate_hz = ptp_sync ? floats_[size_t(F::PTPSyncFrameRate)] : floats_[size_t(F::AcquisitionFrameRate)];
    f.frame_rate_enabled = ints_[size_t(F::AcquisitionFrameRateEnable)] != 0 || ptp_sync;
    if (!f.frame_rate_enabled) f.frame_rate_hz = Float(F::AcquisitionFrameRateMax);
    f.exposure_us = floats_[size_t(F::ExposureTime)];
    f.gain_db = floats_[size_t(F::Gain)];
    f.trigger_on = ints_[size_t(F::TriggerMode)] == 1;
    f.trigger_source = ints_[size_t(F::TriggerSource)];
    f.acquisition_mode = ints_[size_t(F::AcquisitionMode)];
    f.frame_count = ints_[size_t(F::AcquisitionFrameCount)];
    f.chunk_mode = ints_[size_t(F::ChunkModeActive)] != 0;
    f.chunk_crc = f.chunk_mode && chunk_enable_[1] != 0;
    f.event_exposure_end = ints_[size_t(F::EventNotification)] == 1;
    f.frame_delay_ticks = ints_[size_t(F::GevSCFTD)];
    f.resend_window_frames = uint32_t(ints_[size_t(F::PacketResendWindowFrameCount)]);
    f.payload_size = PayloadSize();
    return f;
}

}  // namespace tavric::camemu
