#pragma once
// The pieces of a stream start that stand apart from the device object: the
// automatic buffer counts, the access test and the cleanup that gives a failed
// start's buffers back.
//
// Threads: no lock of their own; the start calls them under the state mutex.
// Failures: GenApi's exceptions pass unchanged; failed producer calls go to the
// GenTL translation with the function piece named on each.

#include <GenApi/INodeMap.h>

#include <cstdint>

#include "sdk/system/StreamInfo.h"

namespace Pellix {

// "DeviceMaxThroughput" × 40 / 1000 / payloadSize, within 10 to 1000 (unsigned
// arithmetic in that order). payloadSize must not be 0.
uint64_t CalculateAutoNumberOfBuffers(GenApi::INodeMap* remote, uint64_t payloadSize);
// The same with the factor 1000, for event-sensor streams.
uint64_t CalculateAutoNumberOfBuffersEVS(GenApi::INodeMap* remote, uint64_t bufferSize);
// "DeviceAccessStatus" of the device module reads "ReadWrite".
bool IsReadWriteAccess(GenApi::INodeMap* tlDevice);

// Discards every queued buffer of the stream, then revokes the announced ones as
// RevokeAnnouncedBuffers does. The stream must not be acquiring (the flush is
// refused then, and nothing changes). Leaves the producer's stored error alone
// unless it throws itself.
void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream);
// Revokes the stream's announced buffers, oldest first (DSGetBufferID 0, then
// DSRevokeBuffer without asking memory or private data back), while its
// "StreamAnnouncedBufferCount" reads above 0, in at most as many passes as the
// first read gave. An unreadable count revokes nothing. Failures name function.
void RevokeAnnouncedBuffers(StreamInfo* stream, const char* function);

}  // namespace Pellix
