#pragma once
// Control devices: named endpoints of a device driver that user mode opens and sends
// I/O control requests to (the packet filter driver's "\\.\Global\TavricLWF").
//
// By default a device is reached through the driver's control channel
// (control_channel.h): opening connects to the driver of the caller's network
// namespace; without one, OpenControlDevice fails with kSysFileNotFound, which is
// what callers see on a machine without the driver. A test can install a
// ControlDeviceBackend of its own instead.
//
// Requests end in a system error number; the driver's NTSTATUS travels beside it
// (IoStatus). An overlapped request that pends (kSysIoPending) ends later as an
// IoCompletion, with the key its caller chose, in the device's completion queue;
// its output is written into the caller's buffer then, so that buffer must stay
// valid until the completion is taken. A driver that goes away ends every pending
// request, every queue wait and every later request in kSysDeviceNotConnected, and
// sets every event it was given, so waiters wake into that error.
//
// Threads: OpenControlDevice and the backend registration may be called from any
// thread. A device's requests may come from several threads at once; its
// completion queue is waited on from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/shared_memory.h"
#include "platform/system_error.h"

namespace tavric::platform {

struct IoStatus {
    uint32_t error = kSysOk;
    uint32_t ntStatus = 0;
    size_t information = 0;
};

struct IoCompletion {
    uint64_t key = 0;
    IoStatus status;
};

class CompletionQueue {
public:
    virtual ~CompletionQueue() = default;
    // kSysOk with the oldest completion in *completion (its own result in
    // completion->status); kSysWaitTimeout when none came within timeout;
    // kSysDeviceNotConnected when the driver is gone and none is left;
    // kSysAbandonedWait once the queue is closed (also for a waiter at that moment).
    virtual uint32_t Wait(std::chrono::milliseconds timeout, IoCompletion* completion) = 0;
    virtual void Close() = 0;
};

class ControlDevice {
public:
    virtual ~ControlDevice() = default;  // closing the handle
    // Sends one request with inLength input bytes and room for outCapacity output
    // bytes; *returned receives the number of output bytes written. Returns a system
    // error number (kSysOk on success).
    virtual uint32_t IoControl(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                               size_t* returned) = 0;
    // The same with the driver's status and Information.
    virtual IoStatus Call(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity);
    // Starts an overlapped request: kSysIoPending when it pends (its end comes to
    // Completions() with key), otherwise its result at once (nothing is queued).
    virtual uint32_t IoControlOverlapped(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity,
                                         uint64_t key, size_t* returned);
    // Asks the driver to cancel the pending request of key: kSysOk when it pends
    // (its completion, usually kSysOperationAborted, follows), kSysNotFound when not.
    virtual uint32_t CancelIo(uint64_t key);
    // The queue of this device's overlapped completions (null when the device has none).
    virtual std::shared_ptr<CompletionQueue> Completions();
    // Lets the driver map region for requests of this handle.
    virtual uint32_t ShareMemory(const SharedMemory& region);
};

class ControlDeviceBackend {
public:
    virtual ~ControlDeviceBackend() = default;
    // Opens the device of that name; null with *error set (kSysFileNotFound when the
    // backend has no such device).
    virtual std::unique_ptr<ControlDevice> Open(const std::string& name, uint32_t* error) = 0;
};

// Installs backend (null: the control channel again) and returns the one installed
// before (null for the control channel).
std::shared_ptr<ControlDeviceBackend> SetControlDeviceBackend(std::shared_ptr<ControlDeviceBackend> backend);

// Opens a control device by name. Null with *error set on failure: kSysFileNotFound
// without a driver, kSysAccessDenied when the driver refuses the caller.
std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& name, uint32_t* error);

// The system error of a driver's NTSTATUS.
uint32_t SystemErrorFromNtStatus(uint32_t ntStatus);

}  // namespace tavric::platform
