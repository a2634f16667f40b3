#pragma once
// The sensor: renders frames from the beam formula or a loaded image (see
// camemu/beam.h for the formula), through binning and the region of interest,
// into the pixel format's bytes, followed by the chunk data in chunk mode.
//
// A frame is rendered only when its content changes (region, binning, pixel
// format, exposure, gain, chunk layout, beam or image); with noise on, frames come
// from a small ring of noisy frames rendered once each. Rendered payloads are
// shared and never changed afterwards, so the stream channel sends from them and
// keeps them for resends without copying. Thread-safe.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camemu/beam.h"
#include "device_model.h"

namespace tavric::camemu {

using FramePayload = std::shared_ptr<const std::vector<uint8_t>>;

// Frames with noise cycle through this many differently noisy renderings.
constexpr int kNoiseRing = 4;
// The largest image file accepted, in pixels (2^26: more than any GigE Vision
// sensor has); larger files are refused before they are decoded.
constexpr uint64_t kMaxImagePixels = uint64_t(1) << 26;

class FrameSource {
public:
    FrameSource(uint32_t sensor_width, uint32_t sensor_height);

    void SetBeam(const BeamParams& beam);
    // Loads a PNG or TIFF (8- or 16-bit, grey or colour) as the sensor content;
    // cropped or padded to the sensor size. False with *error set when the file is
    // unreadable, malformed or larger than kMaxImagePixels.
    bool LoadImage(const std::string& path, std::string* error);

    // The payload of frame `index`: little-endian 16-bit samples for Mono12/16;
    // in chunk mode the image chunk and, when enabled, the CRC chunk follow.
    FramePayload Frame(const FrameSettings& settings, uint64_t index);

    // Frames rendered so far (not counting reuses).
    uint64_t Renders() const { return renders_; }

private:
    struct ContentKey {
        uint32_t width = 0, height = 0, offset_x = 0, offset_y = 0, binning_h = 0, binning_v = 0;
        bool average_h = false, average_v = false, chunk_mode = false, chunk_crc = false;
        int64_t pixel_format = 0;
        double exposure_us = -1, gain_db = -1;
        uint64_t generation = 0;
        bool operator==(const ContentKey&) const = default;
    };
    void RefreshClean(const FrameSettings& settings);                                  // caller holds mutex_
    std::vector<uint8_t> Render(const FrameSettings& settings, uint64_t noise_index);  // caller holds mutex_

    const uint32_t width_;
    const uint32_t height_;
    std::mutex mutex_;
    BeamParams beam_;
    bool use_image_ = false;
    uint64_t generation_ = 0;        // changes with the beam or the image
    std::vector<uint16_t> image12_;  // loaded image as 12-bit sensor samples
    std::vector<float> clean_;       // noise-free sensor values of the beam
    bool clean_valid_ = false;
    double clean_exposure_ = -1, clean_gain_ = -1;
    std::vector<float> noise_table_;
    ContentKey ring_key_;
    std::vector<FramePayload> ring_;  // one entry without noise, kNoiseRing with
    std::atomic<uint64_t> renders_{0};
};

}  // namespace tavric::camemu
