#include "gentl/stream/stream_log.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "gentl/log/glogger.h"
#include "platform/no_destructor.h"

namespace GenTL::stream_log {
namespace {

std::mutex& TapMutex() {
    static tavric::platform::NoDestructor<std::mutex> m;
    return *m;
}

std::shared_ptr<Tap>& TheTap() {
    static tavric::platform::NoDestructor<std::shared_ptr<Tap>> t;
    return *t;
}

std::atomic<bool> g_tapInstalled{false};

}  // namespace

void Error(const std::string& message) {
    GLogger::LogError("", message.c_str());
    if (!g_tapInstalled.load(std::memory_order_acquire)) return;
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard<std::mutex> g(TapMutex());
        tap = TheTap();
    }
    if (tap && *tap) (*tap)(message);
}

void SetTapForTesting(Tap tap) {
    auto p = tap ? std::make_shared<Tap>(std::move(tap)) : nullptr;
    std::lock_guard<std::mutex> g(TapMutex());
    g_tapInstalled.store(p != nullptr, std::memory_order_release);
    TheTap() = std::move(p);
}

}  // namespace GenTL::stream_log
