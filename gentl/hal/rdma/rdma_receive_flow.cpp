// The RDMA HAL's receive regions and credit flow: registration, the three queues,
// the worker and completion-polling threads, GetNextRdmaBuffer.
#include <cstring>
#include <string>

#include "gentl/api/raise.h"
#include "gentl/gvcp/hal_log.h"
#include "gentl/hal/rdma/hal_gvsp_rdma.h"
#include "gentl/log/format_string.h"
#include "gentl/log/nd_status_names.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"

namespace GenTL {
namespace {

namespace log = hal_log;
namespace plat = tavric::platform;

// Moves RdmaBuffer records round between the stream and the transport. QueueRdmaBuffer puts a
// buffer's records on ready_, WorkerThread posts them and sends credits, CQPollingThread passes
// finished receives to completed_ and finished credit sends to credits_, and GetNextRdmaBuffer
// hands the regions out. The queues hold bare pointers into receiveRecords_ and creditRecords_, so
// buffers must be registered before any is queued: a growing vector would move the records.
// recordMutex_ guards the receive records and their atTransport_ flags, each queue has its own
// mutex, and stop_ ends both threads.
constexpr uint32_t kGvspRegionSize = 1024;
constexpr uint8_t kCredit[4] = {0x01, 0x00, 0x00, 0x01};
// The longest either thread sleeps before it looks at the stop flag again.
constexpr auto kQueueWait = std::chrono::milliseconds(50);

std::string Name(plat::NdStatus s) { return NdStatusText(s); }

// The GenTL buffer behind a handle; null (with -1006 stored) for anything else.
Buffer* BufferOf(void* handle, GC_ERROR* rc) {
    *rc = ValidateHandle(handle);
    if (*rc) return nullptr;
    // A valid handle can still belong to another kind of module; the cast sorts those out.
    auto* b = dynamic_cast<Buffer*>(HandleModule(handle));
    if (!b) *rc = StoreBareError(GC_ERR_INVALID_HANDLE);
    return b;
}

// Only for a registered record: it dereferences memoryRegion, whose token the adapter needs to
// accept the region.
plat::NdSge SgeOf(const RdmaBuffer& r) { return {r.region, r.length, r.memoryRegion->GetLocalToken()}; }

}  // namespace

void HALGvspRDMA::RecordQueue::Push(RdmaBuffer* r) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(r);
    }
    // Notified after the lock is released, so a woken thread doesn't run straight into a held
    // mutex.
    cv.notify_all();
}

// Blocks until a record is there and returns null once stop is set. The wait runs in slices, so a
// stop that comes without a notification is still seen.
RdmaBuffer* HALGvspRDMA::RecordQueue::Take(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex);
    while (records.empty()) {
        if (stop) return nullptr;
        cv.wait_for(lock, kQueueWait);
    }
    // Tested again after the loop: records left in the queue at a stop are not handed out any
    // more.
    if (stop) return nullptr;
    RdmaBuffer* r = records.front();
    records.pop_front();
    return r;
}

// Drops the pointers only; the records belong to the vectors they live in.
void HALGvspRDMA::RecordQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    records.clear();
}

