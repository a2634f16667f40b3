// Fuzz target: arbitrary bytes as a received GVSP datagram. The first four bytes
// choose the stream's packet size, the payload type its leader announced and
// whether packet resend is on; the rest is the datagram, passed with its exact
// length. Every parser must take it or refuse it without reading past it; the
// block is then finished as a receiver would. The shared block assembler gives the
// same datagram its verdict twice over a small block (a duplicate the second time)
// and places it in a stream position (held, then confirmed by itself as another
// packet); its counts never pass the block's packets.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gentl/hal/gvsp_packet.h"
#include "platform/gvsp/gvsp_block.h"
#include "platform/gvsp/gvsp_stream_position.h"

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

    namespace gvsp = tavric::gvsp;
    const gvsp::Header h = GenTL::ToHeader(header);
    const uint32_t ids = 1 + data[2] % 16;
    std::vector<uint8_t> bitmap(gvsp::BitmapBytes(ids));
    gvsp::Block block;
    block.Start(h.blockId, ids, gvsp::PayloadPerPacket(packetSize, h.extendedId), bitmap.data(),
                uint32_t(bitmap.size()));
    const uint32_t bytes = length > h.Length() ? length - h.Length() : 0;
    for (int turn = 0; turn < 2; ++turn) {
        const gvsp::Accepted a = block.Accept(h, bytes);
        if (a.verdict == gvsp::Verdict::kPayload || a.verdict == gvsp::Verdict::kLeader ||
            a.verdict == gvsp::Verdict::kTrailer)
            block.Placed(h, a.noPlace || h.format != gvsp::kFormatPayload ? 0 : bytes, data[3] & 2);
        if (block.ReceivedPackets() > ids) std::abort();
    }
    gvsp::StreamPosition position(h.extendedId, uint64_t(data[3]) + 1);
    position.MoveTo(uint64_t(data[3]) + 1);
    (void)position.Locate(h, data[3] & 4);
    gvsp::Header other = h;
    other.packetId ^= 1;
    if (position.Locate(other, false) == gvsp::Place::kConfirmed) position.MoveTo(position.HeldBlockId());
    return 0;
}
