/*
 * Carries a control request to the driver and its result back through a completion sink, and lends
 * the driver the caller's shared memory and event. A FileObject maps memory files and turns caller
 * addresses into pointers within those views; a Request holds the input, a zeroed output buffer
 * and one named event. Completion and cancellation rest on atomic exchanges, so a second
 * completion aborts and a cancel routine is taken by one side only.
 */
#include "driver/runtime/request.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "driver/runtime/irql.h"

namespace lwf::rt {

// Owns a share of the event, so the event lives until DereferenceEvent even if the request goes
// first.
struct EventReference {
    std::shared_ptr<EventObject> event;
};

namespace {
std::atomic<size_t> g_liveReferences{0};
}

FileObject::~FileObject() {
    for (const SharedRegion& r : regions_) munmap(r.view, r.size);
}

NTSTATUS FileObject::AttachRegion(int fd, uint64_t callerBase, size_t size) {
    if (size == 0 || callerBase + size < callerBase) return STATUS_INVALID_PARAMETER;
    // Only a file that cannot shrink under the view: a shorter file would fault the
    // receive path's writes into it.
    const int seals = fcntl(fd, F_GET_SEALS);
    // A descriptor without seal support gives -1 and is refused too. With shrinking sealed, the
    // size read next cannot fall before the mapping.
    if (seals < 0 || !(seals & F_SEAL_SHRINK)) return STATUS_INVALID_PARAMETER;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> g(mutex_);
    // Ranges are half open: with 0x1000 to 0x2000 attached, a region at 0x2000 fits and one at
    // 0x1FFF is refused. The lock is held from here to the push_back, so two overlapping calls
    // cannot both pass.
    for (const SharedRegion& r : regions_)
        if (callerBase < r.callerBase + r.size && r.callerBase < callerBase + size) return STATUS_INVALID_PARAMETER;
    bool writable = true;
    // Not populated: a sparse region costs only the pages that packets are written
    // into, as they arrive.
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // EACCES here means the descriptor is not open for writing; the view is then read-only, and
    // Find skips it for writers.
    if (view == MAP_FAILED && errno == EACCES) {
        writable = false;
        view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    }
    if (view == MAP_FAILED) return STATUS_INSUFFICIENT_RESOURCES;
    regions_.push_back({callerBase, size, static_cast<uint8_t*>(view), writable});
    return STATUS_SUCCESS;
}

uint8_t* FileObject::FindRegion(uint64_t callerAddress, size_t length) const {
    return Find(callerAddress, length, false);
}

uint8_t* FileObject::FindWritableRegion(uint64_t callerAddress, size_t length) const {
    return Find(callerAddress, length, true);
}

uint8_t* FileObject::Find(uint64_t callerAddress, size_t length, bool forWriting) const {
    std::lock_guard<std::mutex> g(mutex_);
    for (const SharedRegion& r : regions_) {
        if (forWriting && !r.writable) continue;
        // Subtractions instead of sums, so nothing wraps; the length test keeps r.size - length
        // from going below zero. With base and size 0x1000, address 0x1F00 takes 0x100 bytes but
        // not 0x101.
        if (callerAddress >= r.callerBase && length <= r.size && callerAddress - r.callerBase <= r.size - length)
            return r.view + (callerAddress - r.callerBase);
    }
    return nullptr;
}

size_t FileObject::RegionCount() const {
    std::lock_guard<std::mutex> g(mutex_);
    return regions_.size();
}

Request::Request(FileObject* file, uint8_t majorFunction, CompletionSink sink)
    : file_(file), major_(majorFunction), sink_(std::move(sink)) {}

std::unique_ptr<Request> Request::DeviceControl(FileObject* file, uint32_t code, std::vector<uint8_t> input,
                                                size_t outputLength, CompletionSink sink) {
    auto r = std::make_unique<Request>(file, IRP_MJ_DEVICE_CONTROL, std::move(sink));
    r->code_ = code;
    r->input_ = std::move(input);
    r->output_.assign(outputLength, 0);
    return r;
}

void Request::NameEvent(uint64_t handleValue, std::shared_ptr<EventObject> event) {
    namedHandle_ = handleValue;
    namedEvent_ = std::move(event);
}

void MarkRequestPending(Request* r) { r->pending_ = true; }

void CompleteRequest(Request* r) {
    if (r->completed_.exchange(true)) {
        std::fprintf(stderr, "lwf: request completed twice\n");
        std::abort();
    }
    // The sink may end the request's life: call a copy and touch r no more.
    const CompletionSink sink = r->sink_;
    if (sink) sink(*r);
}

// Returns the routine it replaces: null once CancelRequest has taken it.
CancelRoutine SetCancelRoutine(Request* r, CancelRoutine routine) { return r->cancelRoutine_.exchange(routine); }

bool CancelRequest(Request* r) {
    // Set before the routine is taken: code that installs one too late for the exchange can still
    // find cancel_ set.
    r->cancel_.store(true);
    CancelRoutine routine = r->cancelRoutine_.exchange(nullptr);
    if (!routine) return false;
    DispatchLevelScope dispatch;
    routine(r->Device, r);
    return true;
}

NTSTATUS ReferenceEventByHandle(const Request* r, uint64_t handle, uint32_t desiredAccess, EventReference** out) {
    *out = nullptr;
    if (handle == 0 || handle != r->namedHandle_ || !r->namedEvent_) return STATUS_INVALID_HANDLE;
    if (desiredAccess & ~(EVENT_MODIFY_STATE | SYNCHRONIZE)) return STATUS_ACCESS_DENIED;
    *out = new EventReference{r->namedEvent_};
    ++g_liveReferences;
    return STATUS_SUCCESS;
}

void SetEvent(EventReference* event) {
    if (event && event->event) event->event->Set();
}

void DereferenceEvent(EventReference* event) {
    if (!event) return;
    delete event;
    --g_liveReferences;
}

size_t LiveEventReferences() { return g_liveReferences.load(); }

}  // namespace lwf::rt
