#pragma once
// The time of a stream item: a count of milliseconds since the Unix epoch as a
// protobuf Timestamp (whole seconds, the remainder in nanoseconds).

#include <google/protobuf/timestamp.pb.h>

#include <cstdint>

inline void SetTimestampFromMs(google::protobuf::Timestamp* timestamp, std::int64_t ms) {
    timestamp->set_seconds(ms / 1000);
    timestamp->set_nanos(static_cast<std::int32_t>(ms % 1000) * 1000000);
}
