#pragma once
// The GVCP layer's one door to the producer's transport-layer logger (module "HAL").
// Every log call of gentl/gvcp goes through these functions, so the logger behind
// them can change without touching the protocol code.
//
// Threads: callable from any thread.

#include <cstdint>
#include <functional>
#include <string>

namespace GenTL::hal_log {

enum class Level : int { kFatal = 100, kError = 200, kWarning = 300, kInfo = 400, kDebug = 500, kVerbose = 600 };

// True when a record of level would go anywhere (the logger's threshold passes it, or
// a test tap is installed). Costs two atomic loads; callers whose message is costly to
// build (a decoded datagram, say) test it first.
bool Enabled(Level level);

// Do nothing, without taking any lock, unless Enabled(level).
void Write(Level level, const std::string& message);
// message + ": " + code in decimal, the logger's form for a text with a code.
void WriteWithCode(Level level, const std::string& message, int64_t code);

inline void Error(const std::string& m) { Write(Level::kError, m); }
inline void ErrorWithCode(const std::string& m, int64_t code) { WriteWithCode(Level::kError, m, code); }
inline void Warning(const std::string& m) { Write(Level::kWarning, m); }
inline void Info(const std::string& m) { Write(Level::kInfo, m); }
inline void InfoWithCode(const std::string& m, int64_t code) { WriteWithCode(Level::kInfo, m, code); }
inline void Debug(const std::string& m) { Write(Level::kDebug, m); }
inline void Verbose(const std::string& m) { Write(Level::kVerbose, m); }

// Tests observe what the layer logs by installing a tap (null removes it). The tap
// is called on the logging thread, after the record went to the logger.
using Tap = std::function<void(Level level, const std::string& message)>;
void SetTapForTesting(Tap tap);

}  // namespace GenTL::hal_log
