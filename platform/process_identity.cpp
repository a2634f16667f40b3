/*
 * Tells whether a process runs the same executable file as this one, by comparing device and inode
 * behind the two /proc links; a failed stat counts as no.
 */
#include "platform/process_identity.h"

#include <sys/stat.h>

#include <string>

namespace tavric::platform {

bool IsSameProgramRunning(int64_t pid) {
    if (pid <= 0) return false;
    struct stat own {};
    struct stat other {};
    if (stat("/proc/self/exe", &own) != 0) return false;
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (stat(exe.c_str(), &other) != 0) return false;
    return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

}  // namespace tavric::platform
