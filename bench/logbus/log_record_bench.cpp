// Cost of one producer log call on the sending thread. A record whose level does not
// pass is dropped before anything is built, so its cost is set beside an empty call
// and a relaxed atomic load; the old way (build, write, read the level back in the
// bus's filter and drop it under the sender lock) is measured as well.
// Run by hand: build/bin/logbus_bench
//
// The "on" cases set up the transport-layer logger from a "tavric_log.conf" written
// to a temporary directory, with ports on 127.0.0.1 picked free; nothing is sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "gentl/gvcp/hal_log.h"
#include "gentl/log/hlogger.h"
#include "gentl/log/level_filter.h"
#include "gentl/log/log_record.h"
#include "tavriclog/tavric_log.h"

namespace {

const std::string kMessage = "GenTL::HALGev::ReadRegister ReadReg 0x0A00 failed with status 0x8006: -1011";

__attribute__((noinline)) void EmptyCall(const char* message) { benchmark::DoNotOptimize(message); }

void BM_Reference_EmptyCall(benchmark::State& state) {
    for (auto _ : state) EmptyCall(kMessage.c_str());
}
BENCHMARK(BM_Reference_EmptyCall);

void BM_Reference_RelaxedAtomicLoad(benchmark::State& state) {
    std::atomic<int64_t> threshold{400};
    for (auto _ : state) benchmark::DoNotOptimize(600 <= threshold.load(std::memory_order_relaxed));
}
BENCHMARK(BM_Reference_RelaxedAtomicLoad);

void BM_WriteLogRecord(benchmark::State& state) {
    GenTL::LogRecord r{400, kMessage, "HAL", "1712345678901", ""};
    for (auto _ : state) benchmark::DoNotOptimize(GenTL::WriteLogRecord(r));
}
BENCHMARK(BM_WriteLogRecord);

void BM_LevelFilter(benchmark::State& state) {
    GenTL::LevelFilter filter;
    const std::string text = GenTL::WriteLogRecord({500, kMessage, "HAL", "1712345678901", ""});
    for (auto _ : state) benchmark::DoNotOptimize(filter.FilterOut(text.c_str()));
}
BENCHMARK(BM_LevelFilter);

// The old cost of a suppressed record: built, written, read back and dropped under the
// sender lock.
void BM_SuppressedRecord_Old(benchmark::State& state) {
    GenTL::LevelFilter filter;  // threshold 400
    ITavricLog* bus = TavricLog::Init();
    bus->RegisterFilterOutFn(&filter);
    for (auto _ : state) {
        GenTL::LogRecord r{600, kMessage, "HAL", GenTL::CurrentTimestampMs(), ""};
        bus->Send(GenTL::WriteLogRecord(r).c_str());
    }
    TavricLog::Deinit(bus);
}
BENCHMARK(BM_SuppressedRecord_Old);

unsigned short FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The transport-layer logger on, threshold 400, for the life of the object.
class LoggerOn {
public:
    LoggerOn() : previous_(std::filesystem::current_path()) {
        char tmpl[] = "/tmp/logbus_bench.XXXXXX";
        if (!::mkdtemp(tmpl)) return;
        dir_ = tmpl;
        std::filesystem::current_path(dir_);
        std::ofstream("tavric_log.conf") << "{\"ports\":{\"hal_out\":" << FreeLoopbackPort()
                                         << ",\"pellix_in\":" << FreeLoopbackPort()
                                         << ",\"pv_in\":" << FreeLoopbackPort() << "},\"levels\":{\"hal\":400}}";
        logger_ = std::make_unique<GenTL::HLogger>();
    }
    ~LoggerOn() {
        logger_.reset();
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    bool Ok() const { return GenTL::HLogger::IsLogging(); }

private:
    std::filesystem::path previous_;
    std::string dir_;
    std::unique_ptr<GenTL::HLogger> logger_;
};

// Now: a verbose call of the logger at threshold 400.
void BM_SuppressedRecord_LevelCall(benchmark::State& state) {
    LoggerOn on;
    if (!on.Ok()) state.SkipWithError("logger could not be set up");
    for (auto _ : state) GenTL::HLogger::LogVerbose(kMessage.c_str());
}
BENCHMARK(BM_SuppressedRecord_LevelCall);

// Now: the GVCP layer's verbose write with its message already made.
void BM_SuppressedRecord_HalLogWrite(benchmark::State& state) {
    LoggerOn on;
    if (!on.Ok()) state.SkipWithError("logger could not be set up");
    for (auto _ : state) GenTL::hal_log::Verbose(kMessage);
}
BENCHMARK(BM_SuppressedRecord_HalLogWrite);

// A level call while logging is off (no configuration).
void BM_LevelCallWhileOff(benchmark::State& state) {
    for (auto _ : state) GenTL::HLogger::LogVerbose(kMessage.c_str());
}
BENCHMARK(BM_LevelCallWhileOff);

}  // namespace

BENCHMARK_MAIN();
