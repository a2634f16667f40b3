#pragma once
// One GVSP block's assembly state, and the verdict on each packet of it: where a
// payload goes, whether a packet is a duplicate, of another block, or malformed,
// which packets a gap leaves behind, and when the block is complete. Every receiver
// (the socket threads, the event-sensor receivers, the driver) keeps one per block
// being assembled and does only its transport's part: receiving, copying the bytes
// to the offset the verdict names, handing the finished block on.
//
// Packet ids: 0 is the leader, 1 .. the payload packets, the trailer any id (the
// last). Only ids below the block's packet count are recorded and counted; a packet
// past them has no place in the block.
//
// The short last packet: every payload packet of a block carries a whole packet
// payload but the block's last, which may be shorter. Which one is last shows only
// later, so a short packet holds its slot only while it may still be the last: a
// longer packet for the same slot takes it over, and a packet with a higher id, or a
// trailer naming another last packet, takes it back. A slot held by a whole packet
// is never taken again.
//
// Use: Start at the block's first packet; Accept each packet (no state changes but
// a short packet given back); place its bytes; Placed to record it. A leader or
// trailer the receiver cannot read is simply not Placed.
//
// A value type: no lock, no log, no buffer memory (the bitmap is the caller's, one
// bit per packet id, 0x80 >> (id & 7) of byte id >> 3). Threads: the caller's lock.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/gvsp/gvsp_block_id.h"
#include "platform/gvsp/gvsp_wire.h"

namespace tavric::gvsp {

constexpr uint32_t BitmapBytes(uint32_t packets) { return (packets + 7) / 8; }

enum class Verdict {
    kLeader,      // this block's leader: read it, then Placed
    kPayload,     // place the payload at Accepted::offset (unless it has none), then Placed
    kTrailer,     // this block's trailer: read it, then Placed
    kDuplicate,   // its packet id came already: dropped
    kOlderBlock,  // of an older block than this one
    kNewerBlock,  // of a newer block: this one ends
    kMalformed,   // a status, format or id no block takes: dropped
};

struct Accepted {
    Verdict verdict = Verdict::kMalformed;
    uint64_t offset = 0;   // kPayload: (packet id - 1) x payload per packet
    bool noPlace = false;  // id 0, or at or past the block's packets: placed nowhere, never counted
    bool late = false;     // behind the next expected packet id: it fills a gap
    bool gap = false;      // packets gapFirst..gapLast are missing before it
    uint32_t gapFirst = 0, gapLast = 0;
    // A short packet it showed was not the last was given back: its id and bytes.
    uint32_t gaveBackId = 0, gaveBackBytes = 0;
};

class Block {
public:
    // A block of `packets` packet ids (leader and trailer included) with whole
    // payloads of payloadPerPacket bytes; bitmap of BitmapBytes(packets) or fewer
    // bytes (cleared here), or null. A buffer with room for fewer packets (roomPackets,
    // or fewer bits in the bitmap: a part of a multipart buffer, a buffer smaller
    // than the stream's blocks) assembles only the ids it has room for: the ids past
    // them have no place, are never counted (so a resent one cannot pass for a new
    // one), and the block is complete with its trailer and every id it has room
    // for before it.
    void Start(uint64_t blockId, uint32_t packets, uint32_t payloadPerPacket, uint8_t* bitmap, uint32_t bitmapBytes,
               uint32_t roomPackets = UINT32_MAX) {
        *this = Block{};
        blockId_ = blockId;
        packets_ = std::min(packets, roomPackets);
        if (bitmap && uint64_t(bitmapBytes) * 8 < packets_) packets_ = bitmapBytes * 8;
        roomOnly_ = packets_ < packets;
        perPacket_ = payloadPerPacket;
        bitmap_ = bitmap;
        bitmapBytes_ = bitmap ? bitmapBytes : 0;
        if (bitmap_ && bitmapBytes_) std::memset(bitmap_, 0, bitmapBytes_);
    }
    // A block that is not being assembled: every packet is of another block.
    bool Started() const { return packets_ != 0; }

