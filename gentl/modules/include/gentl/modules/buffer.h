#pragma once
// GenTL::Buffer: the buffer module, one per buffer announced on a data stream; the
// one record of what the producer knows about the buffer (memory, the values
// DSGetBufferInfo answers, the state, what the receivers keep while filling it).
// As a port it has no registers, URL or events: its port operations are stubs that
// record -1003, except GetNumPortURLs, which answers 0.
//
// Ownership: the stream framework creates, announces and deletes it; the buffer does
// not own the memory at `base` (the framework frees memory it allocated itself).
// Threads: `state` is atomic (every write an exchange, so the state machine may test
//          it holding only a queue lock); every other field of the first block is
//          read and written under `infoLock`; `resendRequests` only under `resendLock`.
//          The port stubs touch no field and take no lock.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "gentl/modules/base_module.h"

namespace GenTL {

// Buffer states of the stream's buffer state machine.
enum class BufferState : int32_t {
    Announced = 0,  // known to the stream, not queued
    Queued = 1,     // in the input queue, waiting to be filled
    Output = 2,     // filled, in the output queue, waiting for delivery
    User = 3,       // delivered to the consumer
    Fill = 4,       // being filled by a receive engine
    Discarded = 5,  // not (or no longer) announced on a stream
};

struct ResendRequest;  // a pending resend request of the socket receivers

// What the UDP engine keeps per buffer while it fills it, beside the assembly fields.
struct BufferReception {
    uint64_t packetsReceived = 0;
    bool blockEnded = false;  // trailer or a newer block seen
    // The block assembler's verdict that every packet of the block came (all its ids,
    // or for a block that ends at its trailer, the trailer and every id before it):
    // set by the receive thread, read where the block is handed on.
    bool complete = false;
    int64_t firstPacketDeadlineNs = 0;  // the inter-packet deadline
    int64_t blockDeadlineNs = 0;        // the block's expiry
    // The block's payload per packet, by the header form of its first packet (0:
    // none came yet): every payload of the block is placed by it, whatever its form.
    uint32_t payloadPerPacket = 0;
};

class Buffer final : public IBuffer, public BaseModule {
public:
    Buffer() = default;
    ~Buffer() override = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    GC_ERROR ReadPort(uint64_t iAddress, void* pBuffer, size_t* piSize) override;
    GC_ERROR WritePort(uint64_t iAddress, const void* pBuffer, size_t* piSize) override;
    GC_ERROR GetPortURL(char* sURL, size_t* piSize) override;
    GC_ERROR GetPortInfo(PORT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) override;
    GC_ERROR RegisterEvent(EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) override;
    GC_ERROR UnregisterEvent(EVENT_TYPE iEventID) override;
    GC_ERROR GetNumPortURLs(uint32_t* piNumURLs) override;
    GC_ERROR GetPortURLInfo(uint32_t iURLIndex, URL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                            size_t* piSize) override;
    GC_ERROR ReadPortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;
    GC_ERROR WritePortStacked(PORT_REGISTER_STACK_ENTRY* pEntries, size_t* piNumEntries) override;

    // ---- Delivery information and state (the stream's buffer state machine) ----
    // Memory and the consumer's pointer (BUFFER_INFO_BASE, _SIZE, _USER_PTR).
    void* base = nullptr;
    uint64_t size = 0;
    void* userPointer = nullptr;
    // BUFFER_INFO_NEW_DATA, _IS_QUEUED, _IS_ACQUIRING, _IS_INCOMPLETE; newData is
    // cleared each time it is answered.
    bool8_t newData = false;
    bool8_t queued = false;
    bool8_t acquiring = false;
    bool8_t incomplete = false;
    uint64_t sizeFilled = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t xOffset = 0;
    uint64_t yOffset = 0;
    uint64_t xPadding = 0;
    uint64_t yPadding = 0;
    uint64_t frameId = 0;
    bool8_t imagePresent = false;
    uint64_t imageOffset = 0;
    uint64_t payloadType = 0;
    uint64_t pixelFormat = 0;
    uint64_t pixelFormatNamespace = 0;  // PIXELFORMAT_NAMESPACE_PFNC_32BIT once announced
    uint64_t deliveredImageHeight = 0;
    uint64_t deliveredChunkPayloadSize = 0;
    uint64_t chunkLayoutId = 0;
    std::string fileName;
    int32_t pixelEndianness = 0;  // PIXELENDIANNESS_LITTLE once announced
    uint64_t dataSize = 0;
    uint64_t timestamp = 0;  // BUFFER_INFO_TIMESTAMP and BUFFER_INFO_TIMESTAMP_NS
    bool8_t dataLargerThanBuffer = false;
    bool8_t containsChunkData = false;
    // True when the consumer gave the memory (DSAnnounceBuffer), false when the
    // stream allocated it (DSAllocAndAnnounceBuffer).
    bool8_t consumerMemory = false;
    // The start of the buffer's memory: the consumer's pointer, or what the stream
    // allocated (freed by the stream only then). The data pointer may stand past a
    // header area in it; revoking and releasing go by this, never by the data pointer.
    void* allocation = nullptr;
    uint64_t announcedIndex = 0;       // position in the announced list, when renumbered
    uint32_t genDcDescriptorSize = 0;  // set by the RDMA stream before its regions are registered
    std::atomic<BufferState> state{BufferState::Discarded};
    // Set when an engine takes the buffer to fill it, cleared when the engine hands it
    // on (delivered, or given back to the input) and whenever the stream is not
    // grabbing: until then the engine may still write its memory, even after the
    // consumer queued it again, so a grabbing stream does not let it be revoked.
    std::atomic<bool> engineHolds{false};
    // Block assembly, written by the receive engines.
    uint32_t receivedBytes = 0;  // payload bytes of the block being filled
    bool8_t packetSeen = false;
    uint32_t nextPacketId = 0;  // highest packet id received plus one
    uint64_t resendRequestCount = 0;
    bool8_t trailerSeen = false;
    bool8_t leaderSeen = false;
    uint64_t trailerHeight = 0;
    int32_t missingPackets = 0;
    uint8_t* packetBitmap = nullptr;  // not owned: the engine that sets it frees it
    uint32_t packetBitmapSize = 0;    // bytes
    uint32_t trailerPacketId = 0;
    uint64_t hostReceiveTime = 0;  // 100-ns units since 1601-01-01 (buffer information 1001)
    // The driver-assisted receivers': the blocks the driver lost for want of a queued
    // request between the completion before this block's and its own (the stream's
    // underruns).
    uint64_t underrunsBefore = 0;
    std::mutex infoLock;  // the buffer lock: guards every field above but the state

    // ---- Receivers' own bookkeeping ----
    BufferReception reception;
    std::vector<ResendRequest*> resendRequests;  // guarded by resendLock
    std::mutex resendLock;
    // Two further locks, made and destroyed with the buffer, for the stream engines.
    std::mutex engineLocks[2];

    // ---- The announcing state machine's own ----
    size_t announcedSlot = 0;  // its place in the machine's announced list
};

// The buffer a module is, or null: Buffer is final, so its type alone decides, without
// the search through the bases a dynamic_cast makes (tens of thousands of buffers are
// looked up at each start and stop).
inline Buffer* AsBuffer(IBaseModule* module) {
    if (!module || typeid(*module) != typeid(Buffer)) return nullptr;
    return static_cast<Buffer*>(dynamic_cast<void*>(module));
}

}  // namespace GenTL
