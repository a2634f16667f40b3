#include "driver/filter/dropped_packets_event.h"

#include <mutex>

#include "driver/filter/driver_globals.h"

namespace lwf {
namespace {

// The callback and writers race only on the enablement record; a plain mutex keeps
// it whole (no driver lock is involved).
std::mutex& EnablementMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

constexpr rt::EventDescriptor kDroppedPackets{0, 0, kDroppedPacketsChannel, kDroppedPacketsLevel,
                                              0, 0, kDroppedPacketsKeyword};

// The standard rule: a zero keyword always passes; otherwise it must share a bit
// with the any-mask and hold every bit of the all-mask.
bool KeywordPasses(uint64_t keyword, uint64_t any, uint64_t all) {
    if (keyword == 0) return true;
    return (keyword & any) != 0 && (keyword & all) == all;
}

}  // namespace

void EtwEnableCallback(const rt::Guid&, uint32_t controlCode, uint8_t level, uint64_t matchAnyKeyword,
                       uint64_t matchAllKeyword, void*) {
    std::lock_guard<std::mutex> guard(EnablementMutex());
    EtwEnablement& e = Globals().etwState;
    if (controlCode == rt::EVENT_CONTROL_CODE_DISABLE_PROVIDER) {
        e = EtwEnablement{};
        return;
    }
    if (controlCode != rt::EVENT_CONTROL_CODE_ENABLE_PROVIDER) return;
    e.enabled = true;
    e.level = level;
    e.matchAnyKeyword = matchAnyKeyword;
    e.matchAllKeyword = matchAllKeyword;
    e.droppedPacketsEnabled = (level == 0 || level >= kDroppedPacketsLevel) &&
                              KeywordPasses(kDroppedPacketsKeyword, matchAnyKeyword, matchAllKeyword);
}

bool DroppedPacketsEventEnabled() {
    std::lock_guard<std::mutex> guard(EnablementMutex());
    return Globals().etwState.droppedPacketsEnabled;
}

void EtwWriteDroppedPackets(uint32_t numPacketsDropped, uint64_t blockId, uint32_t currPacketId, uint32_t expPacketId) {
    const uint64_t handle = Globals().etwRegistrationHandle;
    if (!handle || !DroppedPacketsEventEnabled()) return;
    const rt::EventDataItem items[4] = {{&numPacketsDropped, 4}, {&blockId, 8}, {&currPacketId, 4}, {&expPacketId, 4}};
    rt::EtwWrite(handle, kDroppedPackets, nullptr, 4, items);
}

}  // namespace lwf
