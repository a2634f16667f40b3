#pragma once
// Requests on a control device: what the driver's dispatch routines are given for
// an open, a cleanup, a close or an I/O control (the fields of an I/O request
// packet), the handle they come through (FileObject), and event references.
//
// A request is made by its source (the control channel, or a test) with a
// completion sink, handed to the device's dispatch routine, and ends with exactly
// one CompleteRequest, at once or later when the routine returned STATUS_PENDING.
// Completing a request twice aborts.
//
// Cancellation: CancelRequest sets the cancel flag, takes the cancel routine
// (atomically, so a completer that clears it first wins) and calls it at dispatch
// level; the routine completes the request. A completer clears the routine with
// SetCancelRoutine(r, nullptr) before it completes; a null result there means a
// cancel already owns the request.
//
// Threads: a request is dispatched on its source's thread; CompleteRequest and
// CancelRequest may run on any thread.
// Ownership: the source keeps the request alive until its completion has been
// delivered and no cancel of it runs any more; the driver borrows it meanwhile.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

struct DeviceObject;

enum MajorFunction : uint8_t {
    IRP_MJ_CREATE = 0x00,
    IRP_MJ_CLOSE = 0x02,
    IRP_MJ_DEVICE_CONTROL = 0x0E,
    IRP_MJ_CLEANUP = 0x12,
    IRP_MJ_MAXIMUM_FUNCTION = 0x1B,
};

enum class RequestorMode : uint8_t { kKernel = 0, kUser = 1 };
enum class TransferMethod : uint32_t { kBuffered = 0, kInDirect = 1, kOutDirect = 2, kNeither = 3 };

constexpr TransferMethod MethodOf(uint32_t controlCode) { return static_cast<TransferMethod>(controlCode & 3); }

// The user, group and process behind a handle, as the channel learnt them when the
// handle was opened.
struct RequesterIdentity {
    uint32_t uid = 0;
    uint32_t gid = 0;
    int32_t pid = 0;
};

// A memory region a caller shared with its handle: its address in the caller and the
// driver's own mapping of the same pages.
struct SharedRegion {
    uint64_t callerBase = 0;
    size_t size = 0;
    uint8_t* view = nullptr;
};

// One open handle of a control device. Dispatch routines compare file objects to
// tell handles apart; a file object outlives every request made through it.
class FileObject {
public:
    explicit FileObject(RequesterIdentity requester) : requester_(requester) {}
    ~FileObject();
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    const RequesterIdentity& Requester() const { return requester_; }

    // Maps size bytes of the memory file fd (the caller keeps its fd) as the region
    // at callerBase. STATUS_INVALID_PARAMETER for an empty or overlapping region or
    // a file shorter than size; STATUS_INSUFFICIENT_RESOURCES when it cannot be mapped.
    NTSTATUS AttachRegion(int fd, uint64_t callerBase, size_t size);
    // The driver's view of [callerAddress, callerAddress + length) when one shared
    // region holds all of it, else null.
    uint8_t* FindRegion(uint64_t callerAddress, size_t length) const;
    size_t RegionCount() const;

private:
    const RequesterIdentity requester_;
    mutable std::mutex mutex_;
    std::vector<SharedRegion> regions_;  // guarded by mutex_
};

// An event object the source can set (the caller's event behind a handle value).
class EventObject {
public:
    virtual ~EventObject() = default;
    virtual void Set() = 0;
};

struct EventReference;

class Request;
using CancelRoutine = void (*)(DeviceObject* device, Request* request);
using CompletionSink = std::function<void(Request& request)>;

struct IoStatusBlock {
    NTSTATUS status = STATUS_SUCCESS;
    size_t information = 0;
};

class Request {
public:
    // An open, cleanup or close of file (null for a request without a handle).
    Request(FileObject* file, uint8_t majorFunction, CompletionSink sink);
    // An I/O control: input bytes and room for outputLength bytes of output.
    static std::unique_ptr<Request> DeviceControl(FileObject* file, uint32_t code, std::vector<uint8_t> input,
                                                  size_t outputLength, CompletionSink sink);
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    uint8_t MajorFunction() const { return major_; }
    FileObject* File() const { return file_; }
    uint32_t IoControlCode() const { return code_; }
    RequestorMode Mode() const { return mode_; }
    void SetMode(RequestorMode mode) { mode_ = mode; }

    // Null when there is no input (length 0).
    const uint8_t* InputBuffer() const { return input_.empty() ? nullptr : input_.data(); }
    size_t InputLength() const { return input_.size(); }
    // Null when there is no room for output.
    uint8_t* OutputBuffer() { return output_.empty() ? nullptr : output_.data(); }
    size_t OutputLength() const { return output_.size(); }
    const std::vector<uint8_t>& Output() const { return output_; }

    // The source says the input names its event; only such an input can be
    // referenced as an event (ReferenceEventByHandle).
    void NameEvent(uint64_t handleValue, std::shared_ptr<EventObject> event);

    IoStatusBlock IoStatus;
    std::array<void*, 4> DriverContext{};
    DeviceObject* Device = nullptr;  // set by DispatchRequest

    bool Cancelled() const { return cancel_.load(); }
    bool Pending() const { return pending_; }
    bool Completed() const { return completed_.load(); }

private:
    friend void MarkRequestPending(Request* r);
    friend void CompleteRequest(Request* r);
    friend CancelRoutine SetCancelRoutine(Request* r, CancelRoutine routine);
    friend bool CancelRequest(Request* r);
    friend NTSTATUS ReferenceEventByHandle(const Request* r, uint64_t handle, uint32_t desiredAccess,
                                           EventReference** out);

    FileObject* const file_;
    const uint8_t major_;
    uint32_t code_ = 0;
    RequestorMode mode_ = RequestorMode::kUser;
    std::vector<uint8_t> input_;
    std::vector<uint8_t> output_;
    CompletionSink sink_;
    uint64_t namedHandle_ = 0;
    std::shared_ptr<EventObject> namedEvent_;
    bool pending_ = false;
    std::atomic<bool> completed_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<CancelRoutine> cancelRoutine_{nullptr};
};

void MarkRequestPending(Request* r);
// Delivers r's IoStatus (and output) to its source. Aborts when r was completed.
void CompleteRequest(Request* r);
// Installs routine (null clears it) and returns the one installed before.
CancelRoutine SetCancelRoutine(Request* r, CancelRoutine routine);
// True when a cancel routine was taken and called.
bool CancelRequest(Request* r);

// Access rights of an event reference.
inline constexpr uint32_t EVENT_MODIFY_STATE = 0x0002;
inline constexpr uint32_t SYNCHRONIZE = 0x00100000;

// References the event named by handle. STATUS_INVALID_HANDLE unless the request's
// input was marked as naming exactly that handle by its source.
NTSTATUS ReferenceEventByHandle(const Request* r, uint64_t handle, uint32_t desiredAccess, EventReference** out);
void SetEvent(EventReference* event);
void DereferenceEvent(EventReference* event);
// References taken and not yet released (tests check none is kept).
size_t LiveEventReferences();

}  // namespace lwf::rt
