#pragma once
// The two decoders of compressed camera frames: QoiDecode, the QOI 1.0 image
// format with three or four channels, and QoiDecodeMono, the system's own
// single-channel variant of it (no index, no hash):
//
//   tag 11nnnnnn          n + 1 pixels of the running value V (0xFE, 0xFF too)
//   tag 10nnnnnn b0..bn   n + 1 literal pixels; V becomes each in turn
//   tag 01nnnnnn d0..dn   per byte: V += high nibble - 8, emit; V += low nibble - 8, emit
//   tag 00nnnnnn          the next pixel is passed over (reads 0); n is ignored
//
// Both read the 14-byte header ("qoif", width and height big-endian, channels,
// colour space) into the description, refuse a frame of zero size, of height >=
// 400000000 / width or with a colour space above 1, and leave the last 8 bytes of
// the stream unread. Truncation: an operation that would reach into the last 8
// bytes fails; a colour stream whose operations end early repeats its last pixel,
// a single-channel one fails.
//
// Input: `size` bytes at `data`, from the camera; nothing outside them is read and
// nothing outside the returned buffer is written.
// Failures: null (no exception) for any refusal or when memory runs out.
// Threads: pure functions.

#include <cstdint>
#include <memory>

namespace Pellix {

struct QoiDescription {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 0;
    uint8_t colorSpace = 0;
};

// Pixels of width x height x channels bytes (r, g, b[, a]); channels is the
// request, or the header's when the request is 0. Requests other than 0, 3, 4 fail.
std::unique_ptr<uint8_t[]> QoiDecode(const uint8_t* data, int32_t size, QoiDescription* description, int32_t channels);
// Pixels of width x height bytes (x the request when it is 1); requests above 1 fail.
std::unique_ptr<uint8_t[]> QoiDecodeMono(const uint8_t* data, int32_t size, QoiDescription* description,
                                         int32_t channels);

}  // namespace Pellix
