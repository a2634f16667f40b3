#pragma once
// The camera's feature values and the rules between them (ranges that follow the
// region and binning, frame rate limited by exposure, settings locked while
// acquiring). Not thread-safe: its owner serialises every call.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera_features.h"

namespace tavric::camemu {

struct WriteEffects {
    bool start_acquisition = false;
    bool stop_acquisition = false;
    bool software_trigger = false;
    bool device_reset = false;
};

// What the frame source and the streamer need of one frame, copied under the lock.
struct FrameSettings {
    uint32_t width = 0, height = 0, offset_x = 0, offset_y = 0;
    uint32_t binning_h = 1, binning_v = 1;
    bool average_h = false, average_v = false;
    int64_t pixel_format = kMono8;
    double frame_rate_hz = 10;
    bool frame_rate_enabled = true;
    double exposure_us = 0;
    double gain_db = 0;
    bool trigger_on = false;
    int64_t trigger_source = 0;
    int64_t acquisition_mode = 0;
    int64_t frame_count = 1;
    bool chunk_mode = false;
    bool chunk_crc = false;
    uint32_t resend_window_frames = 0;  // PacketResendWindowFrameCount
    bool event_exposure_end = false;
    int64_t frame_delay_ticks = 0;
    uint64_t payload_size = 0;
};

constexpr double kMaxFrameRateHz = 200;
constexpr int64_t kTransportRdma = 2;  // TransportStreamProtocol's RDMA entry
constexpr int kLineCount = 5;

class DeviceModel {
public:
    DeviceModel(uint32_t sensor_width, uint32_t sensor_height, double pixel_size_um);

    // Power-up values.
    void Reset();

    int64_t Int(FeatureId id) const;
    double Float(FeatureId id) const;
    int64_t Min(FeatureId id) const;
    int64_t Max(FeatureId id) const;
    double FloatMin(FeatureId id) const;
    double FloatMax(FeatureId id) const;

    // Writes a register value; returns a GVCP status. Integer-kind features
    // (integers, enumerations, booleans, commands) take WriteInt, floats WriteFloat.
    uint16_t WriteInt(FeatureId id, int64_t value, WriteEffects* effects);
    uint16_t WriteFloat(FeatureId id, double value, WriteEffects* effects);

    // The camera streams over its RDMA channel: TransportStreamProtocol has the
    // entry "RDMA" (kTransportRdma), its value from power-up on.
    void OfferRdmaTransport();

    void SetAcquiring(bool on) { acquiring_ = on; }
    bool Acquiring() const { return acquiring_; }
    FrameSettings Settings() const;
    uint64_t PayloadSize() const;

private:
    bool LockedWhileAcquiring(FeatureId id) const;
    void FitRegion();
    void LimitFrameRate();
    int64_t& Slot(FeatureId id);

    uint32_t sensor_width_;
    uint32_t sensor_height_;
    double pixel_size_um_;
    bool acquiring_ = false;
    bool rdma_transport_ = false;
    std::array<int64_t, size_t(FeatureId::Count)> ints_{};
    std::array<double, size_t(FeatureId::Count)> floats_{};
    std::array<int64_t, kLineCount> line_mode_{};
    std::array<int64_t, kLineCount> line_source_{};
    std::array<int64_t, kLineCount> line_voltage_{};
    std::array<int64_t, 2> chunk_enable_{};
};

}  // namespace tavric::camemu
