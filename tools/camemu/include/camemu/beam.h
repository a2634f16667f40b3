#pragma once
// What the emulated sensor sees: a synthetic laser beam or a stored image.
//
// The sensor is a 12-bit device. Every sensor pixel (sx, sy), with its centre at
// (sx + 0.5, sy + 0.5), gets
//
//   v = background + signal * shape(u, v)            (+ Gaussian noise, sigma = noise)
//   u =  (x - centre_x) * cos(rotation) + (y - centre_y) * sin(rotation)
//   w = -(x - centre_x) * sin(rotation) + (y - centre_y) * cos(rotation)
//   Gaussian TEM00: shape = exp(-2 * (u^2 / width_x^2 + w^2 / width_y^2))
//   flat-top:       shape = 1 inside the ellipse (u/width_x)^2 + (w/width_y)^2 <= 1, else 0
//   signal = peak * gain_factor * exposure_factor
//   gain_factor = 10^(Gain / 20); exposure_factor = ExposureTime / reference_exposure_us
//   (exposure_factor is 1 when reference_exposure_us is 0)
//
// and its 12-bit sample is s = clamp(round(v), 0, 4095). Binning adds the samples
// of bh x bv sensor pixels, divides by the factor of each direction whose mode is
// Average (rounding to nearest: (sum + d/2) / d) and clamps to 4095. The output format then shifts: Mono8 = s >> 4, Mono12 = s,
// Mono16 = s << 4. Mono12 and Mono16 go out as 16-bit little-endian samples.
//
// Widths are 1/e^2 radii (Gaussian) or semi-axes (flat-top), in sensor pixels;
// rotation is in degrees, counter-clockwise in image coordinates (y down);
// peak, background and noise are in 12-bit sensor levels (0..4095).

#include <cstdint>
#include <string>

namespace tavric::camemu {

enum class BeamShape { Gaussian, FlatTop };

struct BeamParams {
    BeamShape shape = BeamShape::Gaussian;
    double centre_x = -1;  // sensor pixels; negative: the sensor's centre
    double centre_y = -1;
    double width_x = 120;
    double width_y = 80;
    double rotation_deg = 0;
    double peak = 3000;
    double background = 40;
    double noise = 0;  // standard deviation, 12-bit levels
    double reference_exposure_us = 10000;
    uint32_t noise_seed = 1;  // frame n shows the noise of seed + n % 4 (a ring of 4)
};

// Shape name as the command line and logs spell it: "gaussian" or "flattop".
const char* BeamShapeName(BeamShape shape);
bool ParseBeamShape(const std::string& text, BeamShape* shape);

}  // namespace tavric::camemu
