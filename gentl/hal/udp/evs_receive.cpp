// The event-sensor socket stream's receive threads, over the UDP engine's shared
// loops: with packet resend each datagram is one turn of resend_turn.h, without it
// the direct loop of direct_receive.h runs. What is this stream's own: blocks are
// event blocks (a variable-size block, leader width 1, is done once its trailer and
// every packet before it came), the decoder variants fill event buffers (zeroed
// first, so holes read as zeros), RawFrameEncoded fills the consumer's buffers
// (Mono8), and a packet id past the block's packets is dropped.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <boost/thread/thread.hpp>

#include "gentl/hal/block_id.h"
#include "gentl/hal/gvsp_packet.h"
#include "gentl/hal/udp/data_stream_gev_udp_evs.h"
#include "gentl/hal/udp/direct_receive.h"
#include "gentl/hal/udp/resend_turn.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/handle.h"
#include "gentl/modules/thread_priority.h"

namespace GenTL {

using namespace udp_engine;

namespace {

constexpr uint64_t kMono8 = 0x01080001;

void BeginReceiveThread(const char* startLine) {
    (void)ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    LogInfo(startLine);
}

// Packets per block of a thread: whole payloads of the buffer, leader and trailer.
uint32_t PacketsPerBlock(uint64_t bufferSize, uint32_t payloadPerPacket) {
    return uint32_t((bufferSize + payloadPerPacket - 1) / payloadPerPacket) + 2;
}

}  // namespace

void DataStreamGevUDPEvs::GrabThreadResendEvsDecoder() { ResendReceiver(true); }
void DataStreamGevUDPEvs::GrabThreadResend() { ResendReceiver(false); }
void DataStreamGevUDPEvs::GrabThreadEvsDecoder() { DirectReceiver(true); }
void DataStreamGevUDPEvs::GrabThread() { DirectReceiver(false); }

// ---- With packet resend ----

struct DataStreamGevUDPEvs::ResendRules {
    static constexpr bool kEventBlocks = true;
    // An id past the block's packets would be counted but never recorded.
    static constexpr bool kDropIdsPastBlock = true;
    const char* name;
    DataStreamGevUDPEvs& stream;
    bool decoder;

    // Event blocks never restart their ids after a silence (far ones wait for confirmation).
    bool SilentPastBlockTimeout() const { return false; }
    void Accepted(int64_t) {}
    // Read in the form it came in (its payload placed by its own header length).
    bool TakesOtherHeaderForm() { return true; }
    uint8_t* Bitmap(Buffer& buffer, uint32_t bytes) { return stream.BitmapOf(buffer, bytes); }
    void Unlink(BUFFER_HANDLE hBuffer) {
        stream.m_inFlightBuffers.remove(hBuffer);
        Buffer* b = HandleToBuffer(hBuffer);
        if (!b) return;
        stream.CancelResendRequests(*b);
        std::lock_guard<std::mutex> bl(b->infoLock);
        FreeBitmap(*b);
    }
    // An event buffer is zeroed for the decoder, so holes read as zeros.
    void StartBlock(Buffer& buffer) {
        if (decoder && buffer.base) std::memset(buffer.base, 0, buffer.size);
    }
    void LeaderParsed(Buffer& buffer, uint16_t payloadType) {
        buffer.payloadType = payloadType;
        if (!decoder) buffer.pixelFormat = kMono8;
    }
    void AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last) {
        stream.AddResendRequest(buffer, blockId, first, last);
    }
    void ForgetRequest(ResendRequest* q) {
        std::lock_guard<std::mutex> pl(stream.m_pendingLock);
        stream.m_pendingResends.remove(q);
    }
    void Completed(Buffer& buffer) {
        if (decoder) buffer.reception.blockDeadlineNs = buffer.reception.firstPacketDeadlineNs = 0;
    }
    void CancelRequests(Buffer& buffer) { stream.CancelResendRequests(buffer); }
};