// Clears the region, then creates its memory region and registers it, waiting if the adapter
// answers with pending. The wait goes through the shared registration_ object, so registrations
// and deregistrations must run one at a time. For a payload region the clearing wipes the GenTL
// buffer's own memory.
GC_ERROR HALGvspRDMA::RegisterRegion(RdmaBuffer& r, const char* name) {
    const std::string prefix = std::string("HALGvspRDMA::RegisterMemoryBuffer(") + name + ")";
    std::memset(r.region, 0, r.length);
    plat::NdStatus s = adapter_->CreateMemoryRegion(plat::kNdMemoryRegionInterfaceId, file_.get(), &r.memoryRegion);
    if (plat::NdFailed(s)) {
        const std::string text = prefix + " Failed to create MR. Err: ";
        log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
        return GENTL_RAISE("GenTL::HALGvspRDMA::RegisterMemoryBuffer", GC_ERR_ERROR, text + Name(s));
    }
    // The adapter writes incoming data into the region, which takes local write access.
    s = r.memoryRegion->Register(r.region, r.length, plat::kNdMrAllowLocalWrite, registration_.get());
    if (s == plat::kNdPending) {
        s = Await(*registration_);
        if (plat::NdFailed(s)) {
            const std::string text = prefix + ": GetOverlappedResult failed. Err: ";
            log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
            return GENTL_RAISE("GenTL::HALGvspRDMA::RegisterMemoryBuffer", GC_ERR_ERROR, text + Name(s));
        }
    } else if (plat::NdFailed(s)) {
        const std::string text = prefix + ": Register failed. Err: ";
        log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
        return GENTL_RAISE("GenTL::HALGvspRDMA::RegisterMemoryBuffer", GC_ERR_ERROR, text + Name(s));
    }
    // Has to follow the clearing above, which would wipe it. The message stays in place, so each
    // later send of this record reuses it.
    if (r.type == RdmaBufferType::BUFFER_TYPE_UPSTREAM_MSG) std::memcpy(r.region, kCredit, sizeof kCredit);
    return GC_ERR_SUCCESS;
}

