#pragma once
// Packing and unpacking of the packed mono layouts, over count = width x height
// pixels as one run. "16-bit" is the most-significant-aligned intermediate: a
// 10-bit value v travels as v << 6, a 12-bit one as v << 4.
//
// Layouts (p0.. the pixels of one group, little-endian bit streams):
//   Mono10p       4 pixels in 5 bytes, pixel k in bits 10k .. 10k + 9 of the group
//   Mono12p       2 pixels in 3 bytes, pixel k in bits 12k .. 12k + 11
//   Mono10Packed  2 pixels in 3 bytes: p0 bits 9..2 | p0 bits 1..0 in bits 1..0 and
//                 p1 bits 1..0 in bits 5..4 (bits 3..2, 7..6 zero) | p1 bits 9..2
//   Mono12Packed  2 pixels in 3 bytes: p0 bits 11..4 | p0 bits 3..0 in bits 3..0 and
//                 p1 bits 3..0 in bits 7..4 | p1 bits 11..4
//
// Groups and lengths: whole groups first, then the remaining pixels with the same
// bits in the same bytes; r remaining pixels take the first ceil(r x bits / 8)
// bytes of their group (bits = 10 for Mono10p, 12 for the others), so an odd last
// pixel of a 2-pixel layout takes two bytes. Every packer and unpacker is given the
// byte length of its packed side and stays inside it: with
// PackedBytes(count, bits) it writes or reads exactly those bytes, with a shorter
// length (an image holds PackedBytesRoundedDown) a packer drops the bits beyond it
// and an unpacker reads them as 0. A packer sets every bit of the bytes it writes.
//
// Packing from 16 bits keeps only the target's top bits of each sample (s >> 6 or
// s >> 4), so Mono16 data packs as well as widened 10- or 12-bit data. Unpacking
// reads only the defined bits (the zero bits of Mono10Packed are ignored).
//
// Nothing is checked, allocated or locked; source and destination do not overlap.

#include <cstdint>

namespace Pellix::Conversion {

// ceil(count x bits / 8): the bytes a packer writes for `count` pixels.
uint64_t PackedBytes(uint64_t count, unsigned bits);
// floor(count x bits / 8): the bytes an image of `count` pixels holds.
uint64_t PackedBytesRoundedDown(uint64_t count, unsigned bits);

// Each pixel's top 8 bits (bits 9..2 or 11..4): for the GigE packed layouts the
// outer bytes of a group (byte 0 of an odd last pixel), for Mono12p the second
// and third nibble of the stream.
void Unpack10pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void Unpack12pTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void Unpack10PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void Unpack12PackedTo8(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void Unpack10pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height);
void Unpack12pTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height);
void Unpack10PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height);
void Unpack12PackedTo16(const uint8_t* src, uint64_t srcBytes, uint16_t* dst, uint32_t width, uint32_t height);

void Pack8To10p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
void Pack16To10p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
void Pack8To12p(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
void Pack16To12p(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
// An 8-bit value as Mono10Packed or Mono12Packed (the same bytes: p0, 0, p1).
void Pack8ToPacked(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
// toMono12p's two steps in one pass where the processor has AVX-512: the gray
// value of BGRa8 pixels (imageprim's ColorToGray8) as Mono12p of v << 4, in whole
// steps of 128 pixels from the first, for as long as a step fits inside `count`
// and `dstBytes`. The pixels done, 0 on other processors; the rest is the caller's.
uint64_t PackGrayOfBgraTo12p(const uint8_t* bgra, uint8_t* dst, uint64_t dstBytes, uint64_t count);
void Pack16To10Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
void Pack16To12Packed(const uint16_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
