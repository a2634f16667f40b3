#pragma once
// Where a GVSP stream stands among the camera's blocks: the block it expects next,
// and what a packet of a block no receive buffer holds does to that.
//
// Rules (every receiver's, the driver's included):
// - the camera's first leader starts the stream wherever its ids stand (ids that
//   start in the upper half are not older than the initial expectation);
// - the expected block, or one up to kJumpWindow ahead (blocks lost whole), starts
//   there: the stream moves to it;
// - a block up to kStragglerWindow behind is a straggler of a finished block and is
//   dropped, except a leader after the stream accepted nothing for longer than its
//   block time-out (a camera that started its ids again): it restarts the ids there;
// - a block further away either way (a camera that jumped, or restarted far behind,
//   or one forged datagram) does not move the stream: the packet is held aside, and
//   only another packet of the camera's for that block, or one shortly after it,
//   confirms the jump. The receiver then moves to the held block, hands the held
//   packet on as the first of it and the confirming one after it. One forged
//   datagram thus never silences a stream; a real jump loses nothing.
//
// A value type: no lock, no buffer, no clock (the caller says whether the stream was
// silent past its block time-out). Threads: the receive thread that owns it.

#include <cstdint>

#include "platform/gvsp/gvsp_block_id.h"
#include "platform/gvsp/gvsp_wire.h"

namespace tavric::gvsp {

enum class Place {
    kExpected,   // the expected block: it starts
    kNewer,      // newer within the window: the expected block ends, this one starts
    kRestart,    // a leader after a silence: the ids start anew with it
    kStraggler,  // older, within the straggler window: dropped
    kHold,       // far outside the window: held aside, the stream stays where it is
    kConfirmed,  // confirms the held jump: move to HeldBlockId(), the held packet first
};

class StreamPosition {
public:
    explicit constexpr StreamPosition(bool extendedId = false, uint64_t expected = 1)
        : extendedId_(extendedId), expected_(expected) {}

    constexpr uint64_t Expected() const { return expected_; }
    constexpr bool ExtendedId() const { return extendedId_; }
    constexpr bool Holding() const { return holding_; }
    constexpr uint64_t HeldBlockId() const { return heldBlockId_; }

    // A new acquisition: the ids the stream expects and their form; nothing held.
    constexpr void Reset(bool extendedId, uint64_t expected = 1) {
        extendedId_ = extendedId;
        expected_ = expected;
        started_ = false;
        holding_ = false;
    }

    // Moves the expectation to b; what was held is dropped.
    constexpr void MoveTo(uint64_t b) {
        expected_ = b;
        started_ = true;
        holding_ = false;
    }
    // The block b ended with its trailer: the next one is expected.
    constexpr void Finished(uint64_t b) { MoveTo(NextBlockId(b, extendedId_)); }

    // Where a packet of a block no buffer holds belongs (h of the stream's header
    // form). kHold records it as held; kConfirmed forgets the hold (the caller moves
    // to HeldBlockId() and replays the packet it kept).
    constexpr Place Locate(const Header& h, bool silentPastBlockTimeout) {
        const uint64_t b = h.blockId;
        if (!started_ && h.format == kFormatLeader) {
            MoveTo(b);
            return Place::kExpected;
        }
        if (WithinWindow(b, expected_, extendedId_)) {
            switch (CompareBlockIds(b, expected_, extendedId_)) {
                case Order::kSame:
                    return Place::kExpected;
                case Order::kNewer:
                    return Place::kNewer;
                case Order::kOlder:
                    return h.format == kFormatLeader && silentPastBlockTimeout ? Place::kRestart : Place::kStraggler;
            }
        }
        if (holding_ && !(b == heldBlockId_ && h.packetId == heldPacketId_) &&
            (b == heldBlockId_ || BlocksAhead(b, heldBlockId_, extendedId_) <= kJumpWindow) &&
            CompareBlockIds(b, heldBlockId_, extendedId_) != Order::kOlder) {
            holding_ = false;
            return Place::kConfirmed;
        }
        holding_ = true;
        heldBlockId_ = b;
        heldPacketId_ = h.packetId;
        return Place::kHold;
    }

private:
    bool extendedId_ = false;
    uint64_t expected_ = 1;
    bool started_ = false;  // a leader or a move set the expectation
    bool holding_ = false;
    uint64_t heldBlockId_ = 0;
    uint32_t heldPacketId_ = 0;
};

}  // namespace tavric::gvsp
