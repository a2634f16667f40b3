#pragma once
// The emulator's event-sensor mode: a camera with an event-based sensor that sends
// the known event pattern (camemu/event_pattern.h) as EVT 3.0 words, one block per
// frame period.
//
// In this mode the description has "EventFormat" (enumeration, its one entry
// "EVT3_0", read-only), "Width" and "Height" fixed to the pattern's sensor
// (read-only), "PayloadSize" = the maximum block size, "DeviceMaxThroughput" =
// blocks per second ("AcquisitionFrameRate", 100 at power-up) x the maximum block
// size, and "DeviceFirmwareVersion" (the device version). The GVSP stream channel
// registers 0x0D34 and 0x0D38 (maximum block size, high and low word) hold the
// maximum block size; they read 0 in image mode. Block k of an acquisition (k = 1,
// 2, ... from AcquisitionStart; its block id for the first acquisition after
// Start) goes out as a leader of payload type 1 (image), Mono8, size x 1 and size y
// = the block's byte count, the words, and a trailer with size y = the byte count,
// with the stream channel's pacing, faults, id forms and resends.

#include <cstdint>

#include "camemu/event_pattern.h"

namespace tavric::camemu {

struct EventSensorConfig {
    bool on = false;
    EventPatternConfig pattern;
    uint64_t max_block_size = 1048576;  // bytes
    // Without it the camera announces no PACKETRESEND and ignores resend requests.
    bool packet_resend_capability = true;
};

}  // namespace tavric::camemu
