#pragma once
// Pellix::DeviceCbManager: tells SDK users when the connection state of a device
// changes. While at least one callback is registered, one polling thread asks every
// registered device for IsConnected every 500 ms and calls the callback of each
// device whose answer differs from the state it last saw (connected at first).
//
// Threads: any thread calls Register/Deregister/DeregisterAll; they are serialised
// with each other (a second one waits while another joins the polling thread), so
// the thread is started and joined by one operation at a time. The polling thread
// holds the entry mutex for a whole pass, callbacks included: a callback must not
// call the manager. No thread is joined with the entry mutex held.
// Lock order: control mutex, then entry mutex; the sleep mutex is taken alone.
// Ownership: callbacks and devices are borrowed; keep a device alive while a
// callback is registered for it.
// Failures (GenICam exceptions, source file "DeviceCbManager"): a null callback,
// a callback registered twice, one that is not registered. Errors of IsConnected
// and of callbacks are dropped; the next pass follows 500 ms later.

#include <Pellix/IDevice.h>
#include <Pellix/IDisconnectCallback.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Pellix {

class DeviceCbManager {
public:
    static constexpr std::chrono::milliseconds kPollPeriod{500};

    DeviceCbManager() = default;
    DeviceCbManager(const DeviceCbManager&) = delete;
    DeviceCbManager& operator=(const DeviceCbManager&) = delete;
    // As DeregisterAllCallbacks.
    virtual ~DeviceCbManager();

    void RegisterCallback(IDevice* device, IDisconnectCallback* callback);
    void DeregisterCallback(IDisconnectCallback* callback);
    void DeregisterAllCallbacks();

    // For tests and diagnostics: whether the polling thread runs, and how many
    // polling threads this manager has started so far.
    bool IsPolling();
    int PollingThreadsStarted() const { return threadsStarted_.load(); }

private:
    struct Entry {
        bool connected = true;
        IDisconnectCallback* callback = nullptr;
        IDevice* device = nullptr;
    };

    void PollDevices();
    // Under control_: stops and joins a running polling thread; entry mutex held
    // on entry, released on return.
    void StopPolling(std::unique_lock<std::mutex>& entries);

    std::mutex control_;  // serialises the three operations and the destructor
    std::mutex mutex_;    // the entry mutex
    std::thread thread_;  // guarded by mutex_ (started and taken out under control_)
    std::atomic<bool> running_{false};
    std::vector<Entry> entries_;  // guarded by mutex_
    std::mutex sleepMutex_;       // with wake_, ends the pause between passes early
    std::condition_variable wake_;
    std::atomic<int> threadsStarted_{0};
};

}  // namespace Pellix