// Appends one run of receive records for the buffer, in the order in which the device sends its
// parts. QueueRdmaBuffer finds the run by announcedIndex alone, so buffers must be registered in
// that order; the index argument is not used.
GC_ERROR HALGvspRDMA::RegisterMemoryBuffer(void* handle, uint32_t /*bufferIndex*/) {
    GC_ERROR rc = GC_ERR_SUCCESS;
    Buffer* buffer = BufferOf(handle, &rc);
    if (!buffer) return rc;
    if (!adapter_) return StoreBareError(GC_ERR_INVALID_HANDLE);
    struct Region {
        RdmaBufferType type;
        const char* name;
    };
    const bool gvsp = streamMode_ == STREAM_MODE_GVSP;
    std::vector<Region> regions;
    if (streamMode_ == STREAM_MODE_GENDC)
        regions.push_back({RdmaBufferType::BUFFER_TYPE_DESCRIPTOR, "leader"});
    else
        regions.push_back({RdmaBufferType::BUFFER_TYPE_LEADER, "leader"});
    regions.push_back({RdmaBufferType::BUFFER_TYPE_PAYLOAD, "payload"});
    if (gvsp) regions.push_back({RdmaBufferType::BUFFER_TYPE_TRAILER, "trailer"});
    // Counted for each buffer: four GVSP buffers get twelve credit records, four GenDC buffers get
    // four.
    const int credits = streamMode_ == STREAM_MODE_GENDC ? 1 : 3;
    for (int i = 0; i < credits; ++i) regions.push_back({RdmaBufferType::BUFFER_TYPE_UPSTREAM_MSG, "upstream_msg"});

    for (const Region& region : regions) {
        RdmaBuffer r;
        r.type = region.type;
        // A credit record belongs to no buffer, as the worker pairs it with whichever receive
        // comes next.
        r.bufferHandle = region.type == RdmaBufferType::BUFFER_TYPE_UPSTREAM_MSG ? nullptr : handle;
        switch (region.type) {
            case RdmaBufferType::BUFFER_TYPE_PAYLOAD:
                r.region = static_cast<uint8_t*>(buffer->base);
                r.length = uint32_t(buffer->size);
                break;
            case RdmaBufferType::BUFFER_TYPE_DESCRIPTOR:
                r.length = buffer->genDcDescriptorSize;
                break;
            case RdmaBufferType::BUFFER_TYPE_UPSTREAM_MSG:
                r.length = sizeof kCredit;
                break;
            default:
                r.length = kGvspRegionSize;
        }
        if (region.type != RdmaBufferType::BUFFER_TYPE_PAYLOAD) {
            // A length of 0 still gets one byte of storage, while r.length stays 0.
            r.allocation = std::make_unique<uint8_t[]>(r.length ? r.length : 1);
            r.region = r.allocation.get();
        }
        if (const GC_ERROR failed = RegisterRegion(r, region.name); failed) return failed;
        if (region.type == RdmaBufferType::BUFFER_TYPE_UPSTREAM_MSG) {
            creditRecords_.push_back(std::move(r));
        } else {
            // The record and its flag are added under one lock, so that index i means the same
            // record in both vectors.
            std::lock_guard<std::mutex> lock(recordMutex_);
            receiveRecords_.push_back(std::move(r));
            atTransport_.push_back(false);
        }
    }
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGvspRDMA::Deregister(RdmaBuffer& r, bool credit) {
    const std::string prefix =
        credit ? "HALGvspRDMA::DeRegisterAllMemory(credit): " : "HALGvspRDMA::DeRegisterAllMemory(): ";
    plat::NdStatus s = r.memoryRegion->Deregister(registration_.get());
    // Remembered because s is overwritten by the wait, and the message has to say which of the two
    // steps failed.
    const bool waited = s == plat::kNdPending;
    if (waited) s = Await(*registration_);
    if (!plat::NdFailed(s)) return GC_ERR_SUCCESS;
    const std::string text = prefix + (waited ? "GetOverlappedResult failed. Err: " : "Deregister failed. Err: ");
    log::ErrorWithCode(text + Name(s), GC_ERR_ERROR);
    return GENTL_RAISE("GenTL::HALGvspRDMA::DeRegisterAllMemory", GC_ERR_ERROR, text + Name(s));
}

// Handles the receive records first, then the credits. An error returns at once and leaves that
// list in place; a repeated call passes over the records already done, since their memoryRegion is
// null by then.
GC_ERROR HALGvspRDMA::DeRegisterAllMemory() {
    for (bool credit : {false, true}) {
        std::vector<RdmaBuffer>& list = credit ? creditRecords_ : receiveRecords_;
        for (RdmaBuffer& r : list) {
            if (r.memoryRegion && r.memoryRegion->GetLocalToken() != 0)
                if (const GC_ERROR rc = Deregister(r, credit); rc) return rc;
            r.memoryRegion.reset();
        }
        // The regions stay until Stop: a stream thread may hold one it was handed.
        std::lock_guard<std::mutex> lock(recordMutex_);
        // The queue's pointers lead into the receive list, so they go before it is retired. Lock
        // order is recordMutex_, then the queue's mutex, as in QueueRdmaBuffer.
        ready_.Clear();
        // Moving a vector hands over its storage, so a record pointer taken earlier keeps pointing
        // at the same record.
        retired_.push_back(std::move(list));
        list.clear();
        if (!credit) atTransport_.clear();
    }
    return GC_ERR_SUCCESS;
}

// Queues all of a buffer's records or none: they are first checked, then marked, then appended in
// order. WorkerThread depends on that order in GenDC mode, where it takes a descriptor and then
// its payload.
GC_ERROR HALGvspRDMA::QueueRdmaBuffer(void* handle) {
    GC_ERROR rc = GC_ERR_SUCCESS;
    Buffer* buffer = BufferOf(handle, &rc);
    if (!buffer) {
        log::Error("HALGvspRDMA::QueueRdmaBuffer(): hBuffer == NULL");
        return rc;
    }
    const size_t n = RegionsPerBuffer();
    // With three regions a buffer, announcedIndex 2 covers records 6, 7 and 8: first is 6 and end
    // is 9.
    const size_t first = n * buffer->announcedIndex, end = first + n;
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        if (receiveRecords_.size() < end) {
            log::Error(FormatString("HALGvspRDMA::QueueRdmaBuffer(): bufferIndex: [{0}] out of range: [{1}]",
                                    {std::to_string(end).c_str(), std::to_string(receiveRecords_.size()).c_str()}));
            return StoreBareError(GC_ERR_INVALID_BUFFER);
        }
        // A buffer whose regions are still posted (or completed and not yet taken)
        // would get two blocks: every record must be back from the transport.
        for (size_t i = first; i < end; ++i) {
            if (atTransport_[i]) {
                log::Error("HALGvspRDMA::QueueRdmaBuffer(): buffer " + std::to_string(buffer->announcedIndex) +
                           " is still with the transport");
                return StoreBareError(GC_ERR_INVALID_BUFFER);
            }
        }
        // Set before the records reach ready_, since the worker may take and post them as soon as
        // they are there.
        for (size_t i = first; i < end; ++i) atTransport_[i] = true;
        // Under recordMutex_: a tear-down never retires records half queued.
        std::lock_guard<std::mutex> ready(ready_.mutex);
        for (size_t i = first; i < end; ++i) ready_.records.push_back(&receiveRecords_[i]);
    }
    ready_.cv.notify_all();
    return GC_ERR_SUCCESS;
}

