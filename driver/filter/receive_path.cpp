// The adapter's receive indications and the completions of the driver's own
// sends. Each received list is consumed (a stream's packet, a channel's reply) or
// passed up the stack in order; the driver keeps no frame after it returns.

#include <algorithm>
#include <cstring>

#include "driver/filter/big_endian.h"
#include "driver/filter/driver_globals.h"
#include "driver/filter/filter_instance.h"
#include "driver/filter/gvcp_channel.h"
#include "driver/filter/identities.h"
#include "driver/filter/internal_log.h"
#include "driver/filter/own_frames.h"
#include "driver/filter/reassembly.h"
#include "driver/runtime/pool.h"

namespace lwf {
namespace {

constexpr size_t kMinimumFrame = 50;  // headers and a GVCP/GVSP header

// A chain built by appending at its tail, in order.
struct Chain {
    rt::NetBufferList* head = nullptr;
    rt::NetBufferList* tail = nullptr;
    uint32_t count = 0;
    void Append(rt::NetBufferList* list) {
        list->next = nullptr;
        (tail ? tail->next : head) = list;
        tail = list;
        ++count;
    }
};

// The UDP datagram a frame carries: only an untagged IPv4 frame with a 20-byte
// header that is not a fragment, so nothing else is read as UDP.
struct Datagram {
    uint32_t sourceIp = 0;
    uint16_t sourcePort = 0;
    uint16_t destPort = 0;
    size_t payloadLength = 0;  // never more than the frame holds
};

bool ReadDatagram(rt::NetBuffer* nb, Datagram* d) {
    if (!nb || nb->dataLength < kMinimumFrame) return false;
    const uint8_t* h = rt::GetDataBuffer(nb, kFrameHeaderBytes, nullptr);
    if (!h) return false;
    if (ReadBe16(h + 12) != 0x0800 || h[14] != 0x45) return false;
    if ((ReadBe16(h + 20) & 0x3FFF) != 0) return false;  // more fragments, or an offset
    if (h[23] != 17 || ReadBe16(h + 16) < 36 || ReadBe16(h + 38) < 8) return false;
    d->sourceIp = ReadBe32(h + 26);
    d->sourcePort = ReadBe16(h + 34);
    d->destPort = ReadBe16(h + 36);
    d->payloadLength = std::min<size_t>(ReadBe16(h + 38) - 8, nb->dataLength - kFrameHeaderBytes);
    return true;
}

// A stream takes only the camera's datagrams: from its address and, where the
// producer named it, its stream source port (as the socket path keeps them).
bool StreamTakes(const AssemblyStream* s, const Datagram& d) {
    return s->hostPort != 0 && s->deviceIp != 0 && s->hostPort == d.destPort && s->deviceIp == d.sourceIp &&
           (s->deviceStreamPort == 0 || s->deviceStreamPort == d.sourcePort);
}

// The receive loop's hand on the streams: a stream that took a packet keeps its
// stream-list, stream and buffer locks held until a packet of anything else or the
// chain's end, so a chain of one stream's packets takes them once (nothing between
// its payload copies waits for their streaming stores to drain).
class StreamHold {
public:
    explicit StreamHold(FilterInstance* instance) : instance_(instance) {}
    ~StreamHold() { Release(); }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;

    // True when a stream of the instance takes the datagram. Its packets are taken
    // off the stack whatever becomes of them; a stream that does not assemble drops them.
    bool Take(const Datagram& d, rt::NetBuffer* nb) {
        if (held_ && StreamTakes(held_, d)) {
            HandleStreamPacket(instance_, held_, nb);
            return true;
        }
        Release();
        instance_->streamListLock.Acquire();
        for (rt::ListEntry* e = instance_->streams.next; e != &instance_->streams; e = e->next) {
            auto* s = rt::ContainingRecord<AssemblyStream>(e);
            s->lock.Acquire();
            if (!StreamTakes(s, d)) {
                s->lock.Release();
                continue;
            }
            s->bufferLock.Acquire();
            held_ = s;
            HandleStreamPacket(instance_, s, nb);
            return true;
        }
        instance_->streamListLock.Release();
        return false;
    }

