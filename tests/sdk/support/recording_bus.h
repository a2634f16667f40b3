#pragma once
// tavric::testing::RecordingBus: a log bus that keeps every text the SDK sends, for
// tests that check the SDK's log records (install it with Pellix::SetLogBus after
// the system is open).

#include <tavriclog/tavric_log.h>

#include <mutex>
#include <string>
#include <vector>

namespace tavric::testing {

// Keeps every text the SDK sends.
class RecordingBus : public ITavricLog {
public:
    void AddSender(unsigned short) override {}
    void RemoveSender(unsigned short) override {}
    void AddDestination(unsigned short) override {}
    void Send(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.emplace_back(text);
    }
    int RegisterFilterOutFn(IFilterOutFn*) override { return 0; }
    void UnregisterFilterOutFn(int) override {}
    void AddReceiver(unsigned short) override {}
    void RemoveReceiver(unsigned short) override {}
    int RegisterFilterFn(IFilterFn*) override { return 0; }
    void UnregisterFilterFn(int) override {}
    int RegisterLogFn(ILogFn*) override { return 0; }
    void UnregisterLogFn(int) override {}
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace tavric::testing
