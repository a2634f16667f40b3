#pragma once
// A memory file of size bytes sealed against shrinking, as the producer shares its
// regions with the driver (which refuses a region without that seal); -1 when it
// cannot be made.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace tavric::testing {

inline int SealedMemoryFile(const char* name, size_t size) {
    const int fd = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tavric::testing
