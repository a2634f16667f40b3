#pragma once
// Where a program enters the SDK.
//
// OpenSystem initialises the producer, opens its system module and returns the one
// system object; CloseSystem destroys it and closes the producer again, after which
// OpenSystem may be called anew. Failures are GenICam exceptions (source file
// "Pellix"); a failed OpenSystem leaves the producer closed, so a later one can
// succeed. Not for concurrent use with the same system object.
//
// Every SDK call may throw one of the GenICam exceptions (GenericException and the
// classes derived from it: RuntimeException, InvalidArgumentException,
// LogicalErrorException, AccessException, TimeoutException, OutOfRangeException,
// BadAllocException); this header declares them, so a caller can catch them.

#include <Pellix/ISystem.h>
#include <Pellix/PellixExport.h>

#include <GCBase/GCException.h>
#include <GCBase/GCString.h>

#include <cstdint>

namespace Pellix {

PELLIX_API ISystem* OpenSystem();
PELLIX_API void CloseSystem(ISystem* system);
// Buffers of payloadSize bytes that fit into four fifths of the host's available
// physical memory. Throws RuntimeException for 0, BadAllocException for none.
PELLIX_API uint64_t CalculateMaximumNumberOfBuffers(uint64_t payloadSize);
// "1.0.65.17".
PELLIX_API GenICam::gcstring GetVersion();

}  // namespace Pellix
