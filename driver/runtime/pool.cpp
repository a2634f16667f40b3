#include "driver/runtime/pool.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

namespace lwf::rt {
namespace {

struct Block {
    uint32_t tag;
    size_t size;
};

struct Pool {
    std::mutex mutex;
    std::unordered_map<void*, Block> blocks;
    std::map<uint32_t, PoolUse> use;
    std::map<uint32_t, PoolType> lastType;
    std::map<uint32_t, int> failIn;  // tag -> allocations until the failing one
};

Pool& ThePool() {
    static Pool* p = new Pool;  // outlives every static user
    return *p;
}

void* Allocate(PoolType type, size_t size, uint32_t tag, bool zeroed) {
    Pool& p = ThePool();
    {
        std::lock_guard<std::mutex> g(p.mutex);
        p.lastType[tag] = type;
        auto f = p.failIn.find(tag);
        if (f != p.failIn.end()) {
            if (--f->second == 0) {
                p.failIn.erase(f);
                return nullptr;
            }
        }
    }
    void* block = zeroed ? std::calloc(1, size ? size : 1) : std::malloc(size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> g(p.mutex);
    p.blocks.emplace(block, Block{tag, size});
    PoolUse& u = p.use[tag];
    ++u.blocks;
    u.bytes += size;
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
        auto it = p.blocks.find(block);
        if (it == p.blocks.end() || it->second.tag != tag) {
            std::fprintf(stderr, "lwf: FreePool of a block %s tag %s\n",
                         it == p.blocks.end() ? "not allocated with" : "allocated without", PoolTagText(tag).c_str());
            std::abort();
        }
        PoolUse& u = p.use[tag];
        --u.blocks;
        u.bytes -= it->second.size;
        p.blocks.erase(it);
    }
    std::free(block);
}

PoolUse PoolLedger::Outstanding(uint32_t tag) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    auto it = p.use.find(tag);
    return it == p.use.end() ? PoolUse{} : it->second;
}

size_t PoolLedger::OutstandingBlocks() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    return p.blocks.size();
}

PoolType PoolLedger::LastType(uint32_t tag) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    auto it = p.lastType.find(tag);
    return it == p.lastType.end() ? PoolType::kNonPaged : it->second;
}

void PoolLedger::FailAllocation(uint32_t tag, int n) {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    if (n <= 0)
        p.failIn.erase(tag);
    else
        p.failIn[tag] = n;
}

void PoolLedger::ResetInjections() {
    Pool& p = ThePool();
    std::lock_guard<std::mutex> g(p.mutex);
    p.failIn.clear();
    p.lastType.clear();
}

}  // namespace lwf::rt