    uint64_t BlockId() const { return blockId_; }
    uint32_t Packets() const { return packets_; }
    uint32_t PayloadPerPacket() const { return perPacket_; }
    uint32_t NextPacketId() const { return next_; }
    uint32_t ReceivedPackets() const { return received_; }
    uint64_t ReceivedBytes() const { return bytes_; }
    uint32_t MissingPackets() const { return packets_ > received_ ? packets_ - received_ : 0; }
    bool LeaderSeen() const { return leaderSeen_; }
    bool TrailerSeen() const { return trailerSeen_; }
    uint32_t TrailerPacketId() const { return trailerId_; }
    // The short payload packet holding its slot while it may be the last (0: none).
    uint32_t ShortPacketId() const { return shortId_; }
    // The payload per packet the block's payloads are placed by, where a receiver
    // learns it only with the block's first packet (one taking both header forms
    // places a block by its first packet's form): set before Accept.
    void PlaceBy(uint32_t payloadPerPacket) { perPacket_ = payloadPerPacket; }
    bool PacketReceived(uint32_t p) const {
        return bitmap_ && (p >> 3) < bitmapBytes_ && (bitmap_[p >> 3] & (0x80u >> (p & 7)));
    }

    // The verdict on packet h with payloadBytes bytes after its header.
    Accepted Accept(const Header& h, uint32_t payloadBytes) {
        Accepted a;
        if (!h.StatusTaken() || !h.KnownFormat() || h.blockId == 0) return a;
        if (h.blockId != blockId_ || !Started()) {
            a.verdict = !Started() || CompareBlockIds(h.blockId, blockId_, h.extendedId) == Order::kNewer
                            ? Verdict::kNewerBlock
                            : Verdict::kOlderBlock;
            return a;
        }
        const uint32_t p = h.packetId;
        if (h.format == kFormatPayload) {
            switch (ClaimSlot(p, payloadBytes)) {
                case Claim::kDuplicate:
                    return Duplicate(a);
                case Claim::kGiveBackShortAndTake:
                    GiveBackShort(a);
                    break;
                case Claim::kTake:
                    break;
            }
            a.verdict = Verdict::kPayload;
            // Id 0 is the leader's: a payload with it has no place.
            a.offset = p == 0 ? 0 : uint64_t(p - 1) * perPacket_;
            a.noPlace = p == 0;
        } else {
            if (PacketReceived(p)) return Duplicate(a);
            a.verdict = h.format == kFormatLeader ? Verdict::kLeader : Verdict::kTrailer;
        }
        if (p >= packets_) a.noPlace = true;
        if (p < packets_ && !(a.verdict == Verdict::kPayload && p == 0)) {
            if (p > next_) {
                a.gap = true;
                a.gapFirst = next_;
                a.gapLast = p - 1;
            } else if (p < next_) {
                a.late = true;
            }
        } else if (roomOnly_ && h.format == kFormatTrailer && next_ < packets_) {
            // A trailer past the room: the ids the buffer has room for still missing.
            a.gap = true;
            a.gapFirst = next_;
            a.gapLast = packets_ - 1;
        }
        return a;
    }

