#pragma once
// The log of the driver-assisted event-sensor stream: its own lines go where its
// decoder threads write (the decode context's log, the GenTL logger by default), so
// that one seam shows a test every line of a run. Private to gentl/hal/lwf.

#include <cstdint>
#include <string>

#include "gentl/evs/evs_decode_context.h"

namespace GenTL::evs_lwf {

void Log(EvsDecodeContext& context, int32_t level, const std::string& message);

}  // namespace GenTL::evs_lwf
