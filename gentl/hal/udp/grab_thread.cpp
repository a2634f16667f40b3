// The image stream's grab thread without packet resend: the engine's direct loop
// (direct_receive.h) over the consumer's buffers, which it recycles when the
// handling mode overwrites the oldest output.
#include "gentl/hal/udp/data_stream_gev_udp.h"
#include "gentl/hal/udp/direct_receive.h"
#include "gentl/hal/udp/udp_engine.h"
#include "gentl/modules/thread_priority.h"

namespace GenTL {

struct DataStreamGevUDP::DirectRules {
    static constexpr bool kEventBlocks = false;
    DataStreamGevUDP& stream;

    void BeforeTake() {
        (void)stream.m_pBufferStateMachine->RecycleOldestOutputBuffer(stream.m_bufferHandlingMode.load());
    }
    uint8_t* Bitmap(Buffer& buffer, uint32_t bytes) { return stream.BitmapOf(buffer, bytes); }
    void Unlink(BUFFER_HANDLE hBuffer) { stream.UnlinkLocked(hBuffer); }
    void StartBlock(Buffer&) {}
    void LeaderParsed(Buffer&, uint16_t) {}
    // Not the camera's stream (a forged or foreign packet): dropped.
    bool TakesOtherHeaderForm() {
        ++stream.m_otherHeaderFormPackets;
        return false;
    }
    void BlockEnded() {
        stream.ProcessInFlightBuffers();
        stream.WakeTimer();
    }
};

void DataStreamGevUDP::GrabThread() {
    (void)ThreadPriority::ApplyThreadPrioritySetting(ThreadPriority::SettingOf(ThreadPriority::GrabThread).load());
    udp_engine::LogInfo("DataStreamGevUDP::GrabThread(NC): Starting");
    DirectRules rules{*this};
    udp_engine::ReceiveDirect(udp_engine::DirectStream{m_streamInfo, *m_pBufferStateMachine, *m_pHal, m_inFlightMutex,
                                                       m_inFlightBuffers, m_numUnderrun, kGrabReceiveTimeoutMs},
                              rules);
}

}  // namespace GenTL
