#pragma once
// ALogger: the SDK's logging front end, one per system object.
//
// Construction reads "tavric_log.conf" (current directory), makes a log-bus
// instance, sends the SDK's records from ports.pellix_out to ports.pellix_in and
// ports.pv_in, receives on ports.pellix_in (the SDK's own records and the
// producer's), filters the SDK's outgoing records by levels.pellix, and starts the
// sinks that logging.console, logging.json and logging.file ask for. Every key is
// required; any failure leaves logging off, silently (sinks already started keep
// running without input until destruction). ALogger itself sends nothing.
//
// Threads: the owner constructs and destroys it; Filter and Log run on the bus's
// filter and log threads, FilterOut on every logging thread inside the bus's Send.
// Ports and threshold are written before the callbacks are registered and only
// read afterwards.

#include <cstdint>

#include "sdk/foundation/LogSink.h"
#include "tavriclog/tavric_log.h"

namespace Pellix {

class ALogger : public ILogFn, public IFilterFn, public IFilterOutFn {
public:
    ALogger();
    // Leaves the bus (every record received so far reaches the sinks), then stops
    // the sinks in the order JSON file, console, text file.
    virtual ~ALogger();
    ALogger(const ALogger&) = delete;
    ALogger& operator=(const ALogger&) = delete;

    // Queues the received record for every sink.
    void Log(const char* text) override;
    // Every received record passes.
    bool Filter(const char* text) override;
    // true (send) when the threshold is at least the record's "level".
    bool FilterOut(const char* text) override;

    // True while the bus is set up (for tests and diagnostics).
    bool IsLogging() const { return bus_ != nullptr; }

private:
    uint16_t receivePort_ = 0;
    uint16_t sendPort_ = 0;
    int32_t threshold_ = 400;
    ITavricLog* bus_ = nullptr;  // owner's thread only
    LogSink json_{LogSink::Kind::JsonFile};
    LogSink console_{LogSink::Kind::Console};
    LogSink text_{LogSink::Kind::TextFile};
};

}  // namespace Pellix
