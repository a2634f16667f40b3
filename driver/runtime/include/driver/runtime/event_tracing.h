#pragma once
// Event tracing: a driver registers an event provider with an enable callback and
// writes events; trace sessions enable and disable providers. This stand-in keeps
// the sessions in the process: a session is started by the program (--trace FILE:
// a line per event with the manifest's message) or by a test, and every written
// event is kept for tests to read. Software tracing (the driver's trace points) is
// only counted: nothing reads those traces.
//
// Threads: every function may be called from any thread; the enable callback runs
// on the thread that enables or disables the session, never under a driver lock.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/runtime/device.h"
#include "driver/runtime/ntstatus.h"

namespace lwf::rt {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
};

inline constexpr uint32_t EVENT_CONTROL_CODE_DISABLE_PROVIDER = 0;
inline constexpr uint32_t EVENT_CONTROL_CODE_ENABLE_PROVIDER = 1;

using EnableCallback = void (*)(const Guid& sourceId, uint32_t controlCode, uint8_t level, uint64_t matchAnyKeyword,
                                uint64_t matchAllKeyword, void* callbackContext);

struct EventDescriptor {
    uint16_t id = 0;
    uint8_t version = 0;
    uint8_t channel = 0;
    uint8_t level = 0;
    uint8_t opcode = 0;
    uint16_t task = 0;
    uint64_t keyword = 0;
};

struct EventDataItem {
    const void* data = nullptr;
    uint32_t size = 0;
};

// One event of a provider's manifest: its message with %1 … %n for the data items.
struct ManifestEvent {
    uint16_t id = 0;
    std::string message;
};

NTSTATUS EtwRegister(const Guid& provider, EnableCallback callback, void* context, uint64_t* handle);
NTSTATUS EtwUnregister(uint64_t handle);
NTSTATUS EtwWrite(uint64_t handle, const EventDescriptor& descriptor, const Guid* activityId, uint32_t count,
                  const EventDataItem* items);

// The manifest carried with a provider (its events' messages).
void DescribeProvider(const Guid& provider, std::vector<ManifestEvent> events);

// Sessions. Enabling calls the provider's callback now (when registered) and at its
// registration (when it registers later).
void EnableTraceSession(const Guid& provider, uint8_t level, uint64_t matchAnyKeyword, uint64_t matchAllKeyword);
void DisableTraceSession(const Guid& provider);
// Every event written from now on also goes to path as its message and a line feed
// (empty: no file).
bool SetTraceFile(const std::string& path);

struct WrittenEvent {
    EventDescriptor descriptor;
    std::vector<uint64_t> values;  // the data items as unsigned integers
    std::string text;              // the manifest's message with the values
};
std::vector<WrittenEvent> WrittenEvents();
void ClearWrittenEvents();
// Test seams: the next registration fails with status; providers registered now.
void FailNextEtwRegistration(NTSTATUS status);
size_t RegisteredProviders();

// Software tracing of a driver object.
void WppInitTracing(DriverObject* driver);
void WppCleanup(DriverObject* driver);
int ActiveSoftwareTracing();

}  // namespace lwf::rt
