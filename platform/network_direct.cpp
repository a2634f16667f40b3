/*
 * Keeps one process-wide provider behind a mutex, forwards the Nd calls to it, and implements the
 * record that tracks an overlapped request. NdStartup and NdQueryAdapterProperties may create the
 * provider from the environment, while NdOpenAdapter and NdCleanup use only one already installed.
 * Each forwarding call copies the shared pointer under the mutex and calls through it unlocked, so
 * a provider replaced meanwhile lives until that call returns. A request record goes from Begin to
 * Complete and reads as kNdPending in between.
 */
#include "platform/network_direct.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/tcp_rdma_provider.h"

namespace tavric::platform {
namespace {

std::mutex& ProviderMutex() {
    // Never destroyed, since DropNetworkDirectProvider still locks it at unload.
    static NoDestructor<std::mutex> m;
    return *m;
}

// Returns the slot itself, not a copy: hold ProviderMutex for as long as the reference is used.
std::shared_ptr<NetworkDirectProvider>& Provider() {
    static NoDestructor<std::shared_ptr<NetworkDirectProvider>> p;
    return *p;
}

std::shared_ptr<NetworkDirectProvider> Current() {
    std::lock_guard<std::mutex> g(ProviderMutex());
    return Provider();
}

// The installed provider; with none, the stand-in of TAVRIC_RDMA_ADAPTERS when it
// is set. Null with *status kNdInvalidParameter when the variable is malformed.
std::shared_ptr<NetworkDirectProvider> CurrentOrFromEnvironment(NdStatus* status) {
    // Held from the check to the installation, so two first callers cannot each install a
    // provider.
    std::lock_guard<std::mutex> g(ProviderMutex());
    if (Provider()) return Provider();
    const char* list = std::getenv("TAVRIC_RDMA_ADAPTERS");
    // An unset variable is no error: *status stays as the caller set it and the null result means
    // "no provider".
    if (!list) return nullptr;
    std::vector<TcpRdmaAdapter> adapters;
    std::string error;
    if (!TcpRdmaProvider::ParseAdapterList(list, &adapters, &error)) {
        *status = kNdInvalidParameter;
        return nullptr;
    }
    Provider() = std::make_shared<TcpRdmaProvider>(std::move(adapters));
    return Provider();
}

// When the library is unloaded (or the process ends) it lets the provider go; whoever
// still holds it keeps it.
[[gnu::destructor]] void DropNetworkDirectProvider() {
    // Declared before the guard, so it is destroyed after it: a provider whose last reference this
    // is gets destroyed with the mutex released.
    std::shared_ptr<NetworkDirectProvider> provider;
    std::lock_guard<std::mutex> g(ProviderMutex());
    provider.swap(Provider());
}

}  // namespace

NdStatus NdOverlapped::Status() const {
    std::lock_guard<std::mutex> g(mutex_);
    return inFlight_ ? kNdPending : status_;
}

NdStatus NdOverlapped::Wait(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> l(mutex_);
    // The predicate covers spurious wake-ups and a completion that came before the wait; a
    // time-out leaves kNdPending as the result.
    done_.wait_for(l, timeout, [this] { return !inFlight_; });
    return inFlight_ ? kNdPending : status_;
}

bool NdOverlapped::Begin() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        // A record carries one request at a time; false leaves the running one undisturbed.
        if (inFlight_) return false;
        inFlight_ = true;
        status_ = kNdPending;
    }
    if (event) event->Wait(std::chrono::milliseconds(0));  // a stale signal of an earlier request
    return true;
}

void NdOverlapped::Complete(NdStatus status) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        inFlight_ = false;
        status_ = status;
    }
    // The status is stored before either wake-up, so a woken thread reads the final result.
    done_.notify_all();
    if (event) event->Set();
}

// With wait set this blocks without limit, in slices of one second; otherwise it only reads the
// current status.
NdStatus NdGetOverlappedResult(const NdOverlapped* overlapped, bool wait) {
    if (!overlapped) return kNdInvalidParameter;
    NdStatus s = overlapped->Status();
    while (wait && s == kNdPending) s = overlapped->Wait(std::chrono::seconds(1));
    return s;
}

std::shared_ptr<NetworkDirectProvider> SetNetworkDirectProvider(std::shared_ptr<NetworkDirectProvider> provider) {
    std::lock_guard<std::mutex> g(ProviderMutex());
    // The parameter now holds the previous provider, which goes back to the caller; passing null
    // uninstalls.
    std::swap(Provider(), provider);
    return provider;
}

NdStatus NdStartup() {
    NdStatus status = kNdSuccess;
    auto p = CurrentOrFromEnvironment(&status);
    if (NdFailed(status)) return status;
    return p ? p->Startup() : kNdSuccess;
}

NdStatus NdCleanup() {
    auto p = Current();
    return p ? p->Cleanup() : kNdSuccess;
}

NdStatus NdOpenAdapter(const NdInterfaceId& iid, const Ipv4Endpoint& local, std::unique_ptr<NdAdapter>* adapter) {
    if (adapter) adapter->reset();
    auto p = Current();
    if (!p) return kNdInvalidAddress;
    // Opened into a local, so *adapter stays empty on failure, and with a null adapter the opened
    // one is closed again on return and only the status is reported.
    std::unique_ptr<NdAdapter> opened;
    const NdStatus s = p->OpenAdapter(iid, local, &opened);
    if (!NdFailed(s) && adapter) *adapter = std::move(opened);
    return s;
}

// The answer of a provider that does not override the query.
NdStatus NetworkDirectProvider::QueryAdapterProperties(const Ipv4Endpoint&, const std::vector<std::string>&,
                                                       std::vector<std::string>* values) {
    if (values) values->clear();
    return kNdNotSupported;
}

NdStatus NdQueryAdapterProperties(const Ipv4Endpoint& local, const std::vector<std::string>& keywords,
                                  std::vector<std::string>* values) {
    if (!values) return kNdInvalidParameter;
    values->clear();
    NdStatus status = kNdSuccess;
    auto p = CurrentOrFromEnvironment(&status);
    if (NdFailed(status)) return status;
    return p ? p->QueryAdapterProperties(local, keywords, values) : kNdInvalidAddress;
}

}  // namespace tavric::platform
