#pragma once
// Waiting in tests for a condition that another thread or process brings about.

#include <chrono>
#include <thread>

namespace tavric::testing {

// Waits for a condition reached on other threads, looking every 2 ms until the
// deadline; false when it did not come.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tavric::testing
