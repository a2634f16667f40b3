/*
 * Lends frames to a driver and records what it does with them. Receive builds the lists, keeps
 * them in lent_ and delivers them; the driver answers through Return, Indicate and Send, possibly
 * inside that same call, and these fill the record a test reads afterwards. Indicate gives lists
 * back and Send completes them, so the driver can get control again from within both. The mutex is
 * not recursive and is never held across a call into the runtime.
 */
#include "driver/wire/loop_wire.h"

#include <algorithm>
#include <utility>

namespace lwf::wire {

// Uses up dataOffset first, then copies until dataLength bytes are gathered. With segments of 4
// and 6 bytes, offset 5 and length 3, the first segment is passed over, skip falls to 1 and bytes
// 1 to 3 of the second are taken. A chain that runs out early gives a shorter frame and no error.
Frame BytesOf(const rt::NetBuffer* nb) {
    Frame out;
    size_t skip = nb->dataOffset;
    size_t left = nb->dataLength;
    for (const rt::MemorySegment* s = nb->segments; s && left; s = s->next) {
        if (skip >= s->length) {
            skip -= s->length;
            continue;
        }
        const size_t take = std::min(s->length - skip, left);
        out.insert(out.end(), s->data + skip, s->data + skip + take);
        left -= take;
        skip = 0;
    }
    return out;
}

LoopWire::~LoopWire() = default;

NTSTATUS LoopWire::Attach(const std::string& name, const std::array<uint8_t, 6>& mac, uint32_t medium,
                          rt::NdisFilterHandle* module, uint32_t ifIndex) {
    rt::FilterAttachParameters p;
    p.miniportMediaType = medium;
    p.macAddressLength = 6;
    std::copy(mac.begin(), mac.end(), p.currentMacAddress);
    // Each char widens to one UTF-16 unit on its own, so this suits ASCII names.
    p.filterModuleGuidName = std::u16string(name.begin(), name.end());
    p.baseMiniportInstanceName = p.filterModuleGuidName;
    p.baseMiniportName = p.filterModuleGuidName;
    p.baseMiniportIfIndex = ifIndex;
    return rt::AttachModule(this, p, module);
}

void LoopWire::Receive(rt::NdisFilterHandle module, const std::vector<Frame>& frames, bool resources,
                       const std::vector<size_t>& splits) {
    rt::NetBufferList* head = nullptr;
    rt::NetBufferList** tail = &head;
    std::vector<Lent*> batch;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (const Frame& f : frames) {
            // The list, buffer and segments point into this entry, so it must not move; a
            // std::list keeps it in place while others are added. Entries are not erased after a
            // return, which lets Return recognise a list that comes back a second time.
            Lent& l = lent_.emplace_back();
            l.bytes = f;
            l.resources = resources;
            std::vector<size_t> cuts;
            for (size_t s : splits) {
                // Drops offsets that are zero, repeated, descending, or at or past the end: a
                // 10-byte frame with splits 4, 4 and 12 becomes bytes 0 to 3 and 4 to 9. An empty
                // frame still gets one segment, of length 0.
                if (s > (cuts.empty() ? 0 : cuts.back()) && s < f.size()) cuts.push_back(s);
            }
            cuts.push_back(f.size());
            l.segments.resize(cuts.size());
            size_t start = 0;
            for (size_t i = 0; i < cuts.size(); ++i) {
                l.segments[i].data = l.bytes.data() + start;
                l.segments[i].length = cuts[i] - start;
                l.segments[i].next = i + 1 < cuts.size() ? &l.segments[i + 1] : nullptr;
                start = cuts[i];
            }
            l.buffer.segments = l.segments.data();
            l.buffer.dataLength = f.size();
            l.list.firstNetBuffer = &l.buffer;
            *tail = &l.list;
            tail = &l.list.next;
            batch.push_back(&l);
        }
    }
    // The lock is released by now because the driver may call Return, Indicate or Send on this
    // thread, and each of them takes mutex_.
    rt::DeliverReceive(module, head, static_cast<uint32_t>(frames.size()),
                       resources ? rt::NDIS_RECEIVE_FLAGS_RESOURCES : 0);
    // Lent under the resources flag, the lists are the wire's again once the call
    // returns; any other must have come back by now (the stack above returns at once).
    std::lock_guard<std::mutex> g(mutex_);
    for (Lent* l : batch)
        if (!resources && l->returns == 0) problems_ += "a list never came back; ";
}