// Takes the oldest finished record and marks it as back from the transport. A buffer can be queued
// again only after each of its regions has been fetched this way.
GC_ERROR HALGvspRDMA::GetNextRdmaBuffer(void** handle, uint8_t** region, uint32_t* bytesReceived, uint32_t* type,
                                        int64_t timeoutMs) {
    if (!handle) {
        log::Error("HALGvspRDMA::GetNextRdmaBuffer(): ppGenTLHandle == NULL");
        return GC_ERR_INVALID_PARAMETER;
    }
    if (!region) {
        log::Error("HALGvspRDMA::GetNextRdmaBuffer(): ppPacket == NULL");
        return GC_ERR_INVALID_PARAMETER;
    }
    *handle = nullptr;
    *region = nullptr;
    RdmaBuffer* r = nullptr;
    {
        std::unique_lock<std::mutex> lock(completed_.mutex);
        // A timeout of 0 or less doesn't wait: it takes what is there or returns GC_ERR_TIMEOUT.
        if (timeoutMs > 0)
            completed_.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return !completed_.records.empty(); });
        if (completed_.records.empty()) return GC_ERR_TIMEOUT;
        r = completed_.records.front();
        completed_.records.pop_front();
    }
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        // Not among the records when a tear-down retired them meanwhile.
        const RdmaBuffer* begin = receiveRecords_.data();
        // The distance from the first record is the index QueueRdmaBuffer tests: record 7 clears
        // flag 7.
        if (r >= begin && r < begin + receiveRecords_.size()) atTransport_[size_t(r - begin)] = false;
    }
    // Filled in before the handle checks, so the caller also gets the type and size with the two
    // errors below.
    if (type) *type = uint32_t(r->type);
    if (bytesReceived) *bytesReceived = r->bytesReceived;
    if (!r->bufferHandle) {
        log::Error("HALGvspRDMA::GetNextRdmaBuffer(): assocGenTLHandle == NULL");
        return GC_ERR_INVALID_HANDLE;
    }
    if (!r->region) {
        log::Error("HALGvspRDMA::GetNextRdmaBuffer(): MR buffer == NULL");
        return GC_ERR_INVALID_HANDLE;
    }
    *handle = r->bufferHandle;
    *region = r->region;
    return GC_ERR_SUCCESS;
}

// Passes the record itself as the request context, which is how CQPollingThread finds it again.
// The pass is "1" for the receives posted at the start and "2" for those posted in the loop.
void HALGvspRDMA::PostReceive(RdmaBuffer* r, const char* pass) {
    const plat::NdSge sge = SgeOf(*r);
    const plat::NdStatus s = qp_->Receive(r, &sge, 1);
    if (s == plat::kNdSuccess) return;
    if (std::string(pass) == "1")
        log::ErrorWithCode("HALGvspRDMA::WorkerThread(1):  Receive failed. Err: " + Name(s), GC_ERR_ERROR);
    else
        log::Error("HALGvspRDMA::WorkerThread(2):  Receive failed. " + NdStatusText(s));
}

// The record must not be sent again until this send has completed; CQPollingThread then puts it on
// credits_.
void HALGvspRDMA::SendCredit(RdmaBuffer* r, const char* pass) {
    const plat::NdSge sge = SgeOf(*r);
    const plat::NdStatus s = qp_->Send(r, &sge, 1, 0);
    if (s != plat::kNdSuccess)
        log::ErrorWithCode(std::string("HALGvspRDMA::WorkerThread(") + pass + "):  Send failed. Err: " + Name(s),
                           GC_ERR_ERROR);
}

GC_ERROR HALGvspRDMA::StartWorkerThread() {
    // A second call finds the thread joinable and starts no other.
    if (!workerThread_.joinable()) workerThread_ = std::thread([this] { WorkerThread(); });
    return GC_ERR_SUCCESS;
}

