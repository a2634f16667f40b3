#pragma once
// The sensor: renders each frame from the beam formula or a loaded image
// (see camemu/beam.h for the formula), through binning and the region of
// interest, into the pixel format's bytes. Thread-safe.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camemu/beam.h"
#include "device_model.h"

namespace tavric::camemu {

class FrameSource {
public:
    FrameSource(uint32_t sensor_width, uint32_t sensor_height);

    void SetBeam(const BeamParams& beam);
    // Loads a PNG or TIFF (8- or 16-bit, grey or colour) as the sensor content;
    // scaled or cropped to the sensor size. False with *error set when unreadable.
    bool LoadImage(const std::string& path, std::string* error);

    // The pixels of frame `index` (little-endian 16-bit samples for Mono12/16).
    void Render(const FrameSettings& settings, uint64_t index, std::vector<uint8_t>* out);

private:
    void RefreshClean(const FrameSettings& settings);   // caller holds mutex_

    const uint32_t width_;
    const uint32_t height_;
    std::mutex mutex_;
    BeamParams beam_;
    bool use_image_ = false;
    std::vector<uint16_t> image12_;     // loaded image as 12-bit sensor samples
    std::vector<float> clean_;          // noise-free sensor values of the beam
    bool clean_valid_ = false;
    double clean_exposure_ = -1, clean_gain_ = -1;
    std::vector<float> noise_table_;
};

}  // namespace tavric::camemu