// The bytes are copied before the lists go back, since the driver may reuse them after that.
void LoopWire::Indicate(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t count, uint32_t flags) {
    Indication indication;
    indication.count = count;
    indication.flags = flags;
    for (rt::NetBufferList* l = lists; l; l = l->next) indication.frames.push_back(BytesOf(l->firstNetBuffer));
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (indication.frames.size() != count) problems_ += "an indication's count is not its length; ";
        indicated_.push_back(std::move(indication));
    }
    // The stack above keeps nothing under the resources flag and returns the rest.
    if (!(flags & rt::NDIS_RECEIVE_FLAGS_RESOURCES)) rt::DeliverReturn(filter, lists, 0);
}

void LoopWire::Return(rt::NdisFilterHandle, rt::NetBufferList* lists, uint32_t flags) {
    std::lock_guard<std::mutex> g(mutex_);
    for (rt::NetBufferList* l = lists; l;) {
        rt::NetBufferList* next = l->next;
        Lent* lent = Find(l);
        if (!lent) {
            problems_ += "a list returned that the wire never lent; ";
        } else {
            if (lent->resources) problems_ += "a list lent under the resources flag came back; ";
            if (++lent->returns > 1) problems_ += "a list came back twice; ";
            // The segments point at these bytes, so the record includes any change the driver made
            // in place.
            returned_.push_back(lent->bytes);
            returnFlags_.push_back(flags);
        }
        l = next;
    }
}

// Records the bytes whether or not sends are held. A held chain is taken apart into single lists
// and left uncompleted; otherwise each list gets its status before the chain is handed back.
void LoopWire::Send(rt::NdisFilterHandle filter, rt::NetBufferList* lists, uint32_t) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (rt::NetBufferList* l = lists; l; l = l->next) sent_.push_back(BytesOf(l->firstNetBuffer));
        if (holdSends_) {
            for (rt::NetBufferList* l = lists; l;) {
                rt::NetBufferList* next = l->next;
                l->next = nullptr;
                held_.push_back(l);
                l = next;
            }
            return;
        }
    }
    for (rt::NetBufferList* l = lists; l; l = l->next) l->status = STATUS_SUCCESS;
    rt::DeliverSendComplete(filter, lists, 0);
}

// Matches by address, not content; the caller must hold mutex_.
LoopWire::Lent* LoopWire::Find(rt::NetBufferList* list) {
    // Newest first: a list comes back soon after it was lent.
    for (auto l = lent_.rbegin(); l != lent_.rend(); ++l)
        if (&l->list == list) return &*l;
    return nullptr;
}

std::vector<LoopWire::Indication> LoopWire::Indicated() {
    std::lock_guard<std::mutex> g(mutex_);
    return indicated_;
}
std::vector<Frame> LoopWire::Returned() {
    std::lock_guard<std::mutex> g(mutex_);
    return returned_;
}
std::vector<uint32_t> LoopWire::ReturnFlags() {
    std::lock_guard<std::mutex> g(mutex_);
    return returnFlags_;
}
std::vector<Frame> LoopWire::Sent() {
    std::lock_guard<std::mutex> g(mutex_);
    return sent_;
}
std::string LoopWire::Problems() {
    std::lock_guard<std::mutex> g(mutex_);
    return problems_;
}

}  // namespace lwf::wire

namespace lwf::wire {

// Affects later sends only: turning it off does not complete lists already held.
void LoopWire::HoldSends(bool hold) {
    std::lock_guard<std::mutex> g(mutex_);
    holdSends_ = hold;
}

// Empties held_, so each held list is handed out once and completing it falls to the caller.
std::vector<rt::NetBufferList*> LoopWire::TakeHeldSends() {
    std::lock_guard<std::mutex> g(mutex_);
    return std::exchange(held_, {});
}

}  // namespace lwf::wire
