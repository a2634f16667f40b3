#include "driver/runtime/pool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lwf::rt {
namespace {

struct Block {
    void* address = nullptr;  // null: the slot is free
    uint32_t tag = 0;
    size_t size = 0;
};

// The blocks handed out, by address: open addressing with linear probing, so
// recording and forgetting a block allocates nothing once the table has grown.
class BlockTable {
public:
    Block* Find(void* address) {
        if (slots_.empty()) return nullptr;
        for (size_t i = Home(address);; i = (i + 1) & Mask()) {
            if (slots_[i].address == address) return &slots_[i];
            if (!slots_[i].address) return nullptr;
        }
    }

    void Insert(const Block& b) {
        if ((count_ + 1) * 2 > slots_.size()) Grow();
        Place(b);
        ++count_;
    }

    // Takes out a block Find gave; the ones after it move up to keep every probe run whole.
    void Erase(Block* b) {
        size_t hole = static_cast<size_t>(b - slots_.data());
        slots_[hole] = {};
        --count_;
        for (size_t i = (hole + 1) & Mask(); slots_[i].address; i = (i + 1) & Mask()) {
            const size_t home = Home(slots_[i].address);
            // i's block may fill the hole when its home is not within (hole, i].
            if (((i - home) & Mask()) >= ((i - hole) & Mask())) {
                slots_[hole] = slots_[i];
                slots_[i] = {};
                hole = i;
            }
        }
    }

    size_t Count() const { return count_; }

private:
    size_t Mask() const { return slots_.size() - 1; }
    size_t Home(void* address) const {
        return static_cast<size_t>((reinterpret_cast<uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ull >> 20) & Mask();
    }
    void Place(const Block& b) {
        size_t i = Home(b.address);
        while (slots_[i].address) i = (i + 1) & Mask();
        slots_[i] = b;
    }
    void Grow() {
        std::vector<Block> old(slots_.empty() ? 1024 : slots_.size() * 2);
        old.swap(slots_);
        for (const Block& b : old)
            if (b.address) Place(b);
    }

    std::vector<Block> slots_;
    size_t count_ = 0;
};

// What the pool knows of a tag; a driver uses a handful of tags.
struct TagState {
    uint32_t tag = 0;
    PoolUse use;
    bool allocated = false;  // since the last reset: lastType holds
    PoolType lastType = PoolType::kNonPaged;
    int failIn = 0;  // allocations until the failing one; 0: none fails
};

struct Pool {
    std::mutex mutex;
    BlockTable blocks;
    std::vector<TagState> tags;

    TagState& Of(uint32_t tag) {
        for (TagState& t : tags)
            if (t.tag == tag) return t;
        tags.push_back({});
        tags.back().tag = tag;
        return tags.back();
    }
};

Pool& ThePool() {
    static Pool* p = new Pool;  // outlives every static user
    return *p;
}

void* Allocate(PoolType type, size_t size, uint32_t tag, bool zeroed) {
    Pool& p = ThePool();
    // Taken before the lock, so one section does it all; given back when the
    // allocation was set to fail.
    void* block = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    std::unique_lock<std::mutex> g(p.mutex);
    TagState& t = p.Of(tag);
    t.lastType = type;
    t.allocated = true;
    if (t.failIn > 0 && --t.failIn == 0) {
        g.unlock();
        std::free(block);
        return nullptr;
    }
    if (!block) return nullptr;
    p.blocks.Insert({block, tag, size});
    ++t.use.blocks;
    t.use.bytes += size;
    return block;
}

}  // namespace

std::string PoolTagText(uint32_t tag) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
    return s;
}

void* AllocatePool(PoolType type, size_t size, uint32_t tag, PoolPriority) { return Allocate(type, size, tag, false); }

void* AllocatePoolZeroed(PoolType type, size_t size, uint32_t tag, PoolPriority) {
    return Allocate(type, size, tag, true);
}

void FreePool(void* block, uint32_t tag) {
    if (!block) return;
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> g(p.mutex);
        Block* b = p.blocks.Find(block);
        if (!b || b->tag != tag) {
            std::fprintf(stderr, "lwf: FreePool of a block %s tag %s\n",
                         !b ? "not allocated with" : "allocated without", PoolTagText(tag).c_str());
            std::abort();
        }
        PoolUse& u = p.Of(tag).use;
        --u.blocks;
        u.bytes -= b->size;
        p.blocks.Erase(b);
    }
    std::free(block);
}

PoolUse PoolLedger::Outstanding(uint32_t tag) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.Of(tag).use;
}

size_t PoolLedger::OutstandingBlocks() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.blocks.Count();
}

PoolType PoolLedger::LastType(uint32_t tag) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    const TagState& t = p.Of(tag);
    return t.allocated ? t.lastType : PoolType::kNonPaged;
}

void PoolLedger::FailAllocation(uint32_t tag, int n) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    p.Of(tag).failIn = n <= 0 ? 0 : n;
}

void PoolLedger::ResetInjections() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    for (TagState& t : p.tags) {
        t.failIn = 0;
        t.allocated = false;
    }
}

}  // namespace lwf::rt
