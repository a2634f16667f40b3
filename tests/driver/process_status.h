#pragma once
// What /proc tells of a process under test: fields of its status, its threads and
// descriptors.

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavric::testing {

// Whether resident memory tells what the process holds: a sanitizer's allocator
// keeps what is freed (its quarantine) and maps shadow memory, so there it does not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kResidentMemoryTells = false;
#else
inline constexpr bool kResidentMemoryTells = true;
#endif

// A field of /proc/PID/status in kB ("VmRSS"), -1 when missing.
inline long StatusKb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The entries of /proc/PID/<what> ("task": its threads, "fd": its descriptors).
inline size_t ProcEntries(pid_t pid, const std::string& what) {
    std::error_code ec;
    size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/" + what, ec), end; !ec && it != end;
         it.increment(ec))
        ++n;
    return n;
}

}  // namespace tavric::testing
