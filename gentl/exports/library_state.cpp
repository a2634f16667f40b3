#include "gentl/exports/library_state.h"

#include <condition_variable>
#include <cstdint>
#include <thread>

namespace GenTL {
namespace {

std::mutex gLibraryMutex;
std::mutex gSystemMutex;
std::recursive_mutex gModuleCloseMutex;
std::condition_variable gCallsLeft;  // with gLibraryMutex
bool gLibInitialized = false;        // guarded by gLibraryMutex
bool gClosing = false;               // guarded by gLibraryMutex
std::thread::id gClosingThread;      // guarded by gLibraryMutex
uint64_t gCallsInside = 0;           // guarded by gLibraryMutex
bool gSystemOpen = false;            // guarded by gSystemMutex
void* gSystemHandle = nullptr;       // guarded by gSystemMutex

}  // namespace

bool IsLibInitialized() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    return gLibInitialized;
}

std::mutex& LibraryMutex() { return gLibraryMutex; }
std::mutex& SystemMutex() { return gSystemMutex; }
std::recursive_mutex& ModuleCloseMutex() { return gModuleCloseMutex; }
bool& LibInitializedFlag() { return gLibInitialized; }
bool& SystemOpenFlag() { return gSystemOpen; }
void*& OpenSystemHandle() { return gSystemHandle; }

bool EnterCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    if (!gLibInitialized) return false;
    if (gClosing && gClosingThread != std::this_thread::get_id()) return false;
    ++gCallsInside;
    return true;
}

bool CanEnterCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    return gLibInitialized && (!gClosing || gClosingThread == std::this_thread::get_id());
}

void LeaveCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    if (gCallsInside > 0) --gCallsInside;
    if (gClosing && gCallsInside == 0) gCallsLeft.notify_all();
}

bool BeginLibraryClose(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(gLibraryMutex);
    if (!gLibInitialized || gClosing) return false;
    gClosing = true;
    gClosingThread = std::this_thread::get_id();
    gCallsLeft.wait_for(g, bound, [] { return gCallsInside == 0; });
    return true;
}

void EndLibraryCloseLocked() {
    gLibInitialized = false;
    gClosing = false;
    gClosingThread = std::thread::id();
}

}  // namespace GenTL
