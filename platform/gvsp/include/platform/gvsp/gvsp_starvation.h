#pragma once
// Blocks lost for want of a receive buffer (the stream's underruns), counted by one
// rule on every receiver that takes a buffer per block as its packets come (the
// socket receiver with packet resend and the driver's reassembly): a block none of
// whose packets found a buffer is one underrun, counted once a packet of another
// block came. A block that finds a buffer in the end is assembled from there on and
// is no underrun; so the last block before a buffer is queued again counts only when
// the camera's next block shows that none came for it.
//
// A value type: no lock, no clock. Threads: the receive thread that owns it.

#include <cstdint>

namespace tavric::gvsp {

class Starvation {
public:
    // A packet of block b found a buffer (or none): the underruns it shows, 0 or 1.
    constexpr uint32_t Found(uint64_t b, bool buffer) {
        const uint32_t lost = waiting_ && blockId_ != b ? 1 : 0;
        waiting_ = !buffer;
        blockId_ = b;
        return lost;
    }
    // The last packet that asked found no buffer.
    constexpr bool Starved() const { return waiting_; }

private:
    bool waiting_ = false;  // block blockId_ has found no buffer so far
    uint64_t blockId_ = 0;
};

}  // namespace tavric::gvsp
