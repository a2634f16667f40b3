#include "driver/filter/internal_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "driver/filter/driver_globals.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/identities.h"
#include "driver/runtime/file_io.h"
#include "driver/runtime/irql.h"
#include "driver/runtime/pool.h"
#include "driver/runtime/system_info.h"

namespace lwf {
namespace {

constexpr size_t kLineFixedLength = 62;
constexpr size_t kMaxLineLength = kLogLineCapacity - 1;
constexpr size_t kStagingBytes = size_t{kLogEntryCount} * kLogLineCapacity;
// "\??\" + path + NUL in 256 bytes of UTF-16.
constexpr size_t kObjectNameUnits = 128;
const std::u16string kObjectPrefix = u"\\??\\";

// Under the log lock: logging on → off. False when it was off already.
bool TakeLog() {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard guard(g.logLock);
    if (!g.logEnabled) return false;
    g.logEnabled = 0;
    return true;
}

void GiveLogBack() {
    DriverGlobals& g = Globals();
    rt::SpinLockGuard guard(g.logLock);
    g.logEnabled = 1;
}

// The entries of the ring, oldest first, into staging; returns the bytes copied.
size_t CollectLines(const LogEntry* ring, uint32_t position, uint8_t* staging) {
    if (ring[0].length == 0) return 0;  // nothing was ever written
    const bool wrapped = ring[kLogEntryCount - 1].length != 0;
    size_t used = 0;
    const auto copyRange = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i) {
            const uint32_t n = ring[i].length;
            if (n == 0) return false;
            std::memcpy(staging + used, ring[i].text, n);
            used += n;
        }
        return true;
    };
    const uint32_t start = wrapped ? position : 0;
    if (copyRange(start, kLogEntryCount) && start != 0) copyRange(0, position);
    return used;
}

// The NUL-terminated path in the request's input, or why it is refused.
NTSTATUS ReadPath(const rt::Request* request, std::u16string* path) {
    const size_t units = request->InputLength() / 2;
    const uint8_t* in = request->InputBuffer();
    for (size_t i = 0; i < units; ++i) {
        const char16_t c = static_cast<char16_t>(in[2 * i] | (in[2 * i + 1] << 8));
        if (c == 0) {
            if (path->empty() || (*path)[0] != u'/') return STATUS_INVALID_PARAMETER;  // relative or empty
            return STATUS_SUCCESS;
        }
        path->push_back(c);
    }
    return STATUS_INVALID_PARAMETER;  // no terminator within the input
}

NTSTATUS DumpWithLogOff(rt::Request* request) {
    DriverGlobals& g = Globals();
    if (!request->InputBuffer() || request->InputLength() == 0) return STATUS_INVALID_BUFFER_SIZE;
    if (!g.logRing) return STATUS_INVALID_HANDLE;
    std::u16string path;
    NTSTATUS status = ReadPath(request, &path);
    if (!NT_SUCCESS(status)) return status;
    if (kObjectPrefix.size() + path.size() + 1 > kObjectNameUnits) return STATUS_BUFFER_OVERFLOW;
    if (rt::CurrentIrql() != rt::Irql::kPassive) return STATUS_INVALID_DEVICE_STATE;

    rt::FileHandle file = rt::kNoFile;
    status = rt::CreateFileForWriting(request->File()->Requester(), kObjectPrefix + path, &file);
    if (!NT_SUCCESS(status)) return status;
    auto* staging = static_cast<uint8_t*>(
        rt::AllocatePoolZeroed(g.largeBufferPoolType, kStagingBytes, kTagLog, rt::PoolPriority::kNormal));
    if (!staging) {
        rt::CloseFile(file);
        return STATUS_NO_MEMORY;
    }
    const size_t used = CollectLines(g.logRing, g.logPosition, staging);
    if (used) status = rt::WriteWholeFile(file, staging, used);
    rt::FreePool(staging, kTagLog);
    rt::CloseFile(file);
    return status;
}

// value in width decimal digits, zero-padded, at out.
char* PutDecimal(char* out, unsigned value, int width) {
    for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = static_cast<char>('0' + value % 10);
    return out + width;
}

