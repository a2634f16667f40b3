#pragma once
// GenTL::HALGvspRDMA: the stream-channel HAL of the RDMA data stream. Start programs
// the camera (GVSP mode: SCPS, SCDA, SCP 3956; GenDC mode: the GVRSP selection in
// 0x0960 and the connection key in SCRCKEY), opens the adapter of the control
// socket's address through the Network Direct layer, connects a queue pair to the
// camera's port 3956 and starts the completion-polling and disconnect threads.
// Every buffer is then registered as receive regions and credits, queued buffers
// are posted by the worker thread, which returns a credit for them, and completed
// receives come out of GetNextRdmaBuffer.
//
// Threads:
//   consumer/stream threads  Start, Stop, set-up operations, FireDisconnect,
//                            RegisterMemoryBuffer, QueueRdmaBuffer, GetNextRdmaBuffer,
//                            the leader wait
//   completion-polling       takes results: completed queue, credit queue, credit
//                            count, leader signal
//   worker                   empties the ready and credit queues: posts, sends
//   disconnect               waits for the connection's end, sets the stop flag
// Each queue is touched under its own mutex only, one at a time. The record lists
// are written only while no HAL thread runs (registration before the worker,
// deregistration after the joins); queues and request contexts point into them.
// recordMutex_ guards where each receive record is (transport or stream).
// Ownership: owns every Network Direct object, its host regions and its threads;
// RdmaCleanup releases all of them and never runs on a HAL thread.
// Failures: GC_ERROR codes, logged in the HAL log; the texts say which call failed
// and its Network Direct status.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gentl/hal/leader_signal.h"
#include "gentl/hal/rdma/ihal_gvsp_rdma.h"
#include "platform/adapter_removal_watch.h"

namespace GenTL {

class HALGvspRDMA;

// What the removal watch of the host adapter holds. Armed by
// RegisterNicStateChangeHandler, disarmed by the first removal it reports or by
// CleanupNicStateChangeContext; Start clears it.
struct NicStateChangeContext {
    std::mutex mutex;            // guards hal and deviceFile
    HALGvspRDMA* hal = nullptr;  // the HAL to tear down; null when not armed or fired
    int deviceFile = 0;          // the watched adapter's interface index; 0 when closed
    // The watch itself (its thread delivers the notifications); null when none.
    std::unique_ptr<tavric::platform::AdapterRemovalWatch> notification;
};

// The event data of a removal notification: which kind of object it is about.
struct NicEventData {
    uint32_t filterType = 0;
};
inline constexpr uint32_t kNicFilterTypeDeviceHandle = 2;  // the watched adapter

// Sets the stream channel's packet size for RDMA: the host adapter's RoCE frame size
// (1024 unless its properties give one from 1 to 65487) plus 48 header bytes, with
// do-not-fragment, written to SCPS; packetSize is set in any case.
GC_ERROR ConfigureRdmaPacketSize(IHALGev* hal, DeviceHandle* device, const tavric::platform::Ipv4Endpoint& local,
                                 uint32_t& packetSize);

class HALGvspRDMA : public IHALGvspRDMA {
public:
    HALGvspRDMA();
    ~HALGvspRDMA() override;
    HALGvspRDMA(const HALGvspRDMA&) = delete;
    HALGvspRDMA& operator=(const HALGvspRDMA&) = delete;

    GC_ERROR Start(IHALGev* hal, DeviceHandle* device, StreamStartConfig& config) override;
    GC_ERROR Stop(IHALGev* hal, DeviceHandle* device, uint32_t packetSize, uint32_t deviceAccessMode) override;
    GC_ERROR ConfigureExtendedId(IHALGev* hal, DeviceHandle* device, bool legacyRequested, bool& extendedId) override;
    GC_ERROR WaitForNextLeader(uint64_t timeoutMs) override;
    GC_ERROR ResetWaitForNextLeader() override;
    GC_ERROR RegisterMemoryBuffer(void* bufferHandle, uint32_t bufferIndex) override;
    GC_ERROR GetNextRdmaBuffer(void** bufferHandle, uint8_t** region, uint32_t* bytesReceived, uint32_t* type,
                               int64_t timeoutMs) override;
    GC_ERROR QueueRdmaBuffer(void* bufferHandle) override;
    GC_ERROR StartWorkerThread() override;
    GC_ERROR FireDisconnect() override;
    GC_ERROR ValidateQPDepthSettings(DeviceHandle* device, uint64_t& bufferCount) override;
    void RdmaCleanup() override;
    GC_ERROR GetStreamMode(IHALGev* hal, DeviceHandle* device, uint32_t& mode) override;
    GC_ERROR SetGenDCMode() override;
    GC_ERROR Init(const tavric::platform::Ipv4Endpoint& local) override;
    GC_ERROR CreateCQ(uint32_t depth) override;
    GC_ERROR CreateConnector() override;
    GC_ERROR CreateQueuePair(uint32_t depth, uint32_t sgeCount, uint32_t inlineSize) override;
    GC_ERROR DeRegisterAllMemory() override;
    GC_ERROR StartCQPollingThread() override;
    void CQPollingThread() override;
    GC_ERROR Connect(const tavric::platform::Ipv4Endpoint& local, const tavric::platform::Ipv4Endpoint& device,
                     uint32_t& key) override;
    GC_ERROR CompleteConnect() override;
    GC_ERROR StartDisconnectThread() override;
    void DisconnectThread() override;
    void WorkerThread() override;

