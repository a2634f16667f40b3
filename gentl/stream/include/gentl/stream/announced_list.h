#pragma once
// GenTL::AnnouncedList: the buffers a stream knows, in announce order, found by their
// handle in constant time: each buffer keeps its own place in the list
// (Buffer::announcedSlot), so no lookup table is kept beside it. A removed buffer
// leaves a gap that the next positional read closes, or the removal itself once gaps
// outnumber the buffers; so announcing and revoking a pool of any size costs a
// constant per buffer, in any order.
//
// Threads: none of its own; the owner's lock guards every call (and every read or
// write of the buffers' places).
// Failures: Add throws std::bad_alloc and then holds what it held before.

#include <cstddef>
#include <vector>

#include "gentl/api/gentl.h"
#include "gentl/modules/buffer.h"

namespace GenTL {

class AnnouncedList {
public:
    // `buffer` is the module behind `handle`.
    void Add(BUFFER_HANDLE handle, Buffer& buffer);
    bool Contains(BUFFER_HANDLE handle, const Buffer& buffer) const {
        return buffer.announcedSlot < m_order.size() && m_order[buffer.announcedSlot].handle == handle;
    }
    // False when the handle is not in the list.
    bool Remove(BUFFER_HANDLE handle, Buffer& buffer);

    size_t Size() const { return m_order.size() - m_gaps; }
    bool Empty() const { return Size() == 0; }
    // The buffer at announce position `index` among those left, or null past the end.
    BUFFER_HANDLE At(size_t index);

    // Calls f(handle) for every buffer, in announce order.
    template <class F>
    void ForEach(F&& f) const {
        for (const Entry& e : m_order)
            if (e.handle) f(e.handle);
    }

private:
    struct Entry {
        BUFFER_HANDLE handle;  // null where a buffer was removed
        Buffer* buffer;
    };
    void Compact();

    std::vector<Entry> m_order;
    size_t m_gaps = 0;
};

}  // namespace GenTL
