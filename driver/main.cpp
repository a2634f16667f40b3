// TavricLwf: the packet filter driver as a process of its own. It loads the driver
// (DriverEntry), serves its control device to the producers of this network
// namespace, and unloads it (FilterUnload) on SIGTERM or SIGINT.
//
//   TavricLwf [--interface NAME]... [--ready-fd N] [--trace FILE]
//
// --interface   filters only the interfaces named (default: every Ethernet
//               interface of the network namespace, as they come and go)
// --ready-fd N  writes one byte to descriptor N once the driver serves requests
// --trace FILE  starts a trace session of the driver's event provider and appends
//               each event's message to FILE
//
// Exit status: 0 after an unload, 1 when the driver does not start (another driver
// serves this namespace, say), 2 for a bad command line.

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "control_channel_server.h"
#include "interface_binder.h"
#include "driver/filter/driver_entry.h"
#include "driver/filter/identities.h"
#include "driver/runtime/event_tracing.h"

namespace {

constexpr const char16_t* kRegistryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TavricLwf";

// The malloc arenas the driver's threads share. glibc grows up to eight a core,
// each keeping freed memory of its own, so the resident size would follow the
// machine's cores; the driver's threads that allocate at once are few: the main
// thread with the acceptor and the interface binder, the adapters' readers, the
// timer thread, and the clients' serving and sending threads.
constexpr int kMallocArenas = 4;

int Usage() {
    std::fprintf(stderr, "usage: TavricLwf [--interface NAME]... [--ready-fd N] [--trace FILE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int readyFd = -1;
    std::string trace;
    std::vector<std::string> interfaces;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ready-fd" && i + 1 < argc) {
            char* end = nullptr;
            const long fd = std::strtol(argv[++i], &end, 10);
            if (!end || *end || fd < 0 || fd > 1 << 20) return Usage();
            readyFd = static_cast<int>(fd);
        } else if (arg == "--trace" && i + 1 < argc) {
            trace = argv[++i];
        } else if (arg == "--interface" && i + 1 < argc) {
            interfaces.push_back(argv[++i]);
        } else {
            return Usage();
        }
    }

    // Before any thread starts: the arenas are bounded, the signals that unload come
    // only to sigwait below, and a caller gone mid-answer never kills the driver.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    mallopt(M_ARENA_MAX, kMallocArenas);

    if (!trace.empty()) {
        if (!lwf::rt::SetTraceFile(trace)) {
            std::fprintf(stderr, "TavricLwf: cannot open %s: %s\n", trace.c_str(), std::strerror(errno));
            return 1;
        }
        lwf::rt::EnableTraceSession(lwf::kEventProviderGuid, 0, ~0ULL, 0);
    }

    lwf::ControlChannelServer server;
    lwf::rt::SetDeviceHost(&server);
    lwf::rt::DriverObject driver;
    const lwf::NTSTATUS status = lwf::DriverEntry(&driver, kRegistryPath);
    if (!lwf::NT_SUCCESS(status)) {
        const std::string holder = server.NameHolder();
        const std::string problem = server.Problem();
        if (!problem.empty())
            std::fprintf(stderr, "TavricLwf: the driver did not start (status 0x%08X): %s\n", status, problem.c_str());
        else if (holder.empty())
            std::fprintf(stderr, "TavricLwf: the driver did not start (status 0x%08X)\n", status);
        else
            std::fprintf(stderr, "TavricLwf: the driver did not start (status 0x%08X): its name is held by %s\n",
                         status, holder.c_str());
        lwf::rt::SetDeviceHost(nullptr);
        return 1;
    }
    lwf::InterfaceBinder binder(interfaces);
    std::string why;
    if (!binder.Start(&why)) {
        std::fprintf(stderr, "TavricLwf: cannot follow the network interfaces: %s\n", why.c_str());
        driver.DriverUnload(&driver);
        lwf::rt::SetDeviceHost(nullptr);
        return 1;
    }
    std::string filtered;
    for (const std::string& name : binder.Filtered()) filtered += (filtered.empty() ? "" : ", ") + name;
    // One line says what the driver serves and filters (and where it traces to).
    std::fprintf(stderr, "TavricLwf: serving the control device \\\\.\\Global\\TavricLWF at %s; filtering %s%s%s%s\n",
                 server.Path().c_str(), filtered.empty() ? "no interface yet" : filtered.c_str(),
                 interfaces.empty() ? " (and every Ethernet interface that comes)" : " (only the interfaces named)",
                 trace.empty() ? "" : "; tracing its events to ", trace.c_str());
    std::fflush(stderr);
    if (readyFd >= 0) {
        const char ready = 'R';
        while (write(readyFd, &ready, 1) < 0 && errno == EINTR) {
        }
        close(readyFd);
    }

    int received = 0;
    while (sigwait(&stop, &received) != 0) {
    }
    binder.Stop();  // no attach or link change meets the unload, which detaches every adapter
    driver.DriverUnload(&driver);
    lwf::rt::SetDeviceHost(nullptr);
    return 0;
}
