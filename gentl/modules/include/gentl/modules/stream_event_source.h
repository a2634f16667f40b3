#pragma once
// The seam between a data stream (gentl/stream) and the events registered on it
// (gentl/events), which sit side by side above gentl/modules and never include each
// other:
//
//   - INewBufferSource: what a new-buffer event asks of its stream (the wait for the
//     next delivered buffer, its kill, the output discard, the output count);
//   - ITriggerSource: the two operations an event-sensor stream adds after the
//     data-stream operations, which the trigger event calls; a stream that is not
//     an event-sensor stream does not offer it;
//   - the event factory the stream calls to make and retire its events (defined in
//     gentl/events).
//
// Every operation returns a GC_ERROR code and leaves its own error for the calling
// thread when it fails. Time-outs are milliseconds, GENTL_INFINITE without limit.

#include <cstdint>

#include "gentl/api/gentl.h"

namespace GenTL {

class IBaseModule;
class IEvent;

class INewBufferSource {
public:
    virtual ~INewBufferSource() = default;
    // Hands out the oldest delivered buffer (now the consumer's); counts the delivery.
    virtual GC_ERROR WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) = 0;
    // Ends one wait, or the next one when nobody waits; 0.
    virtual GC_ERROR KillWaitOnNewBuffer() = 0;
    virtual GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
    virtual uint64_t GetOutputQueueCount() = 0;
};

class ITriggerSource {
public:
    virtual ~ITriggerSource() = default;
    // Copies the oldest 24-byte trigger record to pRecord; a pending kill comes first
    // (-1012), 0 does not wait (-1011), 2^63 and above other than all ones -1009.
    virtual GC_ERROR PopTriggerEvent(void* pRecord, uint64_t iTimeout) = 0;
    // Ends one PopTriggerEvent, or the next one when nobody waits; 0.
    virtual GC_ERROR SignalTriggerEvent() = 0;
};

// The events a data stream registers; defined in gentl/events. Each returns null
// when memory runs out (nothing is stored then; the caller reports -1021).
IEvent* CreateNewBufferEvent(INewBufferSource* stream) noexcept;
// stream: the registering stream; GetData and Kill reach it only when it is an
// ITriggerSource.
IEvent* CreateNewEvsTriggerEvent(IBaseModule* stream) noexcept;
// Deletes an event made above. A thread still inside its GetData is woken through
// the stream (kill) and has left before the event is deleted; a GetData that starts
// meanwhile returns -1012 at once. Null does nothing.
void DestroyStreamEvent(IEvent* event) noexcept;
// How many threads are inside the GetData of an event made above (0 for null).
int ThreadsInsideStreamEvent(IEvent* event) noexcept;

}  // namespace GenTL
