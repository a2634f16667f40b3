/*
 * Watches registered devices from one background thread and calls back when a device's connection
 * state changes. The thread starts with the first entry and is joined when the last one goes.
 * control_ serializes registering and removing and is taken before mutex_, which guards the
 * entries. Callbacks run with mutex_ held, so a callback must not register, deregister or ask
 * IsPolling on the same manager.
 */
#include "sdk/foundation/DeviceCbManager.h"

#include <algorithm>

#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kFile = "DeviceCbManager";
constexpr const char* kRegister = "Pellix::DeviceCbManager::RegisterCallback";
constexpr const char* kDeregister = "Pellix::DeviceCbManager::DeregisterCallback";

}  // namespace

DeviceCbManager::~DeviceCbManager() { DeregisterAllCallbacks(); }

void DeviceCbManager::RegisterCallback(IDevice* device, IDisconnectCallback* callback) {
    if (!callback)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Null disconnect callback pointer specified", kFile, kRegister,
                      __LINE__);
    // Held for the whole call, so no new thread can start while a removal has released mutex_ and
    // is still joining the old one.
    std::lock_guard<std::mutex> control(control_);
    std::lock_guard<std::mutex> lock(mutex_);
    const bool known =
        std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.callback == callback; });
    if (known)
        ThrowGenTLError(GenTL::GC_ERR_RESOURCE_IN_USE, "Callback already registered", kFile, kRegister,
                        "DeviceCbManager::Registerllback", __LINE__);
    const bool wasEmpty = entries_.empty();
    // The entry starts as connected, so a device already lost at registration is reported in the
    // first pass.
    entries_.push_back(Entry{true, callback, device});
    if (wasEmpty) {
        // Set before the thread exists; otherwise its loop could see false and end at once.
        running_ = true;
        thread_ = std::thread([this] { PollDevices(); });
        ++threadsStarted_;
    }
}

// Expects mutex_ locked and releases it before the join, because the polling thread needs it to
// finish its pass. Moving the thread out first makes IsPolling answer false from then on.
void DeviceCbManager::StopPolling(std::unique_lock<std::mutex>& entries) {
    running_ = false;
    std::thread thread = std::move(thread_);
    entries.unlock();
    { std::lock_guard<std::mutex> sleep(sleepMutex_); }
    // Passing through sleepMutex_ beforehand means the poller is either already waiting or will
    // still see running_ as false. Without that, the wake-up could fall between its check and its
    // wait, and the join would last a full period.
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

void DeviceCbManager::DeregisterCallback(IDisconnectCallback* callback) {
    if (!callback)
        ThrowOwnCheck(ExceptionClass::InvalidArgument, "Null disconnect callback pointer specified", kFile, kDeregister,
                      __LINE__);
    std::lock_guard<std::mutex> control(control_);
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.callback == callback; });
    if (it == entries_.end()) {
        lock.unlock();
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, "Callback handle not found", kFile, kDeregister,
                        "DeviceCbManager::Deregisterllback", __LINE__);
    }
    entries_.erase(it);
    if (entries_.empty()) StopPolling(lock);
}

void DeviceCbManager::DeregisterAllCallbacks() {
    std::lock_guard<std::mutex> control(control_);
    std::unique_lock<std::mutex> lock(mutex_);
    entries_.clear();
    if (thread_.joinable()) StopPolling(lock);
}

bool DeviceCbManager::IsPolling() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable();
}

void DeviceCbManager::PollDevices() {
    while (running_) {
        try {
            std::lock_guard<std::mutex> lock(mutex_);
            for (Entry& entry : entries_) {
                if (entry.device->IsConnected() != entry.connected) {
                    // Stored before the callback runs, so a callback that throws is not called
                    // again for the same change.
                    entry.connected = entry.device->IsConnected();
                    entry.callback->OnConnectionChanged(entry.device);
                }
            }
        } catch (...) {
            // The rest of this pass is skipped; the pause below follows all the same.
        }
        std::unique_lock<std::mutex> sleep(sleepMutex_);
        // The predicate ends the pause early on a stop and ignores spurious wake-ups.
        wake_.wait_for(sleep, kPollPeriod, [&] { return !running_; });
    }
}

}  // namespace Pellix
