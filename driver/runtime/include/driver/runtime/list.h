#pragma once
// Doubly linked lists threaded through the records they hold, as the driver keeps
// its instances, streams and channels: no allocation to link or unlink, so lists
// change at dispatch level under a spin lock.
//
// Threads: none of its own; the list's owner says which lock guards it.

#include <cstddef>

namespace lwf::rt {

// A link knows the record it belongs to (set when the record is made), so finding
// the record from its link needs no pointer arithmetic.
struct ListEntry {
    ListEntry() = default;
    explicit ListEntry(void* record) : owner(record) {}
    ListEntry(const ListEntry&) = delete;
    ListEntry& operator=(const ListEntry&) = delete;

    ListEntry* next = this;
    ListEntry* prev = this;
    void* owner = nullptr;
};

inline void InitializeListHead(ListEntry* head) { head->next = head->prev = head; }
inline bool IsListEmpty(const ListEntry* head) { return head->next == head; }

inline void InsertHeadList(ListEntry* head, ListEntry* entry) {
    entry->next = head->next;
    entry->prev = head;
    head->next->prev = entry;
    head->next = entry;
}

inline void InsertTailList(ListEntry* head, ListEntry* entry) {
    entry->prev = head->prev;
    entry->next = head;
    head->prev->next = entry;
    head->prev = entry;
}

// Unlinks entry and leaves it pointing at itself, so a second removal is harmless.
inline void RemoveEntryList(ListEntry* entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry->prev = entry;
}

// The record a link belongs to.
template <typename T>
T* ContainingRecord(ListEntry* entry) {
    return static_cast<T*>(entry->owner);
}

}  // namespace lwf::rt
