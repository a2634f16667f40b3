#include "gentl/gvcp/hal_log.h"

#include "gentl/log/hlogger.h"
#include "platform/no_destructor.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace GenTL::hal_log {
namespace {

std::mutex& TapMutex() {
    static tavric::platform::NoDestructor<std::mutex> m;
    return *m;
}

std::shared_ptr<Tap>& TheTap() {
    static tavric::platform::NoDestructor<std::shared_ptr<Tap>> t;
    return *t;
}

// Whether TheTap() is set, so that a write without a tap takes no lock. Written under
// TapMutex(); a tap installed while another thread writes may miss that one record.
std::atomic<bool> g_tapInstalled{false};

void Send(Level level, const std::string& message) {
    const char* m = message.c_str();
    switch (level) {
        case Level::kFatal:
            HLogger::LogFatal(m);
            break;
        case Level::kError:
            HLogger::LogError(m);
            break;
        case Level::kWarning:
            HLogger::LogWarning(m);
            break;
        case Level::kInfo:
            HLogger::LogInfo(m);
            break;
        case Level::kDebug:
            HLogger::LogDebug(m);
            break;
        case Level::kVerbose:
            HLogger::LogVerbose(m);
            break;
    }
}

}  // namespace

bool Enabled(Level level) {
    return HLogger::IsEnabled(static_cast<int32_t>(level)) || g_tapInstalled.load(std::memory_order_acquire);
}

void Write(Level level, const std::string& message) {
    if (HLogger::IsEnabled(static_cast<int32_t>(level))) Send(level, message);
    if (!g_tapInstalled.load(std::memory_order_acquire)) return;
    std::shared_ptr<Tap> tap;
    {
        std::lock_guard<std::mutex> g(TapMutex());
        tap = TheTap();
    }
    if (tap && *tap) (*tap)(level, message);
}

void WriteWithCode(Level level, const std::string& message, int64_t code) {
    if (!Enabled(level)) return;
    Write(level, message + ": " + std::to_string(code));
}

void SetTapForTesting(Tap tap) {
    auto p = tap ? std::make_shared<Tap>(std::move(tap)) : nullptr;
    std::lock_guard<std::mutex> g(TapMutex());
    g_tapInstalled.store(p != nullptr, std::memory_order_release);
    TheTap() = std::move(p);
}

}  // namespace GenTL::hal_log
