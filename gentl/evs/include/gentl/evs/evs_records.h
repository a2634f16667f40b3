#pragma once
// The 16-byte event records of the XYTPFrame and RawFrameDecoded output formats,
// packed from the start of a consumer buffer (little-endian).
//
// A record is written only while at least 256 bytes of the buffer are free at the
// write position, so a buffer of `size` bytes holds at most size / 16 - 15 records.

#include <cstddef>
#include <cstdint>

namespace GenTL {

// XYTPFrame (pixel format TavricXYTP128f): four single-precision floats.
struct XytpEventRecord {
    float x;
    float y;
    float t;  // microseconds, the 64-bit decoder time converted
    float p;  // 0.0 or 1.0
};
static_assert(offsetof(XytpEventRecord, x) == 0);
static_assert(offsetof(XytpEventRecord, y) == 4);
static_assert(offsetof(XytpEventRecord, t) == 8);
static_assert(offsetof(XytpEventRecord, p) == 12);
static_assert(sizeof(XytpEventRecord) == 16);

// RawFrameDecoded: the layout of the event-sensor core's EventCD.
struct DecodedEventRecord {
    uint16_t x;
    uint16_t y;
    uint16_t p;
    uint16_t zero;
    uint64_t t;  // microseconds
};
static_assert(offsetof(DecodedEventRecord, x) == 0);
static_assert(offsetof(DecodedEventRecord, y) == 2);
static_assert(offsetof(DecodedEventRecord, p) == 4);
static_assert(offsetof(DecodedEventRecord, zero) == 6);
static_assert(offsetof(DecodedEventRecord, t) == 8);
static_assert(sizeof(DecodedEventRecord) == 16);

inline constexpr uint64_t kEventRecordSize = 16;
inline constexpr uint64_t kEventRecordRoom = 256;             // bytes free at the write position
inline constexpr uint64_t kPixelFormatXytp128f = 0x82804556;  // TavricXYTP128f
inline constexpr uint64_t kPixelFormatMono8 = 0x01080001;
inline constexpr uint64_t kPixelFormatBgr8 = 0x02180015;

}  // namespace GenTL
