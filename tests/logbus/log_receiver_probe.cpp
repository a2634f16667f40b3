// A second process on the log bus: receives on one port and prints every text it gets
// on its own line. Prints "ready" once the receiver is bound.
//
//   log_receiver_probe <port> <count> <timeout_ms>
//
// Exits 0 after count texts, 2 when the time-out passes first, 1 on bad use.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "tavriclog/tavric_log.h"

namespace {

class PrintingLog : public ILogFn {
public:
    void Log(const char* text) override {
        std::lock_guard<std::mutex> g(mutex_);
        std::printf("%s\n", text);
        std::fflush(stdout);
        ++count_;
        cv_.notify_all();
    }
    bool WaitFor(long n, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(mutex_);
        return cv_.wait_for(g, timeout, [&] { return count_ >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <port> <count> <timeout_ms>\n", argv[0]);
        return 1;
    }
    const auto port = static_cast<unsigned short>(std::strtoul(argv[1], nullptr, 10));
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::chrono::milliseconds timeout(std::strtol(argv[3], nullptr, 10));
    PrintingLog log;
    ITavricLog* bus = TavricLog::Init();
    try {
        bus->RegisterLogFn(&log);
        bus->AddReceiver(port);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        TavricLog::Deinit(bus);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const bool all = log.WaitFor(count, timeout);
    bus->RemoveReceiver(port);
    TavricLog::Deinit(bus);
    return all ? 0 : 2;
}
