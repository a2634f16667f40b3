#include "gentl/stream/announced_list.h"

namespace GenTL {

void AnnouncedList::Add(BUFFER_HANDLE handle) {
    m_order.push_back(handle);
    try {
        m_position.emplace(handle, m_order.size() - 1);
    } catch (...) {
        m_order.pop_back();
        throw;
    }
}

bool AnnouncedList::Remove(BUFFER_HANDLE handle) {
    auto it = m_position.find(handle);
    if (it == m_position.end()) return false;
    m_order[it->second] = nullptr;
    m_position.erase(it);
    ++m_gaps;
    // Gaps at the tail go at once: nothing behind them moves up.
    while (!m_order.empty() && !m_order.back()) {
        m_order.pop_back();
        --m_gaps;
    }
    if (m_gaps > m_position.size()) Compact();
    return true;
}

BUFFER_HANDLE AnnouncedList::At(size_t index) {
    if (index >= m_position.size()) return nullptr;
    if (m_gaps) Compact();
    return m_order[index];
}

// Moves every buffer up over the gaps before it; no allocation.
void AnnouncedList::Compact() {
    size_t next = 0;
    for (BUFFER_HANDLE h : m_order) {
        if (!h) continue;
        m_position.find(h)->second = next;
        m_order[next++] = h;
    }
    m_order.resize(next);
    m_gaps = 0;
}

}  // namespace GenTL
