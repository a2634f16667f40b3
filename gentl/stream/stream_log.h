#pragma once
// The stream framework's door to the producer's GenTL logger: error records at level
// 200 with an empty user id. Tests observe what is logged through a tap.
//
// Threads: any thread; a write without a tap costs the logger's level check.

#include <functional>
#include <string>

namespace GenTL::stream_log {

void Error(const std::string& message);

// The tap is called on the logging thread after the record went to the logger; null
// removes it.
using Tap = std::function<void(const std::string& message)>;
void SetTapForTesting(Tap tap);

}  // namespace GenTL::stream_log
