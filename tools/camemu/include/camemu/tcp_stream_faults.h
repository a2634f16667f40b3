#pragma once
// Faults a test can inject into the emulated camera's TCP stream channel.

#include <chrono>
#include <cstdint>

namespace tavric::camemu {

struct TcpStreamFaults {
    uint32_t piece_bytes = 0;            // blocks go out in pieces of this size (0: whole)
    std::chrono::milliseconds pause{0};  // between two pieces
    int32_t length_offset = 0;           // added to the data length field of every block
    // The connection is closed after this many bytes of the next block (0: never).
    uint32_t close_after_bytes = 0;
};

}  // namespace tavric::camemu
