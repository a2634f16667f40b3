#pragma once
// The buffer module behind a handle that is known to be live (one of the state
// machine's own, or one that passed GenTL::ValidateHandle); null when the module is
// not a buffer.

#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"

namespace GenTL {

inline Buffer* BufferOf(const void* hBuffer) { return AsBuffer(HandleModule(hBuffer)); }

}  // namespace GenTL
