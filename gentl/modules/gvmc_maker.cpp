/*
 * Keeps one replaceable factory function for IHALGvmc objects; registering a new one returns the
 * previous, so a caller can put it back.
 */
#include <mutex>
#include <utility>

#include "gentl/modules/ihal_gvmc.h"

namespace GenTL {
namespace {

struct MakerSlot {
    std::mutex lock;
    GvmcMaker maker;  // guarded by lock
};

MakerSlot& Slot() {
    static MakerSlot slot;
    return slot;
}

}  // namespace

GvmcMaker RegisterGvmcMaker(GvmcMaker maker) {
    std::lock_guard<std::mutex> g(Slot().lock);
    return std::exchange(Slot().maker, std::move(maker));
}

IHALGvmc* MakeGvmc() {
    GvmcMaker maker;
    {
        std::lock_guard<std::mutex> g(Slot().lock);
        // Copied out so that the maker runs unlocked and may itself call RegisterGvmcMaker without
        // deadlock.
        maker = Slot().maker;
    }
    return maker ? maker() : nullptr;
}

}  // namespace GenTL
