// Pellix::Device: the external-trigger events of a running event-sensor stream, one
// 24-byte record of the producer's EVENT_NEW_EVS_TRIGGER at a time:
//   bytes 0-1   the EXT_TRIGGER word: channel = bits 8 to 11, polarity = bit 0
//   bytes 8-15  event time in microseconds
//   bytes 16-23 block id
// (little-endian). The wrapper is shared with the stop, which frees it only once
// this call is done with it; the producer ends a wait whose event goes. The success
// path allocates nothing.
//
// Failures carry fixed lines: an index outside the stream list, and a standard
// exception while a record is read, 2463 ("error indexing a stream!"); no trigger
// event (not started, or stopped) 2428; a failed read 2439 (class by its result).
#include <GCBase/GCException.h>

#include <exception>
#include <memory>

#include "sdk/device/Device.h"
#include "sdk/foundation/GenTLError.h"

namespace Pellix {
namespace {

constexpr const char* kTriggerFile = "Device";
constexpr const char* kTriggerFunction = "Pellix::Device::GetNextEvsTriggerEvent";
constexpr const char* kTriggerCall = "EventGetEvsTrigger";
constexpr int kTriggerIndexLine = 2463;
constexpr int kTriggerNullLine = 2428;
constexpr int kTriggerReadLine = 2439;
constexpr size_t kTriggerRecordSize = 24;

template <class T>
T LittleEndianAt(const uint8_t* record, size_t offset) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(record[offset + i]) << (8 * i);
    return value;
}

[[noreturn]] void RefuseTriggerIndex() {
    ThrowOwnCheck(ExceptionClass::Runtime, "error indexing a stream!", kTriggerFile, kTriggerFunction,
                  kTriggerIndexLine);
}

}  // namespace

EvsTriggerEvent Device::GetNextEvsTriggerEvent(uint64_t timeoutMs) {
    size_t size = kTriggerRecordSize;
    const uint32_t streamNumber = currentStream_;
    std::shared_ptr<TLEvent> event;
    {
        std::lock_guard<std::mutex> events(eventMutex_);
        if (streamNumber >= triggerEvents_.size()) RefuseTriggerIndex();
        event = triggerEvents_[streamNumber];
    }
    if (!event)
        ThrowGenTLError(GenTL::GC_ERR_INVALID_HANDLE, "Unable to get EVS trigger event, event handle is NULL",
                        kTriggerFile, kTriggerFunction, kTriggerCall, kTriggerNullLine);
    try {
        uint8_t record[kTriggerRecordSize] = {};
        const GenTL::GC_ERROR rc = event->EventGetData(record, &size, timeoutMs);
        if (rc != GenTL::GC_ERR_SUCCESS)
            ThrowGenTLError(rc, "Unable to get buffer data", kTriggerFile, kTriggerFunction, kTriggerCall,
                            kTriggerReadLine);
        const auto word = LittleEndianAt<uint16_t>(record, 0);
        EvsTriggerEvent trigger;
        trigger.id = static_cast<uint8_t>((word >> 8) & 0xF);
        trigger.polarity = static_cast<uint8_t>(word & 1);
        trigger.timestamp = LittleEndianAt<uint64_t>(record, 8);
        trigger.blockId = LittleEndianAt<uint64_t>(record, 16);
        return trigger;
    } catch (const GenICam::GenericException&) {
        throw;  // GenICam's exceptions derive from std::exception here: they pass as they are
    } catch (const std::exception&) {
        RefuseTriggerIndex();
    }
}

}  // namespace Pellix
