#include "platform/control_device.h"

#include <mutex>

namespace tavric::platform {
namespace {

std::mutex& BackendMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<ControlDeviceBackend>& Backend() {
    static auto* b = new std::shared_ptr<ControlDeviceBackend>;
    return *b;
}

}  // namespace

std::shared_ptr<ControlDeviceBackend> SetControlDeviceBackend(std::shared_ptr<ControlDeviceBackend> backend) {
    std::lock_guard<std::mutex> g(BackendMutex());
    std::swap(Backend(), backend);
    return backend;
}

std::unique_ptr<ControlDevice> OpenControlDevice(const std::string& name, uint32_t* error) {
    std::shared_ptr<ControlDeviceBackend> backend;
    {
        std::lock_guard<std::mutex> g(BackendMutex());
        backend = Backend();
    }
    uint32_t dummy = 0;
    uint32_t& err = error ? *error : dummy;
    if (!backend) {
        err = kSysFileNotFound;
        return nullptr;
    }
    err = kSysOk;
    auto device = backend->Open(name, &err);
    if (!device && err == kSysOk) err = kSysFileNotFound;
    return device;
}

}  // namespace tavric::platform
