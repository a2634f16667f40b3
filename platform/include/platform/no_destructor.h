#pragma once
// A process-wide object built in place on first use and never destroyed, held in the
// storage of the library that defines it rather than on the heap:
//   std::mutex& TheLock() { static NoDestructor<std::mutex> m; return *m; }
//
// Never destroyed: at process exit a library's statics are destroyed before those of
// a consumer that loaded it later, and that consumer may still call in from its own
// destructors (closing the producer, say). Not on the heap: when the library is
// unloaded its storage goes with it, so an object that by then holds no memory of its
// own (a mutex, an empty map, a null pointer) leaves nothing behind. What such an
// object may still hold at that point its file gives back from a finaliser
// ([[gnu::destructor]]), which runs when the library is unloaded and, at process exit,
// after every static destructor and exit handler; the object stays usable after it.

#include <new>
#include <utility>

namespace tavric::platform {

template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tavric::platform
