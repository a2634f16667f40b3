#pragma once
// The select-bits routines, one per sample layout: each writes one byte per source
// sample, in the source's sample order, keeping the 8-bit window `offset` bits
// below the top of the sample (s the sample, n the offset):
//
//   Bits8        one byte per sample              s >> n           n 0..7
//   Copy         every byte of multi-sample 8-bit pixels, unchanged (n unused)
//   In16Of10     10 bits in a 16-bit word         (s & 0x3FF) >> (2 - n)    n 0..2
//   Pfnc10p      4 samples in 5 bytes, LSB first  s >> (2 - n)              n 0..2
//   Gev10Packed  2 samples in 3 bytes (GigE)      B0, B2 the high bits, B1 the low
//   In16Of12     12 bits in a 16-bit word         (s & 0xFFF0) >> (4 - n)   n 0..4
//   Pfnc12p      2 samples in 3 bytes, LSB first  s >> (4 - n)              n 0..4
//   Gev12Packed  2 samples in 3 bytes (GigE)      B0 << n, B2 << n          n 0..3
//   Bits16       16-bit words                     s >> (8 - n)              n 0..8
//   Bits24       3-byte samples                   s >> (16 - n)             n 0..16
//
// All little-endian. A partial last group reads only inside the source's bytes
// (bits beyond them read as 0) and writes only the result's `resultLength` bytes.
// Threads: pure functions.

#include <cstdint>

namespace Pellix {

enum class SelectBitsLayout {
    None,
    Bits8,
    Copy,
    In16Of10,
    Pfnc10p,
    Gev10Packed,
    In16Of12,
    Pfnc12p,
    Gev12Packed,
    Bits16,
    Bits24
};

// The largest offset the layout's rule is defined for; the copy takes any.
int MaxSelectBitsOffset(SelectBitsLayout layout);

// Writes resultLength bytes: sample k of the source's sourceLength bytes gives
// byte k. The offset must be inside the layout's range.
void SelectBits(SelectBitsLayout layout, const uint8_t* source, uint64_t sourceLength, uint8_t* result,
                uint64_t resultLength, int offset);

}  // namespace Pellix
