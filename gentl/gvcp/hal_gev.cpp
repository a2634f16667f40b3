/*
 * Sets up a HALGev from its settings and serves its small state queries. The constructor loads the
 * retry count and the time-out values. Later access to the retry count goes through one
 * process-wide lock, the interface list is copied out under its own lock, and the connection calls
 * pass to the DeviceHandle, which does its own locking.
 */
#include "gentl/gvcp/hal_gev.h"

#include <limits>

#include "gentl/api/raise.h"
#include "platform/no_destructor.h"

namespace GenTL {

namespace {
// One lock for the retry count of every HALGev in the process.
std::mutex& RetryLock() {
    // Created on first use and never destroyed, so code running during process exit can still lock
    // it.
    static tavric::platform::NoDestructor<std::mutex> m;
    return *m;
}
}  // namespace

HALGev::HALGev(tavric::platform::HostAdapterSource adapters) : lookup_(std::move(adapters)) {
    // The socket library needs no start-up here; sockets report their own failures.
    const GvcpSettings s = LoadGvcpSettings(kGvcpSettingsFileName);
    maxRetries_ = s.maxRetries;
    timeoutMs_ = s.timeoutMs;
    timeoutFixed_ = s.timeoutFixed;
}

HALGev::~HALGev() = default;

std::vector<InterfaceEntry> HALGev::Interfaces() const {
    std::lock_guard<std::mutex> g(interfacesLock_);
    // The copy is made while the lock is held, so the caller can walk it while the list is
    // replaced.
    return interfaces_;
}

GC_ERROR HALGev::SetMaxRetries(uint64_t count) {
    std::lock_guard<std::mutex> g(RetryLock());
    maxRetries_ = count;
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::GetMaxRetries(uint64_t& count) {
    std::lock_guard<std::mutex> g(RetryLock());
    count = maxRetries_;
    return GC_ERR_SUCCESS;
}

GC_ERROR HALGev::IsConnected(DeviceHandle* device, bool& connected) {
    if (!device)
        return GENTL_RAISE("GenTL::HALGev::IsConnected", GC_ERR_INVALID_HANDLE,
                           "failed to cast phDevice to DeviceHandle*");
    connected = device->GetConnected();
    return GC_ERR_SUCCESS;
}

// Fails for every id and leaves the output untouched; connection state is kept per DeviceHandle.
GC_ERROR HALGev::IsConnected(AdapterHandle*, const std::string& id, bool&) {
    return GENTL_RAISE("GenTL::HALGev::IsConnected", GC_ERR_NOT_AVAILABLE,
                       "connection status for device with ID==" + id + " is not available");
}

GC_ERROR HALGev::SetConnected(DeviceHandle* device, bool connected) {
    if (!device)
        return GENTL_RAISE("GenTL::HALGev::SetConnected", GC_ERR_INVALID_HANDLE,
                           "failed to cast phDevice to DeviceHandle*");
    device->SetConnected(connected);
    return GC_ERR_SUCCESS;
}

}  // namespace GenTL
