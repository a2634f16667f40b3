#pragma once
// The camera emulator's noise-free sensor model as its documentation states it
// (camemu/beam.h), written out here on its own, so that a test compares the
// emulator's frames with the formula rather than with the emulator's own code.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "camemu/beam.h"

namespace tavric::testing {

// The 12-bit sample of sensor pixel (sx, sy) of a sensor of sw x sh pixels, at the
// reference exposure and no gain. The emulator keeps the field in single precision.
inline uint16_t EmulatorSensorSample(const camemu::BeamParams& b, int sx, int sy, int sw, int sh) {
    const double cx = b.centre_x < 0 ? sw / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? sh / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180;
    const double dx = sx + 0.5 - cx, dy = sy + 0.5 - cy;
    const double u = dx * std::cos(t) + dy * std::sin(t);
    const double w = -dx * std::sin(t) + dy * std::cos(t);
    const double r2 = u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y);
    const double shape = b.shape == camemu::BeamShape::Gaussian ? std::exp(-2 * r2) : (r2 <= 1 ? 1.0 : 0.0);
    const double v = b.background + b.peak * shape;
    return static_cast<uint16_t>(std::clamp<long>(std::lround(float(v)), 0, 4095));
}

// A whole noise-free frame of sw x sh pixels: Mono8 (bytesPerPixel 1) the sample's
// upper 8 bits, Mono12 (2) the sample as a 16-bit little-endian value.
inline std::vector<uint8_t> EmulatorBeamFrame(const camemu::BeamParams& b, int sw, int sh, int bytesPerPixel) {
    std::vector<uint8_t> out(size_t(sw) * size_t(sh) * size_t(bytesPerPixel));
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x) {
            const uint16_t s = EmulatorSensorSample(b, x, y, sw, sh);
            const size_t at = (size_t(y) * size_t(sw) + size_t(x)) * size_t(bytesPerPixel);
            if (bytesPerPixel == 1) {
                out[at] = uint8_t(s >> 4);
            } else {
                out[at] = uint8_t(s);
                out[at + 1] = uint8_t(s >> 8);
            }
        }
    return out;
}

}  // namespace tavric::testing
