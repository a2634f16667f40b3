#pragma once
// Pellix::CalculateCRC32: the CRC-32 of ISO-HDLC, IEEE 802.3 and zlib (polynomial
// 0x04C11DB7 reflected, initial value and final complement 0xFFFFFFFF) of a byte
// range, in the low half of the result.
//
// Failures: InvalidArgumentException "pData is nullptr." for null data (tested
// first), "nBytes must be > 0." for an empty range.
// Threads: any; the table is built once, on first use.

#include <Pellix/PellixExport.h>

#include <cstdint>

namespace Pellix {

PELLIX_API int64_t CalculateCRC32(const uint8_t* pData, uint64_t nBytes);

}  // namespace Pellix
