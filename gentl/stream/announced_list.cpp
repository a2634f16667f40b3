#include "gentl/stream/announced_list.h"

namespace GenTL {

void AnnouncedList::Add(BUFFER_HANDLE handle, Buffer& buffer) {
    m_order.push_back(Entry{handle, &buffer});
    buffer.announcedSlot = m_order.size() - 1;
}

bool AnnouncedList::Remove(BUFFER_HANDLE handle, Buffer& buffer) {
    if (!Contains(handle, buffer)) return false;
    m_order[buffer.announcedSlot] = Entry{nullptr, nullptr};
    ++m_gaps;
    // Gaps at the tail go at once: nothing behind them moves up.
    while (!m_order.empty() && !m_order.back().handle) {
        m_order.pop_back();
        --m_gaps;
    }
    if (m_gaps > Size()) Compact();
    return true;
}

BUFFER_HANDLE AnnouncedList::At(size_t index) {
    if (index >= Size()) return nullptr;
    if (m_gaps) Compact();
    return m_order[index].handle;
}

// Moves every buffer up over the gaps before it; no allocation.
void AnnouncedList::Compact() {
    size_t next = 0;
    for (const Entry& e : m_order) {
        if (!e.handle) continue;
        e.buffer->announcedSlot = next;
        m_order[next++] = e;
    }
    m_order.resize(next);
    m_gaps = 0;
}

}  // namespace GenTL