    void Release() {
        if (!held_) return;
        held_->bufferLock.Release();
        held_->lock.Release();
        instance_->streamListLock.Release();
        held_ = nullptr;
    }

private:
    FilterInstance* instance_;
    AssemblyStream* held_ = nullptr;  // its three locks held
};

}  // namespace

void FilterReceiveNetBufferLists(void* moduleContext, rt::NetBufferList* lists, uint32_t port, uint32_t count,
                                 uint32_t flags) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    const bool resources = flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES;
    bool running = false;
    {
        rt::SpinLockGuard guard(instance->lock);
        running = instance->state == FilterRunning;
        if (!running) LogMessage(0, instance, "ReceiveNetBufferLists(): pFilter->State != FilterRunning.");
    }
    if (!running) {
        if (!resources)
            rt::ReturnNetBufferLists(
                instance->filterHandle, lists,
                (flags & rt::NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) ? rt::NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
        return;
    }
    bool any = false;
    {
        rt::SpinLockGuard streams(instance->streamListLock);
        any = !rt::IsListEmpty(&instance->streams);
    }
    if (!any) {
        rt::SpinLockGuard channels(instance->channelListLock);
        any = !rt::IsListEmpty(&instance->channels);
    }
    // Nothing of this adapter's traffic is the driver's while it has no stream and
    // no channel: the chain goes up as it came.
    if (!any) {
        rt::IndicateReceiveNetBufferLists(instance->filterHandle, lists, port, count, flags);
        return;
    }
    if (resources) LogMessage(0, instance, "The underlying driver is running low on receive resources.");

    Chain passed, consumed;
    StreamHold hold(instance);
    for (rt::NetBufferList* list = lists; list;) {
        rt::NetBufferList* next = list->next;
        Datagram d;
        bool taken = false;
        const bool own = list->sourceHandle == instance->filterHandle;
        const bool udp = !own && ReadDatagram(list->firstNetBuffer, &d);
        if (udp && !(taken = hold.Take(d, list->firstNetBuffer))) {
            hold.Release();  // a channel's locks rank above no stream's
            taken = CaptureGvcpReply(instance, d.sourceIp, d.destPort, list->firstNetBuffer, kFrameHeaderBytes,
                                     d.payloadLength);
        }
        if (taken) {
            consumed.Append(list);
        } else if (resources && udp) {
            // A UDP datagram nobody here wants goes up at once: under the resources
            // flag the miniport wants its lists back before the handler returns.
            list->next = nullptr;
            rt::IndicateReceiveNetBufferLists(instance->filterHandle, list, port, 1, flags);
        } else {
            passed.Append(list);
        }
        list = next;
    }
    rt::FenceStreamingCopies();  // the chain's images are written through before anything else
    hold.Release();
    if (passed.head) rt::IndicateReceiveNetBufferLists(instance->filterHandle, passed.head, port, passed.count, flags);
    if (consumed.head && !resources)
        rt::ReturnNetBufferLists(
            instance->filterHandle, consumed.head,
            (flags & rt::NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL) ? rt::NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
}

void FilterSendNetBufferListsComplete(void* moduleContext, rt::NetBufferList* lists, uint32_t) {
    auto* instance = static_cast<FilterInstance*>(moduleContext);
    uint32_t freed = 0;
    for (rt::NetBufferList* list = lists; list;) {
        rt::NetBufferList* next = list->next;
        if (!NT_SUCCESS(list->status))
            LogMessage(0, instance, "FilterSendNetBufferListsComplete(): Send failed. Status: 0x%08X", list->status);
        FreeOwnFrame(list);
        ++freed;
        list = next;
    }
    // Checked and changed in one section, so of racing completions exactly one
    // finishes a pending pause.
    bool pauseDone = false;
    {
        rt::SpinLockGuard guard(instance->lock);
        instance->outstandingSends -= std::min(freed, instance->outstandingSends);
        if (instance->state == FilterPausing && instance->outstandingSends == 0) {
            instance->state = FilterPaused;
            pauseDone = true;
        }
    }
    if (pauseDone) rt::PauseComplete(instance->filterHandle, NDIS_STATUS_SUCCESS);
}

}  // namespace lwf
