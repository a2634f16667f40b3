#pragma once
// GenTL::DataStreamGevUDPEvs: the event-sensor data stream (device stream 3) whose
// GVSP blocks of EVT 3.0 words arrive on a plain UDP socket (GenTL::HALGvspUDPEvs).
// It hands the consumer what StreamEvsOutputFormat asks for: CD frames (0), x/y/t/p
// records (1), the camera's blocks as they are (2) or decoded event records (3).
//
// Two families of buffers: the consumer's image buffers (the stream's state
// machine) and internal event buffers (a second machine). Each decoding start cuts
// one pool of StreamEvsEventBufferPoolSize MiB into slices of the camera's maximum
// block size and announces and queues each slice; the receive thread assembles a
// block into an event buffer and moves it to that machine's output queue; the
// decoder thread (gentl/evs) takes it, decodes it into image buffers and gives it
// back with QueueEvsBuffer. RawFrameEncoded has no event buffers and no decoder:
// blocks go straight into image buffers.
//
// Threads of one acquisition, all started by StartAcquisition and ended by
// StopAcquisition (or the destructor of a grabbing stream): the resend timer thread
// running the stream's I/O context (a 20 ms timer), the receive thread and, while
// decoding, the decoder thread. They are ended timer first, then receive, then
// decoder. The trigger queue lives from a decoding start to the next stop; a reader
// inside PopTriggerEvent keeps its share and is woken (-1012) when the stop closes it.
//
// Locks, in the order they nest: timer lock -> in-flight lock -> buffer lock ->
// the buffer's request lock -> pending resend list lock. The trigger lock guards
// only the queue pointer.
// Failures: GC_ERROR codes stored for the calling thread with
//          "GenTL::DataStreamGevUDPEvs::<Operation>():<line>: <text>".

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include "gentl/evs/rolling_statistics.h"
#include "gentl/hal/data_stream_gev_evs.h"
#include "gentl/hal/ihal_gvsp.h"
#include "gentl/hal/udp/data_stream_gev_udp.h"

namespace GenTL {

class DataStreamGevUDPEvs : public DataStreamGevEvs {
public:
    // Makes the pool's memory; on failure null with the failure's description.
    using PoolAllocator = std::function<std::unique_ptr<uint8_t[]>(uint64_t bytes, std::string& reason)>;

    DataStreamGevUDPEvs(IHALGev* pHALGev, DeviceHandle* pDeviceHandle, IDevice* pParentDevice, DEV_HANDLE hParentDevice,
                        uint32_t index, uint32_t deviceOpenFlags);
    explicit DataStreamGevUDPEvs(const ModuleArgs& args);
    ~DataStreamGevUDPEvs() override;

    // The stream-channel HAL to use (an IHALGvspUDPEvs, owned from here on), or null
    // for a HALGvspUDPEvs over a new socket.
    GC_ERROR Open(IHALGvsp* pReceiver) override;
    GC_ERROR Close() override;
    GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) override;
    GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) override;
    GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) override;

    // Drops every resend request of buffer, also from the pending list.
    void CancelResendRequests(Buffer& buffer);

    IHALGvspUDPEvs* StreamChannel() const { return m_pHal; }

    // For tests: the pool's allocator (null: the default).
    void SetPoolAllocatorForTesting(PoolAllocator allocator) { m_poolAllocator = std::move(allocator); }
    // For tests: runs on a receive thread with resend as it ends, once it has given
    // back its blocks in flight (set while not grabbing); and their number.
    void SetReceiveEndObserverForTesting(std::function<void()> observer) { m_receiveEndObserver = std::move(observer); }
    size_t BlocksInFlight();

protected:
    bool TakesBackBuffersBeingFilled() const override { return true; }

private:
    struct Timer;
    // What the engine's shared receive loops do differently for this stream.
    struct DirectRules;
    struct ResendRules;

    // Receive bodies by output format and resend (the thread table).
    void GrabThreadResendEvsDecoder();
    void GrabThreadEvsDecoder();
    void GrabThreadResend();
    void GrabThread();
    // The receiver with packet resend (both resend bodies; decoder: event buffers).
    void ResendReceiver(bool decoder);
    // The receiver without packet resend (both direct bodies).
    void DirectReceiver(bool decoder);
    // Hands finished in-flight blocks on (or back, when lost), strictly in block order.
    void ProcessInFlightBuffers();
    // Makes a request, files it in the buffer's vector and the pending list, sends it.
    void AddResendRequest(Buffer& buffer, uint64_t blockId, uint32_t first, uint32_t last);
    // The receive thread's bitmap memory of a buffer, at least bytes long (none when it
    // cannot be had); kept until the stream goes.
    uint8_t* BitmapOf(Buffer& buffer, uint32_t bytes);
    // The machine the running receiver fills (event buffers unless RawFrameEncoded).
    BufferStateMachine& FilledMachine();
    void OnResendTimer(bool cancelled);
    void ArmTimer();
    void StartTimer();
    void StopTimer();
    // Receive thread, then decoder thread (the timer must be stopped first).
    void StopReceiveAndDecoder();
    void LogLine(int32_t level, const std::string& message) override;
    // Sets up the pool of a decoding start (the HAL started, the timer running).
    GC_ERROR StartEventBuffers();
    // Undoes a start that failed once the HAL had started.
    void UndoStart();
    void DeleteHal();

    IHALGvspUDPEvs* m_pHal = nullptr;
    const uint32_t m_deviceOpenFlags;

    RollingStatistics m_statistics;
    boost::thread m_decoderThread;
    PoolAllocator m_poolAllocator;

    std::mutex m_pendingLock;
    std::list<ResendRequest*> m_pendingResends;  // guarded by m_pendingLock; not owned

    boost::mutex m_receiveStopLock;
    boost::condition_variable m_receiveStopCondition;
    bool m_receiveStop = false;  // guarded by m_receiveStopLock while the receive thread runs

    std::atomic<bool> m_resendActive{false};
    std::atomic<bool> m_rawEncoded{false};     // the running acquisition's format is RawFrameEncoded
    uint32_t m_lastPacketConstant = 0xFFFFFF;  // top of a tail request

    std::mutex m_bitmapLock;  // innermost: taken under a buffer lock
    std::map<Buffer*, std::vector<uint8_t>> m_bitmaps;
    std::mutex m_timerLock;
    bool m_timerActive = false;  // guarded by m_timerLock
    std::unique_ptr<Timer> m_timer;
    std::thread m_timerThread;
    std::function<void()> m_receiveEndObserver;
};

// Whether the camera takes PACKETRESEND_CMD (GVCP capability register): 0 when it
// does (resendEnable left as it was); otherwise resendEnable cleared, an INFO line
// and the read's code or -1003.
GC_ERROR GetCameraPacketResendSupport(IHALGev* hal, DeviceHandle* device, bool& resendEnable);

// Installs DataStreamGevUDPEvs as the maker of the device's stream slot 3.
void RegisterDataStreamGevUDPEvs();

}  // namespace GenTL