// "[yyyy-MM-dd::hh:mm:ss.mmm]-[<12 hex digits of the key>]-[ddd.ddd.ddd.ddd] - ",
// the first kLineFixedLength characters of a line, at line, as the line's format
// writes them; false (nothing written) when a field would be wider.
bool WriteFixedPart(char* line, const rt::TimeFields& t, uint64_t key, uint32_t ipv4) {
    const auto within = [](int v, int limit) { return v >= 0 && v < limit; };
    if (key >> 48 || !within(t.year, 10000) || !within(t.month, 100) || !within(t.day, 100) || !within(t.hour, 100) ||
        !within(t.minute, 100) || !within(t.second, 100) || !within(t.milliseconds, 1000))
        return false;
    char* o = line;
    *o++ = '[';
    o = PutDecimal(o, static_cast<unsigned>(t.year), 4);
    *o++ = '-';
    o = PutDecimal(o, static_cast<unsigned>(t.month), 2);
    *o++ = '-';
    o = PutDecimal(o, static_cast<unsigned>(t.day), 2);
    *o++ = ':';
    *o++ = ':';
    o = PutDecimal(o, static_cast<unsigned>(t.hour), 2);
    *o++ = ':';
    o = PutDecimal(o, static_cast<unsigned>(t.minute), 2);
    *o++ = ':';
    o = PutDecimal(o, static_cast<unsigned>(t.second), 2);
    *o++ = '.';
    o = PutDecimal(o, static_cast<unsigned>(t.milliseconds), 3);
    *o++ = ']';
    *o++ = '-';
    *o++ = '[';
    for (int shift = 44; shift >= 0; shift -= 4) *o++ = "0123456789abcdef"[(key >> shift) & 0xF];
    *o++ = ']';
    *o++ = '-';
    *o++ = '[';
    for (int shift = 24; shift >= 0; shift -= 8) {
        o = PutDecimal(o, (ipv4 >> shift) & 0xFF, 3);
        *o++ = shift ? '.' : ']';
    }
    *o++ = ' ';
    *o++ = '-';
    *o++ = ' ';
    return o == line + kLineFixedLength;
}

}  // namespace

void LogMessage(uint32_t ipv4, const FilterInstance* instance, const char* format, ...) {
    if (!format) return;
    // The text goes straight behind the fixed part of the line.
    char line[kLogLineCapacity];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line + kLineFixedLength, sizeof line - kLineFixedLength, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) > kMaxLineLength) return;
    // The fixed part is 62 characters and the line ends in a line feed: a longer
    // text is dropped here, before the lock, and no entry is touched.
    if (kLineFixedLength + static_cast<size_t>(n) + 1 > kMaxLineLength) return;

    const uint64_t key = instance ? instance->adapterMacKey : 0;
    const rt::TimeFields t = rt::LocalTimeNow();
    size_t length = kLineFixedLength + static_cast<size_t>(n) + 1;
    if (WriteFixedPart(line, t, key, ipv4)) {
        line[length - 1] = '\n';
        line[length] = '\0';
    } else {
        char text[kLogLineCapacity];
        std::memcpy(text, line + kLineFixedLength, static_cast<size_t>(n) + 1);
        const int wide = std::snprintf(
            line, sizeof line, "[%04d-%02d-%02d::%02d:%02d:%02d.%03d]-[%012llx]-[%03u.%03u.%03u.%03u] - %s\n", t.year,
            t.month, t.day, t.hour, t.minute, t.second, t.milliseconds, static_cast<unsigned long long>(key),
            (ipv4 >> 24) & 0xFF, (ipv4 >> 16) & 0xFF, (ipv4 >> 8) & 0xFF, ipv4 & 0xFF, text);
        if (wide < 0 || static_cast<size_t>(wide) > kMaxLineLength) return;
        length = static_cast<size_t>(wide);
    }

    DriverGlobals& g = Globals();
    rt::SpinLockGuard guard(g.logLock);
    if (!g.logEnabled || !g.logRing) return;
    LogEntry& entry = g.logRing[g.logPosition];
    std::memcpy(entry.text, line, length + 1);
    entry.length = static_cast<uint32_t>(length);
    g.logPosition = g.logPosition + 1 == kLogEntryCount ? 0 : g.logPosition + 1;
}

NTSTATUS ClearInternalLog() {
    DriverGlobals& g = Globals();
    if (!TakeLog()) return STATUS_DEVICE_OFF_LINE;
    NTSTATUS status = STATUS_INVALID_HANDLE;
    if (g.logRing) {
        std::memset(g.logRing, 0, sizeof(LogEntry) * kLogEntryCount);
        g.logPosition = 0;
        status = STATUS_SUCCESS;
    }
    GiveLogBack();
    LogMessage(0, nullptr, "Internal logger cleared.");
    return status;
}

NTSTATUS DumpLogToFile(rt::Request* request) {
    LogMessage(0, nullptr, "===>IOCTL_DUMP_LOG_TO_FILE");
    // The ring does not change while it is copied: lines written meanwhile are lost.
    if (!TakeLog()) return STATUS_DEVICE_OFF_LINE;
    const NTSTATUS status = DumpWithLogOff(request);
    GiveLogBack();
    LogMessage(0, nullptr, "<===IOCTL_DUMP_LOG_TO_FILE");
    return status;
}

}  // namespace lwf
