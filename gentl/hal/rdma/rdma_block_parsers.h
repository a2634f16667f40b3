#pragma once
// The RDMA data stream's readers of the regions beside a block's payload, and the
// block's completion. Each reads only within the bytes its region received: the
// fields a payload type (GVSP leader and trailer) or a component count (GenDC
// descriptor) names must all be there, else nothing of the region is read.
//
//   GVSP leader (big-endian, 20-byte extended-id header first)
//     8 block id (8)   22 payload type (2)   24 timestamp (8)   32 pixel format
//     36 size x   40 size y   44 offset x   48 offset y (4 each)   52 padding x/y (2)
//     image types 1, 0x4001: 56 bytes; chunk data 4: 32 bytes
//   GVSP trailer (big-endian)
//     24 size y (types 1, 0x4001) or chunk data length (4)
//     28 chunk data length, 32 chunk layout id (0x4001)
//     types 1 and 4: 28 bytes; 0x4001: 36 bytes
//   GenDC descriptor (little-endian), fixed offsets by component count (52):
//     one component 172 bytes, two 304 bytes
//
// Threads: the caller holds the buffer's infoLock.

#include <cstdint>

#include "gentl/api/gc_error.h"

namespace GenTL {

class Buffer;
struct StreamInfo;

namespace rdma {

inline constexpr uint32_t kDescriptorComponentCountEnd = 56;
inline constexpr uint32_t kDescriptorOneComponentEnd = 172;
inline constexpr uint32_t kDescriptorTwoComponentsEnd = 304;

// The component count of a descriptor (0 when the region is too short for it).
uint32_t DescriptorComponentCount(const uint8_t* region, uint32_t bytes);
// The payload size a descriptor gives: one component's image data, or two
// components' image and chunk data; -1009 for other counts or a short descriptor.
GC_ERROR DescriptorPayloadSize(const uint8_t* region, uint32_t bytes, uint64_t& size);

// FRAMEID, PAYLOADTYPE and the leader fields; m_payloadType, leader seen. -1009 for
// a null or short region, -1003 for a payload type other than 1, 4, 0x4001.
GC_ERROR ParseGVSPLeader(StreamInfo& info, const uint8_t* region, uint32_t bytes, Buffer* buffer);
// The trailer as m_payloadType says; *blockDone and trailer seen on success. -1009
// for a null or short region, -1003 for other payload types.
GC_ERROR ParseGVSPTrailer(StreamInfo& info, const uint8_t* region, uint32_t bytes, Buffer* buffer, bool* blockDone);
// One or two components' fields, leader seen; -1009 for a short region, -1003 for
// any other component count (nothing set).
GC_ERROR ParseGenDCDescriptor(StreamInfo& info, const uint8_t* region, uint32_t bytes, Buffer& buffer);

// SIZE_FILLED, NEW_DATA, the payload-type map, the delivered height of image types,
// the missed-image counters from the block-id gap, then IS_INCOMPLETE (SIZE_FILLED
// short of DATA_SIZE, or `unreadable`), counted as incomplete.
void CompleteBlock(StreamInfo& info, Buffer& buffer, bool unreadable);

}  // namespace rdma
}  // namespace GenTL
