#pragma once
// Mounts that only the calling thread and what it starts afterwards see: a
// small tmpfs that fills, or a folder bound read-only onto itself, which
// refuses writes even to root. The calling thread moves into a mount
// namespace of its own (its mounts private, so nothing reaches the machine's)
// and goes back to the one it came from when the holder goes, every mount of
// it undone. Programs the thread starts (QProcess forks from it) and threads
// it creates see the mounts; the process's other threads do not.
//
// It needs the right to make mount namespaces: root, or the user namespace an
// ordinary user's test process enters before main (tools/netns). Where that is
// refused the constructor's reason says why, and the test skips with it.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace tavric::testing {

class PrivateMounts {
public:
    PrivateMounts() {
        original_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            why_ = std::string("cannot open this thread's mount namespace: ") + std::strerror(errno);
        } else if (unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("cannot make a mount namespace (") + std::strerror(errno) +
                   "): user namespaces or mounts are not allowed here";
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("cannot make the mounts private: ") + std::strerror(errno);
        } else {
            entered_ = true;
        }
    }
    ~PrivateMounts() {
        for (auto at = mounted_.rbegin(); at != mounted_.rend(); ++at) umount2(at->c_str(), MNT_DETACH);
        if (entered_) setns(original_, CLONE_NEWNS);
        if (original_ >= 0) close(original_);
    }
    PrivateMounts(const PrivateMounts&) = delete;
    PrivateMounts& operator=(const PrivateMounts&) = delete;

    // Empty when the thread is in its own mount namespace; else why not.
    const std::string& Why() const { return why_; }

    // A tmpfs of `bytes` at `folder` (which must exist); false with *why.
    bool Tmpfs(const std::string& folder, long bytes, std::string* why) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        return Mount("tmpfs", folder, "tmpfs", 0, options.c_str(), why);
    }

    // `folder` bound onto itself, then read-only; false with *why.
    bool ReadOnly(const std::string& folder, std::string* why) {
        if (!Mount(folder.c_str(), folder, nullptr, MS_BIND, nullptr, why)) return false;
        if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) return true;
        *why = "cannot make " + folder + " read-only: " + std::strerror(errno);
        return false;
    }

private:
    bool Mount(const char* source, const std::string& target, const char* type, unsigned long flags,
               const char* options, std::string* why) {
        if (!entered_) {
            *why = why_;
            return false;
        }
        if (mount(source, target.c_str(), type, flags, options) != 0) {
            *why = "cannot mount on " + target + ": " + std::strerror(errno);
            return false;
        }
        mounted_.push_back(target);
        return true;
    }

    int original_ = -1;
    bool entered_ = false;
    std::string why_;
    std::vector<std::string> mounted_;
};

}  // namespace tavric::testing
