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
// back together itself, since the turn reads it whole. A lost packet shifts every
// payload after it in the batch one place early: such a run (whole payloads of the
// block at consecutive places, their ids rising, none taken yet in this batch, so
// their own places hold nothing received) is moved to its own places at once, the
// last first, each payload moved once; the turn then finds each at its place.
// Before the block's buffer may be handed on, every datagram still to be taken is
// put back together (Unplace).
//
// Threads: the receive thread only.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <functional>

#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"
#include "platform/gvsp/gvsp_wire.h"

namespace GenTL::udp_engine {

class ResendBatches {
public:
    // Writes into the foreseen block's buffer outside a receive: runs write() and
    // returns true while the buffer may still be written, else false.
    using Writer = std::function<bool(const std::function<void()>& write)>;

    // Batched when hal is the image stream's socket channel; otherwise Active() is
    // false. writer: none writes at once.
    ResendBatches(IHALGvspUDP& hal, uint32_t packetSize, bool extendedId, Writer writer = nullptr)
        : m_hal(dynamic_cast<HALGvspUDP*>(&hal)),
          m_writer(std::move(writer)),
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
        m_end = Address(base) + size;
        return n;
    }
    void ForeseeNone() { m_placement.count = 0; }

    // A new batch (Empty() first), placed as last foreseen.
    GC_ERROR Receive(uint32_t timeoutMs) {
        m_next = m_count = 0;
        m_highest = 0;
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
        const uint32_t at = m_next++;
        SocketDatagram& d = m_batch[at];
        if (m_placement.count == 0) return d;
        uint32_t id = 0;
        if (!Ours(d, &id)) {
            Rebuild(d);  // read whole
            return d;
        }
        const uint32_t P = m_placement.payloadLength;
        const uintptr_t own = Own(id), came = Address(d.payload);
        if (own != came) {
            const bool run = d.payload && own > came && id > m_highest && WholePayload(d) && own + P <= m_end;
            if (!run || !Shift(at)) UnplaceAt(own, std::min(d.length - m_headerLength, P));
        }
        m_highest = std::max(m_highest, id);
        return d;
    }

    // Puts the datagrams still to be taken back together whole in their slots.
    void Unplace() {
        for (uint32_t i = m_next; i < m_count; ++i) Rebuild(m_batch[i]);
        m_placement.count = 0;
    }

private:
    static uintptr_t Address(const uint8_t* p) { return reinterpret_cast<uintptr_t>(p); }
    // The own place of packet id of the foreseen block, by the first foreseen one
    // (packet m_first's), as an address: an id far from it names no place of this batch.
    uintptr_t Own(uint32_t id) const {
        return Address(m_placement.payloads[0]) +
               uintptr_t((int64_t(id) - int64_t(m_first)) * int64_t(m_placement.payloadLength));
    }
    bool WholePayload(const SocketDatagram& d) const { return d.length == m_headerLength + m_placement.payloadLength; }
    // A payload packet of the foreseen block, in the negotiated header form (its id).
    bool Ours(const SocketDatagram& d, uint32_t* id) const {
        tavric::gvsp::Header h;
        if (d.status != GC_ERR_SUCCESS || d.length <= m_headerLength ||
            !tavric::gvsp::DecodeHeader(d.data, m_headerLength, &h) || !h.StatusTaken() ||
            h.format != tavric::gvsp::kFormatPayload || h.extendedId != m_extendedId || h.blockId != m_blockId ||
            h.packetId == 0)
            return false;
        *id = h.packetId;
        return true;
    }
    // Moves the run that starts with datagram `at` (placed, a whole payload whose own
    // place lies past where it came) to its own places; false when the buffer may no
    // longer be written (nothing moved).
    bool Shift(uint32_t at) {
        const uint32_t P = m_placement.payloadLength;
        uint32_t end = at;
        for (uint32_t id = 0, last = 0; end < m_count; ++end) {
            const SocketDatagram& n = m_batch[end];
            if (Address(n.payload) != Address(m_batch[at].payload) + uint64_t(end - at) * P || !WholePayload(n) ||
                !Ours(n, &id) || (end > at && id <= last) || Own(id) + P > m_end)
                break;
            m_own[end] = Own(id);
            last = id;
        }
        // The datagrams past the run whose payloads lie at its own places leave them first.
        const uintptr_t first = Address(m_placement.payloads[0]);
        std::bitset<kReceiveBatchDatagrams> target;
        for (uint32_t i = at; i < end; ++i)
            if (const uintptr_t place = (m_own[i] - first) / P; place < m_placement.count) target.set(place);
        for (uint32_t i = end; i < m_count; ++i) {
            SocketDatagram& n = m_batch[i];
            if (!n.payload) continue;
            if (const uintptr_t place = (Address(n.payload) - first) / P;
                place < m_placement.count && target.test(place))
                Rebuild(n);
        }
        // Each own place lies past its payload's: the last moved first overwrites none still to move.
        const auto write = [&] {
            for (uint32_t i = end; i-- > at;) {
                SocketDatagram& n = m_batch[i];
                uint8_t* const to = reinterpret_cast<uint8_t*>(m_own[i]);
                std::memmove(to, n.payload, P);
                n.payload = to;
            }
        };
        if (!m_writer) {
            write();
            return true;
        }
        return m_writer(write);
    }
    // The datagrams still to be taken whose payloads lie within [at, at + bytes).
    void UnplaceAt(uintptr_t at, uint64_t bytes) {
        const uint32_t P = m_placement.payloadLength;
        for (uint32_t i = m_next; i < m_count; ++i) {
            SocketDatagram& d = m_batch[i];
            const uintptr_t from = Address(d.payload);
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
    const Writer m_writer;
    const uint32_t m_packetSize;
    const bool m_extendedId;
    const uint32_t m_headerLength;
    BatchPlacement m_placement;
    uint64_t m_blockId = 0;
    uint32_t m_first = 0;  // the packet id of the first foreseen place
    uintptr_t m_end = 0;   // the end of the foreseen block's buffer
    uint32_t m_highest = 0;                        // the highest id of the block taken from this batch
    uintptr_t m_own[kReceiveBatchDatagrams] = {};  // a run's own places, by slot
    SocketDatagram* m_batch = nullptr;
    uint32_t m_count = 0;
    uint32_t m_next = 0;
};

}  // namespace GenTL::udp_engine
