#pragma once
// The datagram source of the grab thread with packet resend (grab_thread_resend.cpp)
// where the HAL takes datagrams in batches (HALGvspUDPChannel::ReceiveBatch): one
// system call brings up to a batch of datagrams, the payloads of the first ones
// received straight to the places the thread foresaw for the next packets of the
// block it expects. The thread then hands them to its turn one by one as if each
// had come alone; the turn copies a payload that came elsewhere to its own place.
//
// Before a datagram is handed on, the datagrams still to be taken whose payloads
// lie where its payload belongs are put back together whole in their slots, so no
// copy overwrites a payload still to be taken; a datagram that is not a payload of
// the foreseen block (a leader, a trailer, another block's, a malformed one) is put
// back together itself, since the turn reads it whole. A lost packet thus costs a
// move for each datagram after it in the batch, never a rebuild of datagrams that
// came to their own places. Before the block's buffer may be handed on, every
// datagram still to be taken is put back together (Unplace).
//
// Threads: the receive thread only.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"

namespace GenTL::udp_engine {

class ResendBatches {
public:
    // Batched when hal is the image stream's socket channel; otherwise Active() is false.
    ResendBatches(IHALGvspUDP& hal, uint32_t packetSize, bool extendedId)
        : m_hal(dynamic_cast<HALGvspUDP*>(&hal)),
          m_packetSize(packetSize),
          m_extendedId(extendedId),
          m_headerLength(GvspHeaderLength(extendedId)) {
        m_placement.headerLength = m_headerLength;
        m_placement.payloadLength = GvspPayloadPerPacket(packetSize, extendedId);
    }

    bool Active() const { return m_hal != nullptr; }
    // Whether every datagram of the last batch was taken.
    bool Empty() const { return m_next == m_count; }

    // The places of the next batch: the payloads of packets first, first + 1, ... of
    // block blockId go to base + (id - 1) x payload per packet while they end within
    // size bytes, at most `most` of them. Returns the count (0: none foreseen).
    uint32_t Foresee(uint64_t blockId, uint32_t first, uint8_t* base, uint64_t size, uint32_t most) {
        const uint32_t P = m_placement.payloadLength;
        uint32_t n = 0;
        while (first >= 1 && n < std::min(most, kReceiveBatchDatagrams) && uint64_t(first + n) * P <= size) {
            m_placement.payloads[n] = base + uint64_t(first + n - 1) * P;
            ++n;
        }
        m_placement.count = n;
        m_blockId = blockId;
        m_first = first;
        return n;
    }
    void ForeseeNone() { m_placement.count = 0; }

    // A new batch (Empty() first), placed as last foreseen.
    GC_ERROR Receive(uint32_t timeoutMs) {
        m_next = m_count = 0;
        const GC_ERROR rc = m_hal->ReceiveBatch(m_packetSize, timeoutMs, &m_batch, &m_count,
                                                m_placement.count ? &m_placement : nullptr);
        if (rc != GC_ERR_SUCCESS) {
            m_count = 0;
            m_placement.count = 0;
        }
        return rc;
    }

    // The next datagram of the batch, ready to be handled: its payload (payload not
    // null) left where it came only where copying it to its own place overwrites no
    // payload still to be taken. Valid until the next receive.
    SocketDatagram& Take() {
        SocketDatagram& d = m_batch[m_next++];
        if (m_placement.count == 0) return d;
        GvspPacketHeaderInfo h;
        const bool ours = d.status == GC_ERR_SUCCESS && d.length > m_headerLength &&
                          GetPktHeaderInfo(d.data, m_headerLength, m_headerLength, &h) == GC_ERR_SUCCESS &&
                          (h.status & ~kGvspStatusPacketResend) == 0 && h.packetFormat == kGvspFormatPayload &&
                          (h.extendedId != 0) == m_extendedId && h.blockId == m_blockId && h.packetId >= 1;
        if (!ours) {
            Rebuild(d);  // read whole
            return d;
        }
        const uint32_t P = m_placement.payloadLength;
        // Its own place, by the first foreseen one (packet m_first's), as an address:
        // an id far from it names no place of this batch.
        const uintptr_t own = reinterpret_cast<uintptr_t>(m_placement.payloads[0]) +
                              uintptr_t((int64_t(h.packetId) - int64_t(m_first)) * int64_t(P));
        if (own != reinterpret_cast<uintptr_t>(d.payload)) UnplaceAt(own, std::min(d.length - m_headerLength, P));
        return d;
    }

    // Puts the datagrams still to be taken back together whole in their slots.
    void Unplace() {
        for (uint32_t i = m_next; i < m_count; ++i) Rebuild(m_batch[i]);
        m_placement.count = 0;
    }

private:
    // The datagrams still to be taken whose payloads lie within [at, at + bytes).
    void UnplaceAt(uintptr_t at, uint64_t bytes) {
        const uint32_t P = m_placement.payloadLength;
        for (uint32_t i = m_next; i < m_count; ++i) {
            SocketDatagram& d = m_batch[i];
            const uintptr_t from = reinterpret_cast<uintptr_t>(d.payload);
            if (d.payload && from < at + bytes && at < from + P) Rebuild(d);
        }
    }
    void Rebuild(SocketDatagram& d) {
        if (!d.payload) return;
        // A datagram cut short (its status says so) brings no more than a payload.
        const uint32_t n =
            std::min({d.length - m_headerLength, m_placement.payloadLength, m_packetSize - m_headerLength});
        std::memcpy(d.data + m_headerLength, d.payload, n);
        d.payload = nullptr;
    }

    HALGvspUDP* const m_hal;
    const uint32_t m_packetSize;
    const bool m_extendedId;
    const uint32_t m_headerLength;
    BatchPlacement m_placement;
    uint64_t m_blockId = 0;
    uint32_t m_first = 0;  // the packet id of the first foreseen place
    SocketDatagram* m_batch = nullptr;
    uint32_t m_count = 0;
    uint32_t m_next = 0;
};

}  // namespace GenTL::udp_engine