// Posts what is queued at the start, then sends the first credits, then keeps pairing receives
// with credits until stopped. Receives go ahead of credits throughout, because a credit lets the
// device send and an RDMA Send needs a receive already posted.
void HALGvspRDMA::WorkerThread() {
    {
        std::deque<RdmaBuffer*> initial;
        {
            std::lock_guard<std::mutex> lock(ready_.mutex);
            // Swapped out under the lock and posted without it, so QueueRdmaBuffer is not held up
            // by the adapter calls.
            initial.swap(ready_.records);
        }
        for (RdmaBuffer* r : initial) PostReceive(r, "1");
    }
    // Taken straight from the list: credits_ is filled only as sends complete, so it can't supply
    // the first ones.
    for (RdmaBuffer& c : creditRecords_) SendCredit(&c, "1");
    while (!stop_) {
        // One credit covers a whole block here, so it goes out only after both the descriptor and
        // the payload are posted.
        if (streamMode_ == STREAM_MODE_GENDC) {
            RdmaBuffer* credit = credits_.Take(stop_);
            if (!credit) break;
            RdmaBuffer* descriptor = ready_.Take(stop_);
            if (!descriptor) break;
            PostReceive(descriptor, "2");
            RdmaBuffer* payload = ready_.Take(stop_);
            if (!payload) break;
            PostReceive(payload, "2");
            SendCredit(credit, "2");
        } else {
            // Here each receive is matched by one credit, whichever part of the block it is for.
            RdmaBuffer* receive = ready_.Take(stop_);
            if (!receive) break;
            RdmaBuffer* credit = credits_.Take(stop_);
            if (!credit) break;
            PostReceive(receive, "2");
            SendCredit(credit, "2");
        }
    }
    log::Info("HALGvspRDMA::WorkerThread(): Exiting");
}

GC_ERROR HALGvspRDMA::StartCQPollingThread() {
    if (!cqThread_.joinable()) cqThread_ = std::thread([this] { CQPollingThread(); });
    return GC_ERR_SUCCESS;
}

// Asks for a notification, waits for it, then empties the completion queue, since one notification
// can stand for several completions.
void HALGvspRDMA::CQPollingThread() {
    while (!stop_) {
        plat::NdStatus s = cq_->Notify(plat::kNdCqNotifyAny, notification_.get());
        if (plat::NdFailed(s)) continue;
        if (s == plat::kNdPending) {
            // Each timeout is a chance to see stop_; without it the thread would stay here as long
            // as the device is silent.
            while (file_->Wait(notification_.get(), kQueueWait) == plat::kNdTimeout)
                if (stop_) return;
            cq_->GetOverlappedResult(notification_.get(), true);
        }
        plat::NdResult result;
        while (cq_->GetResults(&result, 1) == 1) {
            // The pointer that PostReceive or SendCredit passed as context.
            auto* r = static_cast<RdmaBuffer*>(result.requestContext);
            // A failed request is logged and changes neither the credit count nor a queue.
            if (result.status != plat::kNdSuccess) {
                log::Error(FormatString("HALGvspRDMA::CQPollingThread(): ndResult.Status [{0}] != ND_SUCCESS",
                                        {Name(result.status).c_str()}));
                continue;
            }
            if (result.requestType == plat::NdRequestType::kReceive) {
                // Written before the push, because GetNextRdmaBuffer may read it as soon as the
                // record is in completed_.
                r->bytesReceived = result.bytesTransferred;
                if (r->type == RdmaBufferType::BUFFER_TYPE_DESCRIPTOR) SignalLeader();
                completed_.Push(r);
                // outOfCredits_ keeps the message to one for each dry spell; the next finished
                // credit send clears it.
                if (--creditCount_ == 0 && !outOfCredits_) {
                    log::Info("GenTL::HALGvspRDMA::on_completion(): Device is out of credits.");
                    outOfCredits_ = true;
                }
            } else if (result.requestType == plat::NdRequestType::kSend) {
                // The send is over, so the worker may use this record for another credit.
                credits_.Push(r);
                ++creditCount_;
                outOfCredits_ = false;
            }
        }
    }
}

}  // namespace GenTL
