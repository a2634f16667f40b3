#pragma once
// What a test expects of the emulated camera, written out here on its own: the
// register behind a feature of its description, and its Mono8 frames (the sensor
// model of emulator_sensor.h, Mono8 keeping the upper 8 bits; camemu/beam.h).

#include <cstdint>
#include <string>
#include <vector>

#include "camemu/beam.h"
#include "tests/support/emulator_sensor.h"

namespace tavric::testing {

// <IntReg Name="<feature>Reg"> ... <Address>hex</Address>; 0 when absent.
inline uint32_t DescribedRegister(const std::string& xml, const std::string& feature) {
    const size_t at = xml.find("Name=\"" + feature + "Reg\"");
    if (at == std::string::npos) return 0;
    const size_t open = xml.find("<Address>", at);
    if (open == std::string::npos) return 0;
    return static_cast<uint32_t>(std::stoul(xml.substr(open + 9, 12), nullptr, 16));
}

// The Mono8 sample of sensor pixel (sx, sy) on a sensor of sw x sh, without noise:
// the 12-bit sample's upper 8 bits.
inline uint8_t Mono8BeamSample(const camemu::BeamParams& b, int sx, int sy, int sw, int sh) {
    return uint8_t(EmulatorSensorSample(b, sx, sy, sw, sh) >> 4);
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
