#pragma once
// A wire of the test's own: adapters the test attaches, frames it injects as one
// receive indication (each frame a net-buffer list, its bytes optionally split
// into segments at chosen offsets, under the resources flag or not), and a record
// of what the driver indicated up, returned and sent. The stack above returns what
// is indicated at once; the wire checks that every list it lent comes back exactly
// once, and never one lent under the resources flag.
//
// Threads: one test thread injects; the driver's calls come on that thread or on
// the threads the test starts; the record is guarded by one mutex.

#include <array>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "driver/runtime/filter_module.h"

namespace lwf::wire {

using Frame = std::vector<uint8_t>;

class LoopWire : public rt::AdapterPort {
public:
    ~LoopWire() override;

    // Attaches an adapter whose three names are name (as UTF-16); the attach
    // handler's status, the module in *module.
    NTSTATUS Attach(const std::string& name, const std::array<uint8_t, 6>& mac, uint32_t medium,
                    rt::NdisFilterHandle* module, uint32_t ifIndex = 1);
    // Delivers frames to module as one chain; each frame is cut at splits (offsets
    // into it, ascending) into segments.
    void Receive(rt::NdisFilterHandle module, const std::vector<Frame>& frames, bool resources,
                 const std::vector<size_t>& splits = {});

    struct Indication {
        std::vector<Frame> frames;
        uint32_t count = 0;
        uint32_t flags = 0;
    };
    std::vector<Indication> Indicated();
    std::vector<Frame> Returned();  // in the order they came back
    std::vector<uint32_t> ReturnFlags();
    std::vector<Frame> Sent();
    // What broke the rules so far ("" when nothing): a list returned twice, one
    // never returned, one returned though lent under the resources flag, one
    // returned that the wire never lent.
    std::string Problems();

    // rt::AdapterPort
    void Send(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t flags) override;
    void Indicate(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t count, uint32_t flags) override;
    void Return(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t flags) override;

private:
    struct Lent {
        Frame bytes;
        std::vector<rt::MemorySegment> segments;
        rt::NetBuffer buffer;
        rt::NetBufferList list;
        bool resources = false;
        int returns = 0;
    };
    Lent* Find(rt::NetBufferList* list);

    std::mutex mutex_;
    std::list<Lent> lent_;  // stable addresses for the lists the driver holds
    std::vector<Indication> indicated_;
    std::vector<Frame> returned_;
    std::vector<uint32_t> returnFlags_;
    std::vector<Frame> sent_;
    std::string problems_;
};

// The bytes of a net buffer, gathered from its segments.
Frame BytesOf(const rt::NetBuffer* nb);

}  // namespace lwf::wire
