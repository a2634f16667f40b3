#pragma once
// The process-wide state the exported functions test: the library-initialised flag
// (GCInitLib to GCCloseLib) and the system-open flag (TLOpen to TLClose), each
// guarded by its own mutex. When both are held, the library mutex is taken first.

#include <mutex>

namespace GenTL {

// The library-initialised flag, read under the library mutex.
bool IsLibInitialized();

std::mutex& LibraryMutex();
std::mutex& SystemMutex();
bool& LibInitializedFlag();  // only with LibraryMutex() held
bool& SystemOpenFlag();      // only with SystemMutex() held

}  // namespace GenTL
