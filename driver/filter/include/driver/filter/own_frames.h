#pragma once
// The driver's own frames on an adapter (GVCP commands, resend requests): the
// frame's memory and its segment (tag "Tavi") and a list from the instance's pool,
// marked with the instance's handle so that the send completion knows it.
//
// Threads: any, at up to dispatch level; no lock taken.

#include <cstddef>
#include <cstdint>

#include "driver/filter/filter_instance.h"
#include "driver/runtime/net_buffer.h"

namespace lwf {

// Which allocation failed (nothing is left allocated then).
enum class OwnFrameFailure { kNone, kFrame, kDescriptor, kList };

// A list over bytes bytes of zeroed frame memory (its address in *frame), or null.
rt::NetBufferList* AllocateOwnFrame(FilterInstance* instance, size_t bytes, uint8_t** frame, OwnFrameFailure* why);
void FreeOwnFrame(rt::NetBufferList* list);

}  // namespace lwf
