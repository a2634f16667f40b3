#pragma once
// Whether a process id names a running instance of this very program: the
// process exists and its executable is the same file as ours (same device and
// inode), so an id the system has reused for another program holds nothing.

#include <cstdint>

namespace tavric::platform {

// False for ids that are not positive, for processes that have ended, and for
// processes whose executable cannot be read (another user's, say).
bool IsSameProgramRunning(int64_t pid);

}  // namespace tavric::platform
