#pragma once
// The SDK's own log records: module "Pellix", empty "userid", levels 200, 300 and
// 400, sent on the log bus instance the SDK logger (ALogger) made, under the SDK's
// send mutex. While there is no bus (logging off) nothing is sent.
//
// Threads: any thread may log at any time; the send mutex serialises the sends and
// guards the bus reference, which only ALogger sets and clears.

#include "gentl/log/log_record.h"

class ITavricLog;

namespace Pellix {

void LogError(const char* message);    // 200
void LogWarning(const char* message);  // 300
void LogInfo(const char* message);     // 400

// Adds "module" "Pellix" and the current "timestamp", then sends the record.
void SendLogRecord(GenTL::LogRecord& record);
// Writes the record as compact JSON and sends it; false while logging is off.
bool SendLogText(const GenTL::LogRecord& record);

// Sets (or, with null, clears) the bus reference under the send mutex.
void SetLogBus(ITavricLog* bus);
// Takes the bus reference out under the send mutex: afterwards no send uses it.
ITavricLog* TakeLogBus();

}  // namespace Pellix
