/*
 * Sizes a stream's buffers, estimates how many to use, hands the producer the camera values for
 * its resend logic, and takes buffers back after a failed start. The sizing functions read or
 * compute and change nothing. The cleanup runs in a fixed order, first the queue flush and then
 * the revoke loop, both through the stream's TLDataStream. No state is kept between calls, so the
 * order of calls is the caller's concern.
 */
#include "sdk/device/StreamStart.h"

#include <Pellix/GenApiCustom.h>

#include <GCBase/GCException.h>
#include <GenApi/Pointer.h>

#include <string>

#include "sdk/foundation/GenTLError.h"
#include "sdk/foundation/TLDataStream.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "Device";
constexpr const char* kCleanup = "Pellix::CleanupAnnouncedBuffersOnStartFailure";
constexpr uint64_t kFewestBuffers = 10;
constexpr uint64_t kMostBuffers = 1000;

// Scales the throughput, divides by the buffer size and clamps the result. With a throughput of
// 125000000, factor 40 and size 100000, the steps give 5000000000, 5000000 and 50. A size of
// 2000000 would give 2 and is raised to 10.
uint64_t AutoCount(GenApi::INodeMap* remote, uint64_t size, uint64_t factor) {
    GenApi::CIntegerPtr throughput = remote->GetNode("DeviceMaxThroughput");
    // Multiplying before the division by 1000 keeps digits that an early integer division would
    // drop. A missing node is not tested for: using the empty pointer throws, and that exception
    // leaves through the caller.
    uint64_t n = static_cast<uint64_t>(throughput->GetValue(false, false)) * factor;
    n /= 1000;
    n /= size;
    if (n <= kFewestBuffers) return kFewestBuffers;
    if (n >= kMostBuffers) return kMostBuffers;
    return n;
}

// The producer's count of announced buffers; negative when the node cannot be read.
int64_t AnnouncedCount(GenApi::INodeMap* map) {
    GenApi::CIntegerPtr count = map->GetNode("StreamAnnouncedBufferCount");
    // IsReadable is also false for a missing node, so both cases give -1, which the revoke loop's
    // test for counts above 0 treats as nothing to do.
    if (!GenApi::IsReadable(count)) return -1;
    return count->GetValue(false, false);
}

// One camera feature for the resend parameters: read when it exists as that kind,
// its default otherwise or when the read fails.
template <class Ptr, class Value>
Value Guarded(GenApi::INodeMap* remote, const char* name, Value fallback) {
    try {
        // The assignment casts to the wanted interface, so a node of another kind leaves the
        // pointer invalid and the fallback is returned without an exception.
        Ptr node = remote->GetNode(name);
        if (node.IsValid()) return static_cast<Value>(node->GetValue(false, false));
    } catch (const GenICam::GenericException&) {
    }
    return fallback;
}

std::string GuardedText(GenApi::INodeMap* remote, const char* name) {
    try {
        GenApi::CStringPtr node = remote->GetNode(name);
        if (node.IsValid()) return node->GetValue(false, false).c_str();
    } catch (const GenICam::GenericException&) {
    }
    return {};
}

}  // namespace

void PassResendParameters(TLDataStream* stream, GenApi::INodeMap* remote) {
    const double rate = Guarded<GenApi::CFloatPtr, double>(remote, "AcquisitionFrameRate", 0.0);
    const auto window = Guarded<GenApi::CIntegerPtr, uint64_t>(remote, "PacketResendWindowFrameCount", uint64_t{0});
    // Both texts are held in locals because the call below receives bare c_str pointers, which
    // must stay valid until it returns.
    const std::string serial = GuardedText(remote, "DeviceSerialNumber");
    const std::string firmware = GuardedText(remote, "DeviceFirmwareVersion");
    const auto width = static_cast<int32_t>(Guarded<GenApi::CIntegerPtr, int64_t>(remote, "Width", int64_t{0}));
    const auto height = static_cast<int32_t>(Guarded<GenApi::CIntegerPtr, int64_t>(remote, "Height", int64_t{0}));
    (void)stream->DSSetupResendRetryParams(window, rate, serial.c_str(), firmware.c_str(), width, height);
}