    // Records packet h as placed with `counted` of its payload bytes in the buffer.
    // endsAtTrailer (a leader's): the block's size shows only at its trailer (an
    // event block, one pixel wide), so it is complete with its trailer and every
    // packet before it. payloadBytes: the bytes the packet carried (when a buffer
    // too small took fewer of them; UINT32_MAX: `counted`): only a packet that
    // carried fewer than a whole payload is short. Returns the bytes of a short
    // packet a trailer gave back.
    uint32_t Placed(const Header& h, uint32_t counted, bool endsAtTrailer = false, uint32_t payloadBytes = UINT32_MAX) {
        const uint32_t p = h.packetId;
        uint32_t gaveBack = 0;
        if (h.format == kFormatLeader) {
            leaderSeen_ = true;
            endsAtTrailer_ = endsAtTrailer;
        } else if (h.format == kFormatTrailer) {
            trailerSeen_ = true;
            trailerId_ = p;
            // A short packet other than the one just before the trailer was not the last.
            if (shortId_ != 0 && uint64_t(shortId_) + 1 != p) {
                Accepted given;
                GiveBackShort(given);
                gaveBack = given.gaveBackBytes;
            }
        }
        if (p >= packets_ || (h.format == kFormatPayload && p == 0)) return gaveBack;
        if (bitmap_ && (p >> 3) < bitmapBytes_) bitmap_[p >> 3] |= uint8_t(0x80u >> (p & 7));
        ++received_;
        bytes_ += counted;
        if (h.format != kFormatTrailer) next_ = std::max(next_, p + 1);
        if (h.format == kFormatPayload && (payloadBytes == UINT32_MAX ? counted : payloadBytes) < perPacket_) {
            shortId_ = p;
            shortBytes_ = counted;
        }
        return gaveBack;
    }

    // Every packet of the block came: all its ids, or for a block that ends at its
    // trailer, the leader, the trailer and every id before the trailer's.
    bool Complete() const {
        if (roomOnly_) {
            if (!trailerSeen_) return false;
            return trailerId_ >= packets_ ? received_ == packets_
                                          : received_ == uint64_t(trailerId_) + 1 && next_ <= trailerId_;
        }
        if (packets_ != 0 && received_ == packets_) return true;
        // Past the payloads the next expected id: a trailer does not move it.
        return endsAtTrailer_ && leaderSeen_ && trailerSeen_ && received_ == uint64_t(trailerId_) + 1 &&
               next_ <= trailerId_;
    }
    // Whether the buffer has room for fewer ids than the stream's blocks have.
    bool RoomOnly() const { return roomOnly_; }

private:
    // The short-last-packet rule: whether payload packet p of `bytes` payload bytes
    // takes its slot, and whether the short packet held so far must be given back
    // first (its bit cleared, its bytes and count taken back).
    enum class Claim { kTake, kGiveBackShortAndTake, kDuplicate };
    Claim ClaimSlot(uint32_t p, uint32_t bytes) const {
        if (PacketReceived(p)) {
            // Taken: only a longer packet takes over a short one's slot.
            return p == shortId_ && bytes > shortBytes_ ? Claim::kGiveBackShortAndTake : Claim::kDuplicate;
        }
        if (bytes < perPacket_ && uint64_t(p) + 1 < next_) return Claim::kDuplicate;  // a packet behind it came
        return shortId_ != 0 && p > shortId_ ? Claim::kGiveBackShortAndTake : Claim::kTake;
    }
    Accepted& Duplicate(Accepted& a) {
        a.verdict = Verdict::kDuplicate;
        return a;
    }
    void GiveBackShort(Accepted& a) {
        if (shortId_ == 0) return;
        a.gaveBackId = shortId_;
        a.gaveBackBytes = shortBytes_;
        if (bitmap_ && (shortId_ >> 3) < bitmapBytes_) bitmap_[shortId_ >> 3] &= uint8_t(~(0x80u >> (shortId_ & 7)));
        bytes_ -= std::min<uint64_t>(bytes_, shortBytes_);
        if (received_ > 0) --received_;
        shortId_ = 0;
        shortBytes_ = 0;
    }

    uint64_t blockId_ = 0;
    uint32_t packets_ = 0;
    uint32_t perPacket_ = 0;
    uint8_t* bitmap_ = nullptr;
    uint32_t bitmapBytes_ = 0;
    uint32_t next_ = 0;
    uint32_t received_ = 0;
    uint64_t bytes_ = 0;
    uint32_t trailerId_ = 0;
    uint32_t shortId_ = 0;
    uint32_t shortBytes_ = 0;
    bool leaderSeen_ = false;
    bool trailerSeen_ = false;
    bool endsAtTrailer_ = false;
    bool roomOnly_ = false;
};

}  // namespace tavric::gvsp
