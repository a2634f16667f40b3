#pragma once
// What the tests of TavricLwf in a namespace pair share: interface keys, tools on
// the machine, tshark capturing GVCP in the camera's namespace, and the producer
// loaded as a consumer loads it with the first camera its interfaces find.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "gentl/api/gentl.h"
#include "tests/support/interface_mac_id.h"

namespace tavric::testing {

// An interface's MAC address as a key (its first byte in bits 40 to 47).
inline uint64_t KeyOf(const std::string& interface) {
    const std::string id = InterfaceMacId(interface);
    return id.empty() ? 0 : std::stoull(id, nullptr, 16);
}

inline bool HaveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// tshark capturing GVCP on an interface of the namespace it is started in.
class Capture {
public:
    Capture(const std::string& interface, const std::string& file, const std::string& log) : log_(log) {
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("tshark", "tshark", "-i", interface.c_str(), "-f", "udp port 3956", "-w", file.c_str(), "-a",
                   "duration:60", "-q", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Bounded wait for tshark to say it captures.
    bool Started() {
        for (int i = 0; i < 600; ++i) {
            std::ifstream in(log_);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("Capturing on") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Capture() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status = 0;
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }

private:
    pid_t pid_ = -1;
    std::string log_;
};

// The producer library, loaded as a consumer loads it.
class ProducerLibrary {
public:
    explicit ProducerLibrary(const char* path) : lib_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~ProducerLibrary() {
        if (lib_) dlclose(lib_);
    }
    bool Loaded() const { return lib_ != nullptr; }
    template <typename F>
    F Get(const char* name) const {
        return reinterpret_cast<F>(dlsym(lib_, name));
    }

private:
    void* lib_;
};

// The first camera an interface of the open system finds: that interface opened and
// the camera's id; only the last interface waits (up to ten rounds) for a late answer.
inline bool FindFirstCamera(const ProducerLibrary& lib, GenTL::TL_HANDLE tl, GenTL::IF_HANDLE* iface, char* deviceId,
                            size_t idSize) {
    const auto update = lib.Get<GenTL::PTLUpdateInterfaceList>("TLUpdateInterfaceList");
    const auto count = lib.Get<GenTL::PTLGetNumInterfaces>("TLGetNumInterfaces");
    const auto interfaceId = lib.Get<GenTL::PTLGetInterfaceID>("TLGetInterfaceID");
    const auto open = lib.Get<GenTL::PTLOpenInterface>("TLOpenInterface");
    const auto updateDevices = lib.Get<GenTL::PIFUpdateDeviceList>("IFUpdateDeviceList");
    const auto devices = lib.Get<GenTL::PIFGetNumDevices>("IFGetNumDevices");
    const auto id = lib.Get<GenTL::PIFGetDeviceID>("IFGetDeviceID");
    if (!update || !count || !interfaceId || !open || !updateDevices || !devices || !id) return false;
    uint32_t interfaces = 0;
    if (update(tl, nullptr, 1000) != GenTL::GC_ERR_SUCCESS || count(tl, &interfaces) != GenTL::GC_ERR_SUCCESS)
        return false;
    *iface = nullptr;
    deviceId[0] = 0;
    for (uint32_t i = 0; i < interfaces && !deviceId[0]; ++i) {
        char name[256] = {};
        size_t size = sizeof name;
        if (interfaceId(tl, i, name, &size) != GenTL::GC_ERR_SUCCESS) return false;
        GenTL::IF_HANDLE candidate = nullptr;
        if (open(tl, name, &candidate) != GenTL::GC_ERR_SUCCESS) continue;
        uint32_t found = 0;
        for (int tries = 0; tries < 10 && found == 0; ++tries) {
            if (updateDevices(candidate, nullptr, 300) != GenTL::GC_ERR_SUCCESS ||
                devices(candidate, &found) != GenTL::GC_ERR_SUCCESS)
                return false;
            if (i + 1 < interfaces) break;
        }
        size = idSize;
        if (found && id(candidate, 0, deviceId, &size) == GenTL::GC_ERR_SUCCESS) *iface = candidate;
    }
    return *iface != nullptr;
}

}  // namespace tavric::testing
