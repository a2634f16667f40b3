#pragma once
// GenTL::AnnouncedList: the buffers a stream knows, in announce order, found by their
// handle in constant time. A removed buffer leaves a gap that the next positional read
// closes, or the removal itself once gaps outnumber the buffers; so announcing and
// revoking a pool of any size costs a constant per buffer, in any order.
//
// Threads: none of its own; the owner's lock guards every call.
// Failures: Add throws std::bad_alloc and then holds what it held before.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "gentl/api/gentl.h"

namespace GenTL {

class AnnouncedList {
public:
    void Add(BUFFER_HANDLE handle);
    bool Contains(BUFFER_HANDLE handle) const { return m_position.count(handle) != 0; }
    // False when the handle is not in the list.
    bool Remove(BUFFER_HANDLE handle);

    size_t Size() const { return m_position.size(); }
    bool Empty() const { return m_position.empty(); }
    // The buffer at announce position `index` among those left, or null past the end.
    BUFFER_HANDLE At(size_t index);

    // Calls f(handle) for every buffer, in announce order.
    template <class F>
    void ForEach(F&& f) const {
        for (BUFFER_HANDLE h : m_order)
            if (h) f(h);
    }

private:
    void Compact();

    std::vector<BUFFER_HANDLE> m_order;                  // null where a buffer was removed
    std::unordered_map<BUFFER_HANDLE, size_t> m_position;  // index into m_order
    size_t m_gaps = 0;
};

}  // namespace GenTL
