/*
 * Admits calls into the library and lets a close wait until they have left. EnterCall and
 * LeaveCall bracket a call; BeginLibraryClose shuts the gate, remembers the closing thread and
 * waits, and EndLibraryCloseLocked later clears the session. The bare references handed out here
 * lock nothing, so their users take the matching mutex first; GCInitLib and GCCloseLib take the
 * library mutex before the system one.
 */
#include "gentl/exports/library_state.h"

#include <condition_variable>
#include <cstdint>
#include <thread>

#include "gentl/api/call_gate.h"

namespace GenTL {
namespace {

std::mutex gLibraryMutex;
std::mutex gSystemMutex;
std::recursive_mutex gModuleCloseMutex;
std::condition_variable gCallsLeft;  // with gLibraryMutex
bool gLibInitialized = false;        // guarded by gLibraryMutex
CallGate gLibraryCalls;              // guarded by gLibraryMutex
std::thread::id gClosingThread;      // guarded by gLibraryMutex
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

namespace {

// The closing thread's own calls (the closes GCCloseLib makes) are not refused.
bool OfClosingThread() { return gLibraryCalls.IsShut() && gClosingThread == std::this_thread::get_id(); }

}  // namespace

bool EnterCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    if (!gLibInitialized) return false;
    // The closing thread passes without TryEnter, so LeaveCall must skip Leave for it to keep the
    // gate balanced.
    return OfClosingThread() || gLibraryCalls.TryEnter();
}

bool CanEnterCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    return gLibInitialized && (!gLibraryCalls.IsShut() || OfClosingThread());
}

void LeaveCall() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    if (OfClosingThread()) return;
    if (gLibraryCalls.Leave()) gCallsLeft.notify_all();
}

bool BeginLibraryClose(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(gLibraryMutex);
    if (!gLibInitialized || !gLibraryCalls.Shut()) return false;
    gClosingThread = std::this_thread::get_id();
    // The wait releases the mutex, which LeaveCall needs. When the bound runs out the close still
    // goes ahead.
    gCallsLeft.wait_for(g, bound, [] { return gLibraryCalls.Empty(); });
    return true;
}

// The caller must already hold LibraryMutex, which is not recursive.
void EndLibraryCloseLocked() {
    gLibInitialized = false;
    gLibraryCalls = CallGate();
    gClosingThread = std::thread::id();
}

}  // namespace GenTL
