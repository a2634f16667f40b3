#pragma once
// HLogger: the producer's transport-layer logger (module "HAL").
//
// The static level functions may be called from any thread at any time, also while
// logging is off (before the library is initialised, after it is closed, or when
// "tavric_log.conf" is missing or unusable). A record whose level does not pass the
// threshold, and every record while logging is off, is dropped before anything is
// built: such a call costs one atomic load. They never throw. Messages are NUL-terminated texts; a null pointer is taken as the
// empty text. The WithCode forms log "<message>: <code>" with the code in signed
// decimal.

#include <cstdint>

#include "gentl/log/level_filter.h"
#include "gentl/log/log_record.h"

namespace GenTL {

class HLogger : public LevelFilter {
public:
    // Reads "tavric_log.conf" and sets up this kind's bus: sends from "ports" /
    // "hal_out" to "pellix_in" and "pv_in" with threshold "levels" / "hal". On any
    // failure logging of this kind stays off. Never throws. Only one HLogger may exist.
    HLogger();
    ~HLogger() override;
    HLogger(const HLogger&) = delete;
    HLogger& operator=(const HLogger&) = delete;

    static void LogFatal(const char* message) noexcept;                          // 100
    static void LogFatalWithCode(const char* message, int32_t code) noexcept;    // 100
    static void LogError(const char* message) noexcept;                          // 200
    static void LogErrorWithCode(const char* message, int32_t code) noexcept;    // 200
    static void LogWarning(const char* message) noexcept;                        // 300
    static void LogWarningWithCode(const char* message, int32_t code) noexcept;  // 300
    static void LogInfo(const char* message) noexcept;                           // 400
    static void LogInfoWithCode(const char* message, int32_t code) noexcept;     // 400
    static void LogDebug(const char* message) noexcept;                          // 500
    static void LogVerbose(const char* message) noexcept;                        // 600
    static void LogVerboseWithCode(const char* message, int32_t code) noexcept;  // 600

    // Sets "module" and "timestamp", then sends the record.
    static void SendLogRecord(LogRecord& record);
    // Writes the record and sends it; false when logging is off.
    static bool SendLogText(const LogRecord& record);

    // True while this kind's bus is set up (for tests and diagnostics).
    static bool IsLogging();
    // True when a record of level would be sent now, for callers whose message is
    // costly to build. Lock-free.
    static bool IsEnabled(int32_t level) noexcept;
};

}  // namespace GenTL