uint64_t EvsBufferSize(const std::string& outputFormat, const std::string& bitDepth, int64_t payloadSize, int64_t width,
                       int64_t height) {
    const auto payload = static_cast<uint64_t>(payloadSize);
    // For 1280 by 720 this is 921600 pixels: XYTPFrame then needs 14745600 bytes, CDFrame with
    // Bits24 2764800, and the final fallback 921600. Widening each side before multiplying keeps
    // the product out of signed arithmetic.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (outputFormat == "RawFrameEncoded") return payload;
    if (outputFormat == "RawFrameDecoded") return 2 * payload;
    if (outputFormat == "XYTPFrame") return pixels * 16;
    if (outputFormat == "CDFrame" && bitDepth == "Bits24") return pixels * 3;
    return pixels;
}

uint64_t CalculateAutoNumberOfBuffers(GenApi::INodeMap* remote, uint64_t payloadSize) {
    return AutoCount(remote, payloadSize, 40);
}

uint64_t CalculateAutoNumberOfBuffersEVS(GenApi::INodeMap* remote, uint64_t bufferSize) {
    // The factor cancels the division by 1000, leaving throughput divided by buffer size before
    // the limits apply: 125000000 with 921600 bytes gives 135.
    return AutoCount(remote, bufferSize, 1000);
}

bool IsReadWriteAccess(GenApi::INodeMap* tlDevice) {
    return GetNodeValue<GenICam::gcstring>(tlDevice, "DeviceAccessStatus") == "ReadWrite";
}

void CleanupAnnouncedBuffersOnStartFailure(StreamInfo* stream) {
    // The flush has to come before the revoke, since a GenTL producer refuses to revoke a buffer
    // that is still queued.
    GenTL::GC_ERROR rc = stream->GetTLDataStream()->DSFlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD);
    if (rc != GenTL::GC_ERR_SUCCESS)
        ThrowGenTLError(rc, "Unable to flush queue", kFile, kCleanup, "DSFlushQueue", __LINE__);
    RevokeAnnouncedBuffers(stream, kCleanup);
}

void RevokeAnnouncedBuffers(StreamInfo* stream, const char* function) {
    GenApi::INodeMap* map = stream->GetNodeMap();
    if (!map)
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get TLDatastream nodemap, NULL returned", kFile,
                        function, "GetNodeMap", __LINE__);
    TLDataStream* wrapper = stream->GetTLDataStream();
    // Every pass takes one buffer off the producer's list, so the loop ends with it;
    // the count is read anew (its register is not cached). A count that does not
    // fall ends the loop after as many passes as the first read promised.
    int64_t passes = -1;
    for (int64_t count = AnnouncedCount(map); count > 0; count = AnnouncedCount(map)) {
        if (passes < 0) passes = count;
        // With a first count of 3, passes is 3, 2 and 1 at this test in the three working passes.
        // A fourth read above 0 finds it at 0 and ends the loop.
        if (passes-- == 0) break;
        GenTL::BUFFER_HANDLE buffer = nullptr;
        // Index 0 is right in every pass, because each revoke moves the next buffer to the front.
        // A rising index would skip buffers.
        GenTL::GC_ERROR rc = wrapper->DSGetBufferID(0, &buffer);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get internal buffer ID", kFile, function, "DSGetBufferID", __LINE__);
        rc = wrapper->DSRevokeBuffer(buffer, nullptr, nullptr);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to revoke internal buffer", kFile, function, "DSRevokeBuffer", __LINE__);
    }
}

std::exception_ptr UnlockTransportParameters(GenApi::INodeMap* remote) {
    try {
        GenApi::CIntegerPtr locked = remote->GetNode("TLParamsLocked");
        locked->SetValue(0, true);
        return nullptr;
    } catch (const GenICam::GenericException&) {
        // The captured pointer keeps the exception alive beyond this handler, so the caller can
        // rethrow it after its own cleanup. A missing node ends here too, as using its empty
        // pointer throws a GenICam exception.
        return std::current_exception();
    }
}

}  // namespace Pellix
