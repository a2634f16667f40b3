/*
 * Keeps a device's connection state and time-out count, with each access here made under
 * stateLock_. A connected device becomes lost through Lose or by reaching the time-out limit;
 * SetConnected(true) clears the mark, SetConnected(false) leaves it.
 */
#include "gentl/gvcp/hal_handles.h"

namespace GenTL {

bool DeviceHandle::GetConnected() {
    std::lock_guard<std::mutex> g(stateLock_);
    return connected_;
}

void DeviceHandle::SetConnected(bool connected) {
    std::lock_guard<std::mutex> g(stateLock_);
    connected_ = connected;
    if (connected) lost_ = false;
}

void DeviceHandle::Lose() {
    std::lock_guard<std::mutex> g(stateLock_);
    // Tested before connected_ is cleared, so a device that was not connected is not marked lost.
    if (connected_) lost_ = true;
    connected_ = false;
}

bool DeviceHandle::Lost() {
    std::lock_guard<std::mutex> g(stateLock_);
    return lost_;
}

void DeviceHandle::ResetTimeoutCount() {
    std::lock_guard<std::mutex> g(stateLock_);
    timeoutCount_ = 0;
}

void DeviceHandle::CountTimeout() {
    std::lock_guard<std::mutex> g(stateLock_);
    // Stops at the maximum, since wrapping to 0 would drop below the limit again. With a limit of
    // 3, the third time-out disconnects.
    if (timeoutCount_ != UINT64_MAX) ++timeoutCount_;
    if (timeoutCount_ >= timeoutLimit_) {
        if (connected_) lost_ = true;
        connected_ = false;
    }
}

void DeviceHandle::SetTimeoutLimit(uint64_t limit) {
    std::lock_guard<std::mutex> g(stateLock_);
    timeoutLimit_ = limit;
}

uint64_t DeviceHandle::TimeoutCount() {
    std::lock_guard<std::mutex> g(stateLock_);
    return timeoutCount_;
}

}  // namespace GenTL
