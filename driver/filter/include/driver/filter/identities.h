#pragma once
// The fixed identities of the driver: names, version, pool tags and the GUIDs of
// its event provider and software tracing.

#include <cstdint>

#include "driver/runtime/event_tracing.h"
#include "driver/runtime/pool.h"

namespace lwf {

inline constexpr const char16_t* kServiceName = u"TavricLwf";
inline constexpr const char16_t* kFilterFriendlyName = u"Tavric Optics LWF Driver";
inline constexpr const char16_t* kFilterUniqueName = u"{5E3B9C21-7A4D-4F18-9C62-0B8D1E6F4A73}";
inline constexpr const char16_t* kControlDeviceName = u"\\Device\\TavricLWF";
inline constexpr const char16_t* kControlDeviceLink = u"\\DosDevices\\TavricLWF";
inline constexpr const char* kDriverVersionText = "0.0.26.0";

// Pool tags, as they appear in a pool dump.
inline constexpr uint32_t kTagOwnFrames = rt::PoolTag("Tavi");  // GVCP commands, resend requests
inline constexpr uint32_t kTagRecords = rt::PoolTag("Tavt");    // instances, streams, buffers, channels …
inline constexpr uint32_t kTagLog = rt::PoolTag("TAVl");        // the log ring and a dump's staging buffer
inline constexpr uint32_t kTagNblPool = rt::PoolTag("TAVn");    // an instance's net-buffer-list pool
inline constexpr uint32_t kTagTimers = rt::PoolTag("LWFt");     // every timer object

// {9B2E4D70-3C81-4A5F-B6D2-71E0A8C4F915}
inline constexpr rt::Guid kEventProviderGuid{
    0x9B2E4D70, 0x3C81, 0x4A5F, {0xB6, 0xD2, 0x71, 0xE0, 0xA8, 0xC4, 0xF9, 0x15}};
// {C40A7E18-92B5-4D3C-8E61-5F2B9D07A3C6}
inline constexpr rt::Guid kSoftwareTraceGuid{
    0xC40A7E18, 0x92B5, 0x4D3C, {0x8E, 0x61, 0x5F, 0x2B, 0x9D, 0x07, 0xA3, 0xC6}};

}  // namespace lwf
