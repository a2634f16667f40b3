// The four field resets of a buffer, one per step of its life cycle. The caller holds
// the buffer's infoLock (or is the only one who can reach the buffer).

#include "gentl/modules/buffer.h"
#include "gentl/stream/buffer_state_machine.h"

namespace GenTL {
namespace {

// What announcing and queueing for input both clear: the delivery values of the
// previous block.
void ClearDelivery(Buffer& b) {
    b.newData = false;
    b.incomplete = false;
    b.sizeFilled = 0;
    b.width = b.height = 0;
    b.xOffset = b.yOffset = 0;
    b.xPadding = b.yPadding = 0;
    b.frameId = 0;
    b.imagePresent = false;
    b.imageOffset = 0;
    b.payloadType = 0;
    b.pixelFormat = 0;
    b.deliveredImageHeight = 0;
    b.deliveredChunkPayloadSize = 0;
    b.chunkLayoutId = 0;
    b.fileName.clear();
    b.dataSize = 0;
    b.timestamp = 0;
    b.dataLargerThanBuffer = false;
    b.containsChunkData = false;
    b.hostReceiveTime = 0;
}

// What an engine starts every block with.
void ClearAssembly(Buffer& b) {
    b.receivedBytes = 0;
    b.nextPacketId = 0;
    b.resendRequestCount = 0;
    b.missingPackets = 0;
    b.leaderSeen = false;
    b.trailerSeen = false;
    b.packetBitmap = nullptr;  // only forgotten: the engine that set it owns it
    b.packetBitmapSize = 0;
    b.trailerPacketId = 0;
}

}  // namespace

void BufferStateMachine::ResetBufferInfo(Buffer& b) {
    b.state.exchange(BufferState::Announced);
    ClearDelivery(b);
    b.queued = false;
    b.acquiring = false;
    b.pixelFormatNamespace = PIXELFORMAT_NAMESPACE_PFNC_32BIT;
    b.pixelEndianness = PIXELENDIANNESS_LITTLE;
    ClearAssembly(b);
    b.packetSeen = false;
    b.trailerHeight = 0;
}

void BufferStateMachine::PrepareBufferForInput(Buffer& b) {
    b.state.exchange(BufferState::Queued);
    ClearDelivery(b);
    b.queued = true;
    b.acquiring = false;
    b.trailerPacketId = 0;
}

void BufferStateMachine::PrepareBufferForFill(Buffer& b) {
    b.engineHolds = true;
    b.state.exchange(BufferState::Fill);
    b.queued = true;
    b.acquiring = true;
    b.incomplete = true;
    b.sizeFilled = 0;
    b.frameId = 0;
    b.imagePresent = false;
    b.dataLargerThanBuffer = false;
    b.containsChunkData = false;
    ClearAssembly(b);
}

}  // namespace GenTL
