/*
 * Opens control devices by name, through a backend installed in this process or, with none
 * installed, over the control channel to the driver process. The backend is one process-wide
 * shared pointer behind a mutex, copied under the lock and called after its release. The
 * base-class methods here are the defaults of a device that takes no overlapped requests and
 * shares no memory.
 */
#include "platform/control_device.h"

#include <mutex>

#include "control_channel_client.h"
#include "platform/no_destructor.h"

namespace tavric::platform {
namespace {

std::mutex& BackendMutex() {
    static NoDestructor<std::mutex> m;
    return *m;
}

std::shared_ptr<ControlDeviceBackend>& Backend() {
    static NoDestructor<std::shared_ptr<ControlDeviceBackend>> b;
    return *b;
}

}  // namespace

IoStatus ControlDevice::Call(uint32_t code, const void* in, size_t inLength, void* out, size_t outCapacity) {
    IoStatus s;
    s.error = IoControl(code, in, inLength, out, outCapacity, &s.information);
    return s;
}

uint32_t ControlDevice::IoControlOverlapped(uint32_t, const void*, size_t, void*, size_t, uint64_t, size_t* returned) {
    // The count is cleared even on refusal, so a caller reading it finds no stale value.
    if (returned) *returned = 0;
    return kSysInvalidFunction;
}

uint32_t ControlDevice::CancelIo(uint64_t) { return kSysInvalidFunction; }

std::shared_ptr<CompletionQueue> ControlDevice::Completions() { return nullptr; }

uint32_t ControlDevice::ShareMemory(const SharedMemory&) { return kSysInvalidFunction; }

std::shared_ptr<ControlDeviceBackend> SetControlDeviceBackend(std::shared_ptr<ControlDeviceBackend> backend) {
    std::lock_guard<std::mutex> g(BackendMutex());
    // After the swap the parameter holds the previous backend, which the caller can install again
    // later. Passing null sends later opens to the control channel.
    std::swap(Backend(), backend);
    return backend;
}

std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& name, uint32_t* error) {
    std::shared_ptr<ControlDeviceBackend> backend;
    {
        std::lock_guard<std::mutex> g(BackendMutex());
        // This copy keeps the backend alive through Open even if another thread replaces it
        // meanwhile.
        backend = Backend();
    }
    uint32_t dummy = 0;
    uint32_t& err = error ? *error : dummy;
    err = kSysOk;
    std::unique_ptr<ControlDevice> device = backend ? backend->Open(name, &err) : OpenChannelDevice(name, &err);
    // A backend that returns null without setting an error still yields a failure code.
    if (!device && err == kSysOk) err = kSysFileNotFound;
    return device;
}

uint32_t SystemErrorFromNtStatus(uint32_t ntStatus) {
    switch (ntStatus) {
        case 0x00000000:
            return kSysOk;
        case 0x00000103:  // STATUS_PENDING
            return kSysIoPending;
        case 0xC0000002:  // STATUS_NOT_IMPLEMENTED
            return kSysInvalidFunction;
        case 0xC000000E:  // STATUS_NO_SUCH_DEVICE
            return kSysFileNotFound;
        case 0xC0000008:  // STATUS_INVALID_HANDLE
            return kSysInvalidHandle;
        case 0xC0000023:  // STATUS_BUFFER_TOO_SMALL
            return kSysInsufficientBuffer;
        case 0xC0000120:  // STATUS_CANCELLED
            return kSysOperationAborted;
        case 0xC0000005:  // STATUS_ACCESS_VIOLATION
            return kSysNoAccess;
        default:
            return kSysGenericFailure;
    }
}

}  // namespace tavric::platform