void DataStreamGevUDPEvs::ResendReceiver(bool decoder) {
    const std::string name = decoder ? "GrabThreadResendEvsDecoder()" : "GrabThreadResend()";
    BeginReceiveThread(decoder ? "DataStreamGevUDPEvs::GrabThreadResendEvsDecoder(): Starting"
                               : "DataStreamGevUDPEvs::GrabThreadResend(): Starting");
    StreamInfo& si = m_streamInfo;
    BufferStateMachine& machine = FilledMachine();
    const uint32_t packetSize = si.m_packetSize;
    std::vector<uint8_t> receive(packetSize);
    si.m_expectedBlockId = 1;
    si.m_lastBlockId = 0;
    si.m_resendRetryIntervalMs = kResendRetryIntervalMs;
    const uint32_t perPacket = std::max<uint32_t>(1, GvspPayloadPerPacket(packetSize, si.m_extendedId));
    si.m_packetsPerBlock = PacketsPerBlock(machine.GetAnnouncedBufferSize(), perPacket);
    ResendRules rules{name.c_str(), *this, decoder};
    InFlightHint hint;
    ReceivePosition at;
    at.position.Reset(si.m_extendedId);
    InFlightBlocks blocks;
    const ResendStream turn{
        si,   machine, *m_pHal, m_inFlightMutex, m_inFlightBuffers, si.m_packetsPerBlock, m_lastPacketConstant,
        hint, at,      blocks,  m_numUnderrun};
    Starvation starved;
    try {
        for (;;) {
            boost::this_thread::interruption_point();
            if (!decoder) (void)machine.RecycleOldestOutputBuffer(m_bufferHandlingMode.load());
            for (bool done = false; !done;) {
                boost::this_thread::interruption_point();
                int32_t length = 0;
                const GC_ERROR rc = m_pHal->GetNextResult(receive.data(), packetSize, &length, kGrabReceiveTimeoutMs);
                if (rc != GC_ERR_SUCCESS) {
                    DropStoredError();  // nobody reads the receive thread's stored errors
                    if (rc == GC_ERR_TIMEOUT)
                        LogDebug(name + ": Timed out waiting for packet");
                    else
                        LogError(name + ": Failed to retrieve a packet. Error: " + std::to_string(rc));
                    continue;
                }
                done = HandleResendDatagram(turn, rules, receive.data(), uint32_t(std::max(length, 0)), nullptr,
                                            NowNs(), starved);
            }
            ProcessInFlightBuffers();
        }
    } catch (const boost::thread_interrupted&) {
    }
    // Every block still in flight goes back for refilling.
    {
        std::lock_guard<std::mutex> fl(m_inFlightMutex);
        for (BUFFER_HANDLE h : m_inFlightBuffers) {
            Buffer* b = HandleToBuffer(h);
            if (!b) continue;
            bool giveBack = false;
            {
                std::lock_guard<std::mutex> bl(b->infoLock);
                FreeBitmap(*b);
                b->acquiring = false;
                if (decoder) b->reception.blockDeadlineNs = b->reception.firstPacketDeadlineNs = 0;
                giveBack = b->state.load() == BufferState::Fill;
            }
            CancelResendRequests(*b);
            if (!giveBack) continue;
            if (decoder)
                (void)machine.QueueBufferToInput(h);
            else
                (void)QueueBuffer(h);
        }
        m_inFlightBuffers.clear();
    }
    if (m_receiveEndObserver) m_receiveEndObserver();
}

size_t DataStreamGevUDPEvs::BlocksInFlight() {
    std::lock_guard<std::mutex> fl(m_inFlightMutex);
    return m_inFlightBuffers.size();
}

// ---- Without packet resend ----

struct DataStreamGevUDPEvs::DirectRules {
    static constexpr bool kEventBlocks = true;
    DataStreamGevUDPEvs& stream;
    bool decoder;

    void BeforeTake() {
        if (!decoder) (void)stream.FilledMachine().RecycleOldestOutputBuffer(stream.m_bufferHandlingMode.load());
    }
    uint8_t* Bitmap(Buffer& buffer, uint32_t bytes) { return stream.BitmapOf(buffer, bytes); }
    void Unlink(BUFFER_HANDLE hBuffer) { stream.m_inFlightBuffers.remove(hBuffer); }
    // An event buffer is zeroed for the decoder, so holes read as zeros.
    void StartBlock(Buffer& buffer) {
        if (decoder && buffer.base) std::memset(buffer.base, 0, buffer.size);
    }
    void LeaderParsed(Buffer& buffer, uint16_t payloadType) {
        buffer.payloadType = payloadType;
        if (!decoder) buffer.pixelFormat = kMono8;
    }
    // Read in the form it came in (its payload placed by its own header length).
    bool TakesOtherHeaderForm() { return true; }
    void BlockEnded() { stream.ProcessInFlightBuffers(); }
};

void DataStreamGevUDPEvs::DirectReceiver(bool decoder) {
    BeginReceiveThread("DataStreamGevUDPEvs::GrabThread(NC): Starting");
    DirectRules rules{*this, decoder};
    ReceiveDirect(DirectStream{m_streamInfo, FilledMachine(), *m_pHal, m_inFlightMutex, m_inFlightBuffers,
                               m_numUnderrun, kGrabReceiveTimeoutMs},
                  rules);
}

}  // namespace GenTL
