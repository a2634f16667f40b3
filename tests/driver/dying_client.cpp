// A client of TavricLwf's control device that dies holding a pending image
// request: it enables a stream on the adapter whose key (hex) is its argument,
// queues one request over shared memory, writes its ready byte to the descriptor
// after --ready-fd and kills itself, so the driver sees a handle whose owner is gone.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gentl/gvcp/lwf_controls.h"
#include "platform/control_device.h"
#include "platform/shared_memory.h"

namespace plat = tavric::platform;

int main(int argc, char** argv) {
    uint64_t key = 0;
    int readyFd = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--ready-fd" && i + 1 < argc)
            readyFd = std::atoi(argv[++i]);
        else
            key = std::strtoull(argv[i], nullptr, 16);
    }
    uint32_t error = 0;
    auto device = plat::OpenControlDevice(GenTL::kLwfControlDeviceName, &error);
    if (!device) return 2;
    auto region = plat::SharedMemory::Create(4096, &error);
    if (!region || device->ShareMemory(*region) != plat::kSysOk) return 3;
    std::vector<uint8_t> enable(392, 0);
    const uint16_t port = 50020;
    const uint32_t ip = 0xC0A8010A, packetSize = 1500, packets = 8;
    std::memcpy(enable.data(), &port, 2);
    std::memcpy(enable.data() + 4, &ip, 4);
    std::memcpy(enable.data() + 8, &key, 8);
    std::memcpy(enable.data() + 16, &packetSize, 4);
    std::memcpy(enable.data() + 20, &packets, 4);
    if (device->Call(0x001703FC, enable.data(), enable.size(), nullptr, 0).error != plat::kSysOk) return 4;
    std::vector<uint8_t> descriptor(368, 0);
    const uint64_t address = reinterpret_cast<uintptr_t>(region->Data());
    const uint32_t size = 4096;
    std::memcpy(descriptor.data() + 64, &address, 8);
    std::memcpy(descriptor.data() + 80, &size, 4);
    size_t returned = 0;
    if (device->IoControlOverlapped(0x001703F2, nullptr, 0, descriptor.data(), 368, 1, &returned) !=
        plat::kSysIoPending)
        return 5;
    const char ready = 'r';
    if (readyFd >= 0 && write(readyFd, &ready, 1) != 1) return 6;
    raise(SIGKILL);
    return 7;
}
