// The image stream's grab thread with packet resend: datagrams taken in batches,
// their payloads received straight to their places where that can be foreseen,
// each then one turn of the engine's resend_turn.h (matched to its block's
// in-flight buffer or starting one, placed by its packet id, gaps and stalled
// tails asked for again with PACKETRESEND).
#include <algorithm>
#include <functional>
#include <vector>

#include <boost/thread/thread.hpp>

#include "gentl/api/error_cache.h"
#include "gentl/gvcp/ihal_gev.h"
#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/hal_gvsp_udp.h"
#include "gentl/hal/overlapped_socket.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/hal/udp/resend_batch.h"
#include "gentl/hal/udp/resend_turn.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"
#include "gentl/hal/udp/udp_engine.h"

namespace GenTL {

using namespace udp_engine;

struct DataStreamGevUDP::ResendRules {
    static constexpr bool kEventBlocks = false;
    // A payload past the buffer fails to place (and says so).
    static constexpr bool kDropIdsPastBlock = false;
    const char* name = "GrabThreadResend()";
    DataStreamGevUDP& stream;

    bool SilentPastBlockTimeout() const {
        return NowNs() - stream.m_lastAcceptedNs > MsToNs(stream.m_streamInfo.m_bufferExpiryMs);
    }
    void Accepted(int64_t nowNs) { stream.m_lastAcceptedNs = nowNs; }
    // Not the camera's stream (a forged or foreign packet): dropped.
    bool TakesOtherHeaderForm() {
        ++stream.m_otherHeaderFormPackets;
        return false;
    }
    uint8_t* Bitmap(Buffer& buffer, uint32_t bytes) { return stream.BitmapOf(buffer, bytes); }
    void Unlink(BUFFER_HANDLE hBuffer) { stream.UnlinkLocked(hBuffer); }
    void StartBlock(Buffer&) {}
    void LeaderParsed(Buffer&, uint16_t) {}
    void AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last) {
        stream.AddResendRequest(buffer, blockId, first, last);
    }
    void ForgetRequest(ResendRequest*) {}
    void Completed(Buffer&) {}
    void CancelRequests(Buffer& buffer) { CancelResendRequests(buffer); }
};

