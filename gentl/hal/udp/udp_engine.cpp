/*
 * Helpers the receive code shares for a buffer's state per block, the clock and the log.
 * StartBlock resets a buffer for a new block, BlockPayloadPerPacket then fixes its payload size at
 * the first packet, and GiveBack corrects the counters when a packet is taken back. They take no
 * lock themselves. Log texts go to the logger first, then to one tap shared by the process.
 */
#include "gentl/hal/udp/udp_engine.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>

#include "gentl/api/error_cache.h"
#include "gentl/log/glogger.h"
#include "gentl/log/log_tap.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/modules/handle.h"
#include "platform/no_destructor.h"

namespace GenTL::udp_engine {
namespace {

LogTap& TheTap() {
    static tavric::platform::NoDestructor<LogTap> t;
    return *t;
}

}  // namespace

uint64_t SystemTime100ns() {
    // 11644473600 s from 1601-01-01 to 1970-01-01.
    const auto since1970 =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Ticks of 100 ns, the remainder cut off: one second after 1970 adds 10000000 to the offset.
    return uint64_t(since1970 / 100) + 116444736000000000ULL;
}

// Only detaches the bitmap; its memory stays with whoever passed it to StartBlock.
void FreeBitmap(Buffer& buffer) {
    buffer.packetBitmap = nullptr;
    buffer.packetBitmapSize = 0;
}

void GiveBack(Buffer& b, uint32_t bytes) {
    // Clamped so the unsigned count cannot wrap: giving back 1400 of 1000 bytes leaves 0.
    b.receivedBytes -= std::min(b.receivedBytes, bytes);
    ++b.missingPackets;
    if (b.reception.packetsReceived > 0) --b.reception.packetsReceived;
}

uint32_t BlockPayloadPerPacket(Buffer& b, uint32_t packetSize, bool packetExtendedId) {
    uint32_t& p = b.reception.payloadPerPacket;
    // Zero means not yet set, hence the minimum of 1. Later packets get the first one's value,
    // whatever their header form.
    if (p == 0) p = std::max<uint32_t>(1, GvspPayloadPerPacket(packetSize, packetExtendedId));
    return p;
}

void StartBlock(Buffer& b, uint64_t blockId, uint32_t packetsPerBlock, uint8_t* bitmap, uint32_t bitmapBytes) {
    b.frameId = blockId;
    b.payloadType = 0;
    b.timestamp = 0;
    b.pixelFormat = 0;
    b.width = b.height = 0;
    b.xOffset = b.yOffset = 0;
    b.xPadding = b.yPadding = 0;
    b.trailerHeight = 0;
    b.receivedBytes = 0;
    b.leaderSeen = false;
    b.trailerSeen = false;
    b.deliveredChunkPayloadSize = 0;
    b.chunkLayoutId = 0;
    b.dataLargerThanBuffer = false;
    b.containsChunkData = false;
    b.nextPacketId = 0;
    b.trailerPacketId = 0;
    b.resendRequestCount = 0;
    b.reception.packetsReceived = 0;
    b.reception.blockEnded = false;
    b.reception.complete = false;
    b.reception.firstPacketDeadlineNs = 0;
    b.reception.blockDeadlineNs = 0;
    b.reception.payloadPerPacket = 0;
    b.incomplete = true;
    b.missingPackets = int32_t(packetsPerBlock);
    b.packetSeen = false;
    // Reused memory may still hold the previous block's bits.
    if (bitmap && bitmapBytes) std::memset(bitmap, 0, bitmapBytes);
    b.packetBitmap = bitmap;
    b.packetBitmapSize = bitmap ? bitmapBytes : 0;
}

// Null for a handle that fails validation; HandleResendDatagram then erases it from the in-flight
// list.
Buffer* InFlightBuffer(BUFFER_HANDLE hBuffer) {
    if (ValidateHandle(hBuffer) != GC_ERR_SUCCESS) return nullptr;
    // The record names the buffer as the IBuffer it was made with (CreateHandle).
    return static_cast<Buffer*>(static_cast<IBuffer*>(HandleModule(hBuffer)));
}

void DropStoredError() {
    GenTL::Error stored(GenTL::Error::EmptyTag{});
    (void)ErrorCache::GetInstance()->TakeError(stored);
}

void LogInfo(const std::string& message) {
    GLogger::LogInfo(message.c_str());
    TheTap().Call(400, message);
}
void LogDebug(const std::string& message) {
    GLogger::LogDebug(message.c_str());
    TheTap().Call(500, message);
}
// An installed tap counts too, so it gets debug texts even when the logger's level is off.
bool DebugEnabled() { return GLogger::IsEnabled(500) || TheTap().Installed(); }
void LogError(const std::string& message) {
    GLogger::LogError("", message.c_str());
    TheTap().Call(200, message);
}

void SetTapForTesting(Tap tap) { TheTap().Set(std::move(tap)); }

}  // namespace GenTL::udp_engine
