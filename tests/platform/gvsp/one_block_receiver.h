/*
 * Turns raw GVSP datagrams into a list of delivered images. Receive decodes the header and drops
 * what cannot belong to the stream; the stream position then decides whether a packet of another
 * block is dropped, held or starts a new block. The block judges each packet, and payload bytes
 * are copied into the image before they are recorded. A trailer or the start of another block ends
 * the current one. The image and bitmap are reused from block to block, and callers must call End
 * after the last datagram to get a block that had no trailer.
 */
#pragma once
// A receiver made of the assembler alone, the way every real one uses it: one block
// at a time, completed at its trailer (no packet resend), a far jump's held datagram
// handed on once it is confirmed. The sequences run through it give the verdicts
// the real receivers must give.

#include <cstring>
#include <vector>

#include "platform/gvsp/gvsp_block.h"
#include "platform/gvsp/gvsp_stream_position.h"
#include "platform/gvsp/gvsp_wire.h"

namespace tavric::testing::gvsp_sequences {

struct DeliveredBlock {
    uint64_t blockId;
    bool complete;
    std::vector<uint8_t> image;
};

class OneBlockReceiver {
public:
    OneBlockReceiver(bool extendedIds, uint32_t payloadPerPacket, uint32_t imageBytes)
        : position_(extendedIds),
          perPacket_(payloadPerPacket),
          image_(imageBytes),
          packets_((imageBytes + payloadPerPacket - 1) / payloadPerPacket + 2),
          bitmap_(gvsp::BitmapBytes(packets_)) {}

    void Receive(const std::vector<uint8_t>& d) {
        gvsp::Header h;
        if (!gvsp::DecodeHeader(d.data(), d.size(), &h) || h.extendedId != position_.ExtendedId() || !h.StatusTaken() ||
            !h.KnownFormat() || h.blockId == 0)
            return;
        if (!block_.Started() || h.blockId != block_.BlockId()) {
            switch (position_.Locate(h, false)) {
                case gvsp::Place::kStraggler:
                    return;
                case gvsp::Place::kHold:
                    held_ = d;
                    return;
                case gvsp::Place::kConfirmed: {
                    // The open block is closed first, then the position moves, so the held
                    // datagram finds its block expected instead of being held again. It is
                    // replayed before the packet that confirmed it, which keeps their arrival
                    // order.
                    End();
                    position_.MoveTo(position_.HeldBlockId());
                    const std::vector<uint8_t> held = std::move(held_);
                    Receive(held);
                    Receive(d);
                    return;
                }
                case gvsp::Place::kNewer:
                case gvsp::Place::kRestart:
                    position_.MoveTo(h.blockId);
                    [[fallthrough]];
                case gvsp::Place::kExpected:
                    End();
                    // Clearing the image leaves zeros where packets are lost, not bytes of the
                    // block before.
                    std::memset(image_.data(), 0, image_.size());
                    block_.Start(h.blockId, packets_, perPacket_, bitmap_.data(), uint32_t(bitmap_.size()));
                    break;
            }
        }
        const uint32_t bytes = uint32_t(d.size() - h.Length());
        const gvsp::Accepted a = block_.Accept(h, bytes);
        switch (a.verdict) {
            case gvsp::Verdict::kPayload: {
                uint32_t n = 0;
                if (!a.noPlace && a.offset < image_.size()) {
                    // Clips to the image's end: at offset 280 of 300 bytes, a 56-byte payload
                    // stores 20.
                    n = uint32_t(std::min<uint64_t>(bytes, image_.size() - a.offset));
                    std::memcpy(image_.data() + a.offset, d.data() + h.Length(), n);
                }
                block_.Placed(h, n);
                return;
            }
            case gvsp::Verdict::kLeader: {
                gvsp::Leader l;
                if (gvsp::DecodeLeader(d.data() + h.Length(), bytes, &l) != gvsp::Decoded::kOk) return;
                block_.Placed(h, 0, l.sizeX == 1);
                return;
            }
            case gvsp::Verdict::kTrailer: {
                gvsp::Trailer t;
                if (gvsp::DecodeTrailer(d.data() + h.Length(), bytes, gvsp::kPayloadImage, &t) != gvsp::Decoded::kOk)
                    return;
                block_.Placed(h, 0);
                // End resets the block, so its id has to be read first.
                const uint64_t b = block_.BlockId();
                End();
                position_.Finished(b);
                return;
            }
            default:
                return;
        }
    }
    // The block in progress is handed on as it stands.
    void End() {
        if (!block_.Started()) return;
        // Having every packet is not enough: payloads that stored fewer bytes than the image holds
        // leave the block incomplete.
        delivered_.push_back({block_.BlockId(), block_.Complete() && block_.ReceivedBytes() == image_.size(), image_});
        block_ = gvsp::Block{};
    }
    const std::vector<DeliveredBlock>& Delivered() const { return delivered_; }

private:
    gvsp::StreamPosition position_;
    uint32_t perPacket_;
    std::vector<uint8_t> image_;
    // Declared before bitmap_, whose initializer reads it. For 300 bytes in payloads of 56 it is 6
    // + 2 = 8.
    uint32_t packets_;
    std::vector<uint8_t> bitmap_;
    gvsp::Block block_;
    std::vector<uint8_t> held_;
    std::vector<DeliveredBlock> delivered_;
};

}  // namespace tavric::testing::gvsp_sequences