void DataStreamGevUDP::GrabThreadResend() {
    (void)ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    LogInfo("DataStreamGevUDP::GrabThreadResend(): Starting");
    StreamInfo& si = m_streamInfo;
    const uint32_t packetSize = si.m_packetSize;
    si.m_expectedBlockId = 1;
    si.m_lastBlockId = 0;
    si.m_resendRetryIntervalMs = kResendRetryIntervalMs;
    si.m_packetsPerBlock = m_packetsPerBlock;
    m_lastAcceptedNs = NowNs();
    std::vector<uint8_t> receive(packetSize);
    // Datagrams come in batches of one system call where the HAL offers them, each
    // handled as if it had been received alone. The payloads of a batch are
    // received straight to the places of the next packets of the expected block
    // (resend_batch.h).
    const bool extendedId = si.m_extendedId;
    // A run of payloads moved in the expected block's buffer while it is still filled.
    ResendBatches batches(*m_pHal, packetSize, extendedId, [this](const std::function<void()>& write) {
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        Buffer* const b = m_placedBuffer;
        if (!b) return false;
        std::lock_guard<std::mutex> bl(b->infoLock);
        if (b->state.load() != BufferState::Fill) return false;
        write();
        return true;
    });
    int64_t batchNs = 0;  // when the batch being handled came
    // The places of the next batch, in the expected block's buffer (none while it
    // is not being filled, has no next packet id yet or saw its trailer).
    const auto plan = [&] {
        batches.ForeseeNone();
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        m_placedBuffer = nullptr;
        for (BUFFER_HANDLE hb : m_inFlightBuffers) {
            Buffer* b = HandleToBuffer(hb);
            if (!b) continue;
            std::lock_guard<std::mutex> bl(b->infoLock);
            if (b->frameId != si.m_expectedBlockId) continue;
            const uint32_t e = b->nextPacketId;
            if (b->state.load() != BufferState::Fill || !b->base || b->dataLargerThanBuffer || b->trailerSeen ||
                e == 0 || e > m_highestPacketId - kReceiveBatchDatagrams)
                return;
            // Not delivered while the kernel may write into it.
            if (batches.Foresee(b->frameId, e, static_cast<uint8_t*>(b->base), b->size, kReceiveBatchDatagrams) > 0)
                m_placedBuffer = b;
            return;
        }
    };
    // Nothing more is taken from the buffer's memory.
    const auto unplace = [&] {
        batches.Unplace();
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        m_placedBuffer = nullptr;
    };
    const auto receiveNext = [&](const uint8_t** packet, int32_t* length, uint8_t** placed) -> GC_ERROR {
        *placed = nullptr;
        if (!batches.Active()) {
            *packet = receive.data();
            return m_pHal->GetNextResult(receive.data(), packetSize, length, kGrabReceiveTimeoutMs);
        }
        if (batches.Empty()) {
            plan();
            const GC_ERROR rc = batches.Receive(kGrabReceiveTimeoutMs);
            if (rc != GC_ERR_SUCCESS) {
                unplace();
                return rc;
            }
            batchNs = NowNs();
        }
        SocketDatagram& d = batches.Take();
        *packet = d.data;
        *length = int32_t(d.length);
        *placed = d.payload;
        if (batches.Empty()) {
            std::lock_guard<std::mutex> fl(m_inFlightMutex);
            m_placedBuffer = nullptr;
        }
        return d.status;
    };
    ResendRules rules{.stream = *this};
    InFlightHint hint;
    ReceivePosition at;
    at.position.Reset(extendedId);
    InFlightBlocks blocks;
    const ResendStream turn{m_streamInfo,
                            *m_pBufferStateMachine,
                            *m_pHal,
                            m_inFlightMutex,
                            m_inFlightBuffers,
                            m_packetsPerBlock,
                            m_highestPacketId,
                            hint,
                            at,
                            blocks,
                            m_numUnderrun};
    Starvation starved;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            (void)m_pBufferStateMachine->RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            for (bool complete = false; !complete;) {
                boost::this_thread::interruption_point();
                int32_t length = 0;
                const uint8_t* packet = nullptr;
                uint8_t* placed = nullptr;
                const GC_ERROR rc = receiveNext(&packet, &length, &placed);
                if (rc != GC_ERR_SUCCESS) {
                    // Nobody reads the grab thread's stored errors: keep them from piling up.
                    DropStoredError();
                    if (rc == GC_ERR_TIMEOUT)
                        LogDebug("GrabThreadResend(): Timed out waiting for packet");
                    else
                        LogError("GrabThreadResend(): Failed to retrieve a packet. Error: " + std::to_string(rc));
                    continue;
                }
                complete = HandleResendDatagram(turn, rules, packet, uint32_t(std::max(length, 0)), placed,
                                                batches.Active() ? batchNs : NowNs(), starved);
                if (complete) unplace();  // the block may be delivered now
            }
            ProcessInFlightBuffers();
        }
    } catch (const boost::thread_interrupted&) {
    }
    // Every in-flight buffer not handed on goes back to the input queue.
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    m_placedBuffer = nullptr;
    for (BUFFER_HANDLE h : m_inFlightBuffers) {
        Buffer* b = HandleToBuffer(h);
        if (!b) continue;
        CancelResendRequests(*b);
        bool giveBack = false;
        {
            std::lock_guard<std::mutex> bl(b->infoLock);
            FreeBitmap(*b);
            b->acquiring = false;
            giveBack = b->state.load() == BufferState::Fill;
        }
        if (giveBack) (void)m_pBufferStateMachine->QueueBufferToInput(h);
    }
    m_inFlightBuffers.clear();
}

}  // namespace GenTL