    // The camera's GenDC descriptor size (B + 4 of the extended bootstrap area).
    GC_ERROR GetGenDCDescriptorSize(IHALGev* hal, DeviceHandle* device, uint32_t& size);
    void SignalLeader() { leader_.Signal(); }

    // The host adapter's RoCE frame size, from the Network Direct provider's
    // properties of the adapter at the address; frameSize unchanged when none is
    // found. A thread body of ConfigureRdmaPacketSize.
    static void GetNICPacketSize(tavric::platform::Ipv4Endpoint local, int32_t& frameSize);
    // Arms the removal watch of the device's host adapter: 0, -1006 for a null
    // handle, -1001 when the adapter or the watch cannot be had.
    GC_ERROR RegisterNicStateChangeHandler(DeviceHandle* device);
    // A removal notification: a query-remove (2), remove-pending (4) or
    // remove-complete (5) of the watched adapter tears the HAL down once and
    // disarms the watch; other actions are ignored, other filter types logged.
    // Always 0. Runs on the watch's thread.
    static uint32_t HostInterfaceStatusEventHandler(void* notification, NicStateChangeContext* context, uint32_t action,
                                                    const NicEventData* data, uint32_t size);
    // Stops the watch (a notification in progress finishes first) and clears it.
    void CleanupNicStateChangeContext();
    NicStateChangeContext& NicContext() { return nicContext_; }

    // For tests and the data stream: what the HAL holds now.
    size_t ReceiveRecordCount() const { return receiveRecords_.size(); }
    size_t CreditRecordCount() const { return creditRecords_.size(); }
    uint32_t ConnectionKey() const { return key_; }

private:
    // A first-in first-out list of records with its own lock and condition.
    struct RecordQueue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<RdmaBuffer*> records;  // guarded by mutex
        void Push(RdmaBuffer* r);
        // The oldest record, waiting in 50 ms steps until one comes; null when the
        // stop flag is set first.
        RdmaBuffer* Take(const std::atomic<bool>& stop);
        void Clear();
    };

    GC_ERROR RegisterRegion(RdmaBuffer& record, const char* name);
    GC_ERROR Deregister(RdmaBuffer& record, bool credit);
    void PostReceive(RdmaBuffer* r, const char* pass);
    void SendCredit(RdmaBuffer* r, const char* pass);
    // Waits for a pending request of a record; the request's status.
    tavric::platform::NdStatus Await(tavric::platform::NdOverlapped& record);
    void JoinThreads();
    void ClearNicContext(NicStateChangeContext& context);
    uint32_t RegionsPerBuffer() const { return streamMode_ == STREAM_MODE_GVSP ? 3 : 2; }

    std::atomic<bool> stop_{false};
    tavric::platform::Ipv4Endpoint local_, device_;
    std::unique_ptr<tavric::platform::NdAdapter> adapter_;
    std::unique_ptr<tavric::platform::NdOverlappedFile> file_;
    std::unique_ptr<tavric::platform::NdCompletionQueue> cq_;
    std::unique_ptr<tavric::platform::NdQueuePair> qp_;
    std::unique_ptr<tavric::platform::NdConnector> connector_;
    // Registration (and Connect, CompleteConnect), notification, the disconnect
    // watch, and the disconnect request, which may be pending beside the watch.
    std::unique_ptr<tavric::platform::NdOverlapped> registration_, notification_, watch_, disconnect_;

    // Taken by RdmaCleanup and FireDisconnect, which the removal watch's thread and
    // the stream's threads may run at once.
    std::mutex cleanupMutex_;
    // The record lists change only while no HAL thread runs, under recordMutex_
    // (the stream's threads read them through QueueRdmaBuffer and
    // GetNextRdmaBuffer, also during a removal's tear-down).
    std::vector<RdmaBuffer> receiveRecords_;
    std::vector<RdmaBuffer> creditRecords_;
    std::mutex recordMutex_;
    std::vector<bool> atTransport_;  // guarded by recordMutex_: per receive record
    // Records deregistered by a tear-down, kept until Stop or destruction: a stream
    // thread may still read a region it was handed.
    std::vector<std::vector<RdmaBuffer>> retired_;  // guarded by recordMutex_
    RecordQueue completed_, ready_, credits_;

    std::thread cqThread_, workerThread_, disconnectThread_;
    NicStateChangeContext nicContext_;
    std::atomic<int32_t> creditCount_{0};
    std::atomic<bool> outOfCredits_{false};
    LeaderSignal leader_;
    uint32_t streamMode_ = STREAM_MODE_UNKNOWN;
    // This HAL's camera words (0: not read yet).
    uint32_t versionCache_ = 0, capabilityCache_ = 0, configurationCache_ = 0;
    uint32_t key_ = 0;        // of the last Start
    bool startedUp_ = false;  // an NdStartup of Start not yet balanced
};

}  // namespace GenTL
