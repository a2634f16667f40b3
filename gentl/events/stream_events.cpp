// The factory of gentl/modules/stream_event_source.h: the events a data stream makes
// and retires.

#include <new>

#include "gentl/events/new_buffer_event.h"
#include "gentl/events/new_evs_trigger_event.h"
#include "gentl/modules/stream_event_source.h"

namespace GenTL {

// Running out of memory gives a null result instead of an exception, which could not leave a
// noexcept function.
IEvent* CreateNewBufferEvent(INewBufferSource* stream) noexcept { return new (std::nothrow) NewBufferEvent(stream); }

IEvent* CreateNewEvsTriggerEvent(IBaseModule* stream) noexcept { return new (std::nothrow) NewEvsTriggerEvent(stream); }

void DestroyStreamEvent(IEvent* event) noexcept {
    if (!event) return;
    // Retire comes before delete, while the object is still whole: virtual calls made from a base
    // destructor no longer reach the derived overrides.
    if (auto* own = dynamic_cast<Event*>(event)) own->Retire();
    delete event;
}

int ThreadsInsideStreamEvent(IEvent* event) noexcept {
    auto* own = dynamic_cast<Event*>(event);
    return own ? own->ThreadsInside() : 0;
}

}  // namespace GenTL
