// Cost of one producer log call on the sending thread: writing the record, reading
// its level back in the filter, and a vetoed Send on a bus (no socket involved).
// Run by hand: build/bin/logbus_bench

#include <benchmark/benchmark.h>

#include <string>

#include "gentl/log/hlogger.h"
#include "gentl/log/level_filter.h"
#include "gentl/log/log_record.h"
#include "tavriclog/tavric_log.h"

namespace {

const std::string kMessage = "GenTL::HALGev::ReadRegister ReadReg 0x0A00 failed with status 0x8006: -1011";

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

// A record above the threshold: built, written, read back and dropped under the lock.
void BM_SuppressedSend(benchmark::State& state) {
    GenTL::LevelFilter filter;  // threshold 400
    ITavricLog* bus = TavricLog::Init();
    bus->RegisterFilterOutFn(&filter);
    for (auto _ : state) {
        GenTL::LogRecord r{600, kMessage, "HAL", GenTL::CurrentTimestampMs(), ""};
        bus->Send(GenTL::WriteLogRecord(r).c_str());
    }
    TavricLog::Deinit(bus);
}
BENCHMARK(BM_SuppressedSend);

// A level call while logging is off (no configuration): the floor of every call.
void BM_LevelCallWhileOff(benchmark::State& state) {
    for (auto _ : state) GenTL::HLogger::LogVerbose(kMessage.c_str());
}
BENCHMARK(BM_LevelCallWhileOff);

}  // namespace

BENCHMARK_MAIN();
