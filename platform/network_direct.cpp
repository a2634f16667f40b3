#include "platform/network_direct.h"

#include <mutex>

namespace tavric::platform {
namespace {

std::mutex& ProviderMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::shared_ptr<NetworkDirectProvider>& Provider() {
    static auto* p = new std::shared_ptr<NetworkDirectProvider>;
    return *p;
}

std::shared_ptr<NetworkDirectProvider> Current() {
    std::lock_guard<std::mutex> g(ProviderMutex());
    return Provider();
}

}  // namespace

std::shared_ptr<NetworkDirectProvider> SetNetworkDirectProvider(std::shared_ptr<NetworkDirectProvider> provider) {
    std::lock_guard<std::mutex> g(ProviderMutex());
    std::swap(Provider(), provider);
    return provider;
}

NdStatus NdStartup() {
    auto p = Current();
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
    std::unique_ptr<NdAdapter> opened;
    const NdStatus s = p->OpenAdapter(iid, local, &opened);
    if (!NdFailed(s) && adapter) *adapter = std::move(opened);
    return s;
}

}  // namespace tavric::platform
