#pragma once
// The driver's internal log: a ring of 0x80000 lines in driver memory that every
// part of the driver writes to, and that a requester writes out to a file or clears.
//
// Line: "[YYYY-MM-DD::hh:mm:ss.mmm]-[<key, 12 hex digits>]-[aaa.bbb.ccc.ddd] - <text>\n"
// in local time; the 62 characters before the text are fixed, so a text of up to
// 192 characters makes a line of at most 255. A longer text, or one that cannot be
// formatted, is dropped; so is every line while logging is off (no ring, a dump or
// a clear running, unload).
//
// Threads: LogMessage from any thread at any level, also under any other driver
// lock (the log lock is the innermost); the dump and the clear at passive level.
// Failures: ClearInternalLog and DumpLogToFile return the statuses below.

#include <cstdint>

#include "driver/runtime/ntstatus.h"
#include "driver/runtime/request.h"

namespace lwf {

struct FilterInstance;

inline constexpr uint32_t kLogEntryCount = 0x80000;
inline constexpr size_t kLogLineCapacity = 256;

struct LogEntry {
    uint32_t length;  // bytes of the line without its NUL; 0 = empty entry
    char text[kLogLineCapacity];
};
static_assert(sizeof(LogEntry) == 260);

// ipv4: the address concerned in host byte order (0: none); instance: the adapter
// concerned (null: none).
void LogMessage(uint32_t ipv4, const FilterInstance* instance, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// IOCTL_CLEAR_LOG. STATUS_DEVICE_OFF_LINE while logging is off; STATUS_INVALID_HANDLE
// without a ring. The new log begins with "Internal logger cleared.".
NTSTATUS ClearInternalLog();

// IOCTL_DUMP_LOG_TO_FILE: writes the ring, oldest line first, to the NUL-terminated
// UTF-16 absolute path in the input, with the requester's access rights.
// STATUS_DEVICE_OFF_LINE while logging is off; STATUS_INVALID_BUFFER_SIZE without
// input; STATUS_INVALID_HANDLE without a ring; STATUS_INVALID_PARAMETER for an
// input without a NUL or a relative path; STATUS_BUFFER_OVERFLOW for a path of more
// than 123 characters; STATUS_INVALID_DEVICE_STATE above passive level; the
// create's or the write's status; STATUS_NO_MEMORY without a staging buffer.
NTSTATUS DumpLogToFile(rt::Request* request);

}  // namespace lwf
