#pragma once
// What a test expects of the emulated camera, written out here on its own: the
// register behind a feature of its description, and its sensor model (a Gaussian
// beam in 12-bit levels, Mono8 keeping the upper 8 bits; camemu/beam.h).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "camemu/beam.h"

namespace tavric::testing {

// <IntReg Name="<feature>Reg"> ... <Address>hex</Address>; 0 when absent.
inline uint32_t DescribedRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// The Mono8 sample of sensor pixel (sx, sy) on a sensor of sw x sh, without noise.
inline uint8_t Mono8BeamSample(const camemu::BeamParams& b, int sx, int sy, int sw, int sh) {
    const double cx = b.centre_x < 0 ? sw / 2.0 : b.centre_x;
    const double cy = b.centre_y < 0 ? sh / 2.0 : b.centre_y;
    const double t = b.rotation_deg * M_PI / 180;
    const double dx = sx + 0.5 - cx, dy = sy + 0.5 - cy;
    const double u = dx * std::cos(t) + dy * std::sin(t);
    const double w = -dx * std::sin(t) + dy * std::cos(t);
    const double r2 = u * u / (b.width_x * b.width_x) + w * w / (b.width_y * b.width_y);
    const double v = b.background + b.peak * std::exp(-2 * r2);
    return uint8_t(std::clamp<long>(std::lround(float(v)), 0, 4095) >> 4);
}

// A whole Mono8 frame of the default beam on a w x h sensor.
inline std::vector<uint8_t> Mono8BeamFrame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> f(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            f[size_t(y) * w + x] = Mono8BeamSample(camemu::BeamParams{}, int(x), int(y), int(w), int(h));
    return f;
}

}  // namespace tavric::testing
