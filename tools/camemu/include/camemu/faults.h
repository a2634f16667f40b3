#pragma once
// Faults a test can inject into the emulated camera.

#include <chrono>
#include <cstdint>
#include <set>

namespace tavric::camemu {

// Stream-channel faults. They apply to first transmissions only; packets sent
// again on a resend request always go out (unless drop_resends is set), so a host
// that asks for resends can always complete its frames.
struct StreamFaults {
    double loss_ratio = 0;                 // 0..1, each packet dropped with this chance
    std::set<uint32_t> drop_packet_ids{};  // packet ids dropped in every block (0 = leader)
    double reorder_ratio = 0;              // chance that a packet is held back and sent after the next
    double duplicate_ratio = 0;            // chance that a packet is sent twice
    bool drop_resends = false;             // apply loss_ratio to resent packets as well, each
                                           // transmission of a packet lost independently
    uint32_t restart_ids_after = 0;        // after this many blocks the ids start at 1 again
                                           // (a camera that rebooted); 0: never
    uint32_t forged_leader_after = 0;      // after this many blocks one leader of a block
    uint64_t forged_leader_ahead = 0;      // this far ahead goes out first, from the stream
                                           // socket (what a forger sends); 0: never
    uint32_t seed = 12345;
};

// Control-channel faults, each consumed by the next GVCP requests that need an
// answer (discovery included). Counters count requests, not packets.
struct ControlFaults {
    int drop_next_replies = 0;                       // executed, but no acknowledge is sent
    std::chrono::milliseconds reply_delay{0};        // every acknowledge waits this long
    int pending_next = 0;                            // answered with PENDING_ACK first...
    std::chrono::milliseconds pending_announced{0};  // ...announcing this time...
    std::chrono::milliseconds pending_actual{0};     // ...and the real acknowledge after this
    int busy_next = 0;                               // answered with status BUSY, not executed
    bool silent = false;                             // a lost camera: nothing is answered or streamed
};

}  // namespace tavric::camemu
