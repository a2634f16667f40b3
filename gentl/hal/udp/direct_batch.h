#pragma once
// The datagram source of the receive loop without packet resend (direct_receive.h)
// where the HAL takes datagrams in batches (HALGvspUDPChannel::ReceiveBatch, which
// coalesces where the system can): one system call brings up to a batch of
// datagrams, the payloads of the first ones received straight to the places of the
// block's next packets. The loop then takes them one by one as if each had come
// alone.
//
// A payload is placed where the datagram in its slot is foreseen to belong; the
// loop checks it like one scattered receive. Before a payload is moved elsewhere,
// the datagrams still to be taken whose payloads lie where it goes are put back
// together whole in their slots (UnplaceAt), so no move overwrites a payload still
// to be taken; before the block's buffer is left, all of them are (Unplace), so
// nothing is read from a buffer after it was handed on. A coalesced receive that
// brings fewer datagrams than foreseen shifts the places of the rest of its batch:
// each of those then costs one move, not a rebuild of the whole batch.
//
// Threads: the receive thread only.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/overlapped_socket.h"

namespace GenTL::udp_engine {

class DirectBatches {
public:
    // Batched when the HAL is one of the socket channels; otherwise Active() is false.
    DirectBatches(IHALGvspUDP& hal, uint32_t packetSize, uint32_t headerLength, uint32_t payloadPerPacket)
        : m_packetSize(packetSize), m_headerLength(headerLength) {
        m_placement.headerLength = headerLength;
        m_placement.payloadLength = payloadPerPacket;
        if (auto* h = dynamic_cast<HALGvspUDPChannel<IHALGvspUDPEvs>*>(&hal))
            m_receive = [h](uint32_t l, uint32_t t, SocketDatagram** d, uint32_t* c, const BatchPlacement* p) {
                return h->ReceiveBatch(l, t, d, c, p);
            };
        else if (auto* h = dynamic_cast<HALGvspUDPChannel<IHALGvspUDP>*>(&hal))
            m_receive = [h](uint32_t l, uint32_t t, SocketDatagram** d, uint32_t* c, const BatchPlacement* p) {
                return h->ReceiveBatch(l, t, d, c, p);
            };
    }

    bool Active() const { return bool(m_receive); }

    // The next datagram; with none left, a new batch whose first payloads go to the
    // places of packets e, e + 1, ... of base (while packet e + n is at most `last`
    // and ends inside size bytes). The datagram stays valid until the next call.
    GC_ERROR Next(uint8_t* base, uint64_t size, uint32_t e, uint32_t last, uint32_t timeoutMs, SocketDatagram* out) {
        if (m_next == m_count) {
            m_next = m_count = 0;
            m_placement.count = 0;
            const uint32_t P = m_placement.payloadLength;
            while (e >= 1 && m_placement.count < kReceiveBatchDatagrams && e + m_placement.count <= last &&
                   uint64_t(e + m_placement.count) * P <= size) {
                m_placement.payloads[m_placement.count] = base + uint64_t(e + m_placement.count - 1) * P;
                ++m_placement.count;
            }
            const GC_ERROR rc =
                m_receive(m_packetSize, timeoutMs, &m_batch, &m_count, m_placement.count ? &m_placement : nullptr);
            if (rc != GC_ERR_SUCCESS) {
                m_count = 0;
                return rc;
            }
        }
        *out = m_batch[m_next++];
        return GC_ERR_SUCCESS;
    }

    // Puts the datagrams still to be taken back together whole in their slots.
    void Unplace() {
        for (uint32_t i = m_next; i < m_count; ++i) Rebuild(m_batch[i]);
    }
    // The same for those of them whose payloads lie within [at, at + bytes).
    void UnplaceAt(const uint8_t* at, uint64_t bytes) {
        const uint32_t P = m_placement.payloadLength;
        for (uint32_t i = m_next; i < m_count; ++i) {
            SocketDatagram& d = m_batch[i];
            if (d.payload && d.payload < at + bytes && at < d.payload + P) Rebuild(d);
        }
    }

private:
    void Rebuild(SocketDatagram& d) {
        if (!d.payload) return;
        // A datagram cut short (its status says so) brings no more than a payload.
        const uint32_t n =
            std::min({d.length - m_headerLength, m_placement.payloadLength, m_packetSize - m_headerLength});
        std::memcpy(d.data + m_headerLength, d.payload, n);
        d.payload = nullptr;
    }

    std::function<GC_ERROR(uint32_t, uint32_t, SocketDatagram**, uint32_t*, const BatchPlacement*)> m_receive;
    const uint32_t m_packetSize;
    const uint32_t m_headerLength;
    BatchPlacement m_placement;
    SocketDatagram* m_batch = nullptr;
    uint32_t m_count = 0;
    uint32_t m_next = 0;
};

}  // namespace GenTL::udp_engine
