#pragma once
// Pixel-format codes: their names and the properties the SDK knows of them.
//
// A code is the 32-bit GenICam PFNC value (bits per pixel in bits 16 to 23) or one
// of the maker's own codes with bit 31 set; the API carries it in 64 bits.
//
// Failures: the four table-driven queries raise GenICam InvalidArgumentException
// with the whole message "<Function> not implemented for <name>" (source
// "PFNCCustom") for a code outside their tables; they match all 64 bits, so a
// value above 0xFFFFFFFF is never listed. GetPixelFormatName and GetBitsPerPixel
// never fail.
// Threads: pure functions, no lock, no state.

#include <Pellix/PellixExport.h>

#include <cstdint>

namespace Pellix {

// The format's name ("Mono8", "QOI_Mono8"); "InvalidPixelFormat" for 0 and
// "UnknownPixelFormat" for a code the SDK does not list. The text is a constant
// that lives as long as the process.
PELLIX_API const char* GetPixelFormatName(uint32_t pixelFormat);

// Bits 16 to 23 of the code, for any value.
PELLIX_API uint64_t GetBitsPerPixel(uint64_t pixelFormat);
PELLIX_API uint64_t GetNumChannels(uint64_t pixelFormat);
// Significant bits of one sample (Mono12 stores 16 and reports 12).
PELLIX_API uint64_t GetBitsPerChannel(uint64_t pixelFormat);
// The smallest run of whole pixels stored in whole bytes: its bytes and pixels.
PELLIX_API uint64_t GetBytesPerStep(uint64_t pixelFormat);
PELLIX_API uint64_t GetPixelsPerStep(uint64_t pixelFormat);

}  // namespace Pellix
