#pragma once
// GenTL::DataStreamGevUDP: the GigE Vision data stream whose GVSP datagrams arrive on
// a plain UDP socket (GenTL::HALGvspUDP) and are reassembled here, in user mode.
//
// Two threads run while acquiring:
//   - a grab thread that receives datagrams, matches them to blocks and fills the
//     consumer's buffers: GrabThreadResend when the camera and the stream allow
//     packet resend (gap and tail PACKETRESEND requests, counted completion), else
//     GrabThread (payloads received scattered straight to their predicted offset,
//     a spare buffer while the consumer has queued none);
//   - a timer thread running the stream's I/O context, whose 20 ms resend timer
//     re-sends outstanding requests, asks for the tails of stalled blocks and
//     completes blocks that have expired.
// Finished blocks are delivered strictly in the order their first packets arrived.
//
// Blocks and buffers: a buffer is in flight (m_inFlightBuffers, oldest block first)
// from the first accepted packet of its block until the block is delivered, given
// back or the buffer is found taken back by the consumer (then it leaves the list
// undelivered). A handle is never in flight twice. Nothing is written into a buffer
// that is no longer in the Fill state: the state is checked under the buffer's lock
// before every write and every completion.
//
// Locks, in the only order they nest: timer lock -> in-flight lock -> buffer lock
// (infoLock) -> the buffer's request lock (resendLock). The state machine is called
// with no buffer lock held.
//
// Ownership: a stream-channel HAL given to Open stays its owner's (it must outlive
//          the stream's use of it); one of the stream's own is kept in m_pEngineHal.
// Threads: consumer threads call the GenTL operations; the grab and timer threads
//          are this class's own, started by StartAcquisition and stopped (timer
//          first) by StopAcquisition, Close refusing while grabbing, and the
//          destructor.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::DataStreamGevUDP::<Operation>():<line>: <text>".

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gentl/hal/ihal_gvsp.h"
#include "gentl/modules/buffer.h"
#include "gentl/hal/data_stream_gev_connected.h"

namespace GenTL {

// One outstanding PACKETRESEND request of a block, kept in its buffer's
// resendRequests (under resendLock) until its packets arrived or the block ended.
struct ResendRequest {
    Buffer* owner = nullptr;  // the buffer whose vector holds it (event-sensor stream)
    uint64_t blockId = 0;
    uint32_t firstPacketId = 0;  // inclusive range
    uint32_t lastPacketId = 0;
    uint32_t missing = 0;      // packets of the range not yet received
    uint32_t retriesLeft = 0;  // further sends allowed
    int64_t nextSendNs = 0;    // steady clock
};

inline constexpr uint32_t kResendTimerPeriodMs = 20;
inline constexpr uint32_t kResendRetryIntervalMs = 25;
inline constexpr uint32_t kGrabReceiveTimeoutMs = 50;

class DataStreamGevUDP : public DataStreamGevConnected {
public:
    DataStreamGevUDP(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                     uint32_t index, uint32_t deviceOpenFlags);
    explicit DataStreamGevUDP(const ModuleArgs& args);
    ~DataStreamGevUDP() override;

    // The stream-channel HAL to use, or null for a HALGvspUDP over a new socket.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR Close() override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;
    GC_ERROR WaitForNextLeader(uint64_t iTimeout) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR SetupResendRetryParams(uint64_t iPacketResendWindow, double frameRate, const char* serialNumber,
                                    const char* firmwareVersion, int32_t width, int32_t height) override;

    // The stream-channel HAL while open (null otherwise).
    IHALGvspUDP* StreamChannel() const { return m_pHal; }
    // Packets of the other header form than the one negotiated (extended ids or not)
    // that the grab threads dropped since the stream was made.
    uint64_t OtherHeaderFormPackets() const { return m_otherHeaderFormPackets.load(); }

protected:
    bool TakesBackBuffersBeingFilled() const override { return true; }

private:
    struct Timer;
    // What the engine's shared receive loops do differently for this stream.
    struct DirectRules;
    struct ResendRules;

    void GrabThreadResend();
    void GrabThread();
    void OnResendTimer(bool cancelled);
    void ArmTimer();
    // Re-arms a parked timer (called by the grab thread without resend after each
    // block, the in-flight and timer locks not held).
    void WakeTimer();
    void StopTimer();
    // Delivers (or gives back) finished in-flight blocks, oldest first.
    void ProcessInFlightBuffers();
    static void CancelResendRequests(Buffer& buffer);
    // Makes a request, sends it and files it in the buffer's list (the buffer lock held).
    void AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last);
    // Takes hBuffer off the in-flight list with what the engine kept of its block
    // (the in-flight lock held, not the buffer's).
    void UnlinkLocked(BUFFER_HANDLE hBuffer);
    // The engine's bitmap memory of a buffer, at least bytes long (none when it cannot
    // be had); kept until the acquisition stops.
    uint8_t* BitmapOf(Buffer& buffer, uint32_t bytes);
    // Stops the threads of a running acquisition (timer, then grab thread).
    void StopThreads();
    void DeleteHal();

    IHALGvspUDP* m_pHal = nullptr;
    const uint32_t m_deviceOpenFlags;

    // Set by SetupResendRetryParams while open; read at completion.
    std::atomic<int32_t> m_fallbackWidth{0};
    std::atomic<int32_t> m_fallbackHeight{0};

    // Fixed while acquiring (written by StartAcquisition before the threads start).
    uint32_t m_packetsPerBlock = 0;  // of the thread with resend; 0 for the other
    uint32_t m_highestPacketId = 0;  // top of a tail request
    std::atomic<bool> m_resendActive{false};
    std::atomic<uint64_t> m_otherHeaderFormPackets{0};  // counted by the grab threads
    // When the grab thread with resend last accepted a packet (its own; steady clock).
    int64_t m_lastAcceptedNs = 0;
    // The buffer the grab thread with resend receives payloads straight into (under
    // m_inFlightMutex): not delivered meanwhile.
    Buffer* m_placedBuffer = nullptr;

    std::mutex m_bitmapLock;  // innermost: taken under a buffer lock
    std::map<Buffer*, std::vector<uint8_t>> m_bitmaps;

    std::mutex m_timerLock;
    bool m_timerActive = false;  // guarded by m_timerLock
    // Without resend a tick acts only on an ended block: a tick that finds none
    // leaves the timer unarmed (set under m_inFlightMutex, so a block that ends
    // after that tick's walk sees it) until WakeTimer.
    std::atomic<bool> m_timerParked{false};
    std::unique_ptr<Timer> m_timer;
    std::thread m_timerThread;
};

// Installs DataStreamGevUDP as the maker of the device's stream slot 0 (the
// producer does it when loaded; tests that link the components call it).
void RegisterDataStreamGevUDP();

}  // namespace GenTL
