#pragma once
// The pieces of a stream start that stand apart from the device object: the
// automatic buffer counts, the event-sensor buffer size, the resend parameters, the
// access test and the cleanup that gives a failed start's buffers back.
//
// Threads: no lock of their own; the start calls them under the state mutex.
// Failures: GenApi's exceptions pass unchanged; failed producer calls go to the
// GenTL translation with the function piece named on each.

#include <GenApi/INodeMap.h>

#include <cstdint>
#include <exception>
#include <string>

#include "sdk/foundation/TLDataStream.h"
#include "sdk/system/StreamInfo.h"

namespace Pellix {

// "DeviceMaxThroughput" × 40 / 1000 / payloadSize, within 10 to 1000 (unsigned
// arithmetic in that order). payloadSize must not be 0.
uint64_t CalculateAutoNumberOfBuffers(GenApi::INodeMap* remote, uint64_t payloadSize);
// The same with the factor 1000, for event-sensor streams.
uint64_t CalculateAutoNumberOfBuffersEVS(GenApi::INodeMap* remote, uint64_t bufferSize);
// The bytes of one event-sensor buffer for the stream's "StreamEvsOutputFormat"
// and "StreamEvsBitDepth" texts (compared exactly) and the camera's values:
// RawFrameEncoded the payload size, RawFrameDecoded twice it, XYTPFrame 16 bytes a
// pixel, CDFrame with Bits24 3, anything else 1 (64-bit products).
uint64_t EvsBufferSize(const std::string& outputFormat, const std::string& bitDepth, int64_t payloadSize, int64_t width,
                       int64_t height);
// The camera's "PacketResendWindowFrameCount", "AcquisitionFrameRate",
// "DeviceSerialNumber", "DeviceFirmwareVersion", "Width" and "Height" to the
// producer's DSSetupResendRetryParams; each read only when the node exists as its
// kind, its default (0, 0.0, empty) otherwise or when it fails. Never throws for
// them; the producer's answer is not examined.
void PassResendParameters(TLDataStream* stream, GenApi::INodeMap* remote);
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
// The stop's unlock of the camera's transport parameters ("TLParamsLocked" 0). A
// camera that no longer answers (lost, or its link down) fails it: the failure is
// handed back, not thrown, so the stop still frees the host's side of the stream
// (its queue and its buffers) before it reports the failure. Null on success.
std::exception_ptr UnlockTransportParameters(GenApi::INodeMap* remote);

}  // namespace Pellix
