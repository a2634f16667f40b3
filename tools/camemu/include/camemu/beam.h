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
// Average (rounding to nearest: (sum + d/2) / d) and clamps to 4095.
//
// The pixel format then takes s to its depth and lays it out (a Bayer format is
// the mono layout of its depth; the emulator has no colour filter, so every site
// shows s):
//   Mono8, BayerRG8, BayerGB8       s >> 4, one byte a pixel
//   Mono12, BayerRG12               s, one 16-bit little-endian word a pixel
//   Mono16                          s << 4, one 16-bit little-endian word a pixel
//   Mono10p                         s >> 2, PFNC packed: the values form one bit
//   Mono12p, BayerRG12p             s,      stream, pixel k in bits b k .. b k + b - 1
//                                           (b = 10 or 12), each byte filled from its
//                                           bit 0 up, a last byte padded with zeros
//   Mono10Packed, BayerRG10Packed   s >> 2, GigE Vision packed: two pixels in three
//   Mono12Packed                    s,      bytes, byte 0 and byte 2 the first and
//                                           second pixel's bits 9..2 (11..4), byte 1
//                                           their low bits: bits 1..0 in bits 1..0 and
//                                           5..4 (Mono12Packed: bits 3..0 in the low
//                                           and the high nibble); an odd last pixel
//                                           takes two bytes
// A frame of w x h pixels is ceil(w * h * bits / 8) bytes (bits a pixel: 8, 10 for
// Mono10p, 12 for the other packed formats, 16), which PayloadSize reports.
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
