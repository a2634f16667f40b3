#pragma once
// Depth shifts between 16-bit samples and 8-, 10-, 12- and 16-bit ones, over
// count = width x height samples as one run (tightly packed images).
//
//   Narrow10To8   8-bit  (s >> 2), low 8 bits kept
//   Narrow12To8   8-bit  (s >> 4), low 8 bits kept
//   Widen10To16   16-bit (s << 6), truncated to 16 bits
//   Widen12To16   16-bit (s << 4), truncated to 16 bits
//   Narrow16To10  16-bit s >> 6
//   Narrow16To12  16-bit s >> 4
//
// From 16 samples on, with source and destination apart, 16 samples go per
// vector step; shorter runs and runs in place go sample by sample, with the same
// results. Nothing is checked, allocated or locked.

#include <cstdint>

namespace Pellix::Conversion {

void Narrow10To8(const uint16_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void Narrow12To8(const uint16_t* src, uint8_t* dst, uint32_t width, uint32_t height);
void Widen10To16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height);
void Widen12To16(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height);
void Narrow16To10(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height);
void Narrow16To12(const uint16_t* src, uint16_t* dst, uint32_t width, uint32_t height);

}  // namespace Pellix::Conversion
