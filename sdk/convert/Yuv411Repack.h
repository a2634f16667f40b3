#pragma once
// Repacking between the 4:1:1 and 4:2:2 luma/chroma layouts, over count =
// width x height pixels as one run, in groups of four pixels Y0..Y3:
//
//   4:1:1 chroma first  U Y0 Y1 V Y2 Y3            (6 bytes)
//   4:1:1 luma first    Y0 Y1 U Y2 Y3 V            (6 bytes)
//   4:2:2 chroma first  U0 Y0 V0 Y1 U1 Y2 V1 Y3    (8 bytes)
//   4:2:2 luma first    Y0 U0 Y1 V0 Y2 U1 Y3 V1    (8 bytes)
//
// 4:1:1 to 4:2:2 writes the group's U and V for both pixel pairs; 4:2:2 to 4:1:1
// takes U = (U0 + U1) >> 1 and V = (V0 + V1) >> 1.
//
// The 4:1:1 side is 12 bits a pixel and is given its byte length, like the mono
// packers (MonoPacking.h): r pixels of a last group take the group's first
// ceil(1.5 r) bytes (which hold their luma), and no byte beyond the length is read
// or written; a byte the 4:1:1 side lacks reads as 0 for luma and 128 for chroma.
// A last group of the 4:2:2 side has 2 bytes a pixel; where it lacks its second
// pair, the 4:1:1 chroma is the first pair's, and a lone pixel's missing V is 128.
// Nothing is checked, allocated or locked.

#include <cstdint>

namespace Pellix::Conversion {

void Uyyvyy411ToUyvy(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void UyvyToUyyvyy411(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);
void Yyuyyv411ToYuyv(const uint8_t* src, uint64_t srcBytes, uint8_t* dst, uint32_t width, uint32_t height);
void YuyvToYyuyyv411(const uint8_t* src, uint8_t* dst, uint64_t dstBytes, uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
