// Fuzz target: arbitrary bytes as a received GVSP datagram. The first four bytes
// choose the stream's packet size, the payload type its leader announced and
// whether packet resend is on; the rest is the datagram, passed with its exact
// length. Every parser must take it or refuse it without reading past it; the
// block is then finished as a receiver would.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gentl/hal/gvsp_packet.h"

namespace {

constexpr uint16_t kTypes[] = {GenTL::kGvspPayloadImage, GenTL::kGvspPayloadChunkData,
                               GenTL::kGvspPayloadImageExtendedChunk, 0x0003};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint32_t packetSize = uint32_t(data[0]) << 8 | data[1];
    uint16_t payloadType = kTypes[data[2] & 3];
    const bool resend = data[3] & 1;
    // The datagram in an allocation of its own exact size, so that a read past it is
    // a read past the allocation.
    std::vector<uint8_t> datagram(data + 4, data + size);
    const uint32_t length = uint32_t(datagram.size());
    std::vector<uint8_t> memory(1024);
    GenTL::Buffer buffer;
    buffer.base = memory.data();
    buffer.size = memory.size();
    GenTL::GvspPacketHeaderInfo header;
    if (GenTL::GetPktHeaderInfo(datagram.data(), length ? length : 1, length, &header) != GenTL::GC_ERR_SUCCESS)
        return 0;
    bool done = false;
    switch (header.packetFormat) {
        case GenTL::kGvspFormatLeader:
            GenTL::ParseGVSPLeaderResend(payloadType, datagram.data(), length, buffer, header);
            break;
        case GenTL::kGvspFormatTrailer:
            GenTL::ParseGVSPTrailer(payloadType, resend, datagram.data(), length, buffer, &done, header);
            break;
        default:
            GenTL::ParseGVSPPayload(payloadType, packetSize, datagram.data(), length, buffer, header);
            break;
    }
    buffer.frameId = header.blockId;
    uint64_t last = data[3], images = 0, packets = 0, incomplete = 0;
    GenTL::FinalizeBlockInfo(payloadType, header.extendedId != 0,
                             GenTL::GvspBlockCounters{last, images, packets, incomplete}, buffer, nullptr);
    return 0;
}
