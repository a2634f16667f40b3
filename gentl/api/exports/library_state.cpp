/*
 * Holds the two life-cycle flags and their mutexes; IsLibInitialized locks the non-recursive
 * library mutex itself, so a thread that already holds it must read LibInitializedFlag instead.
 */
#include "gentl/api/exports/library_state.h"

namespace GenTL {
namespace {

std::mutex gLibraryMutex;
std::mutex gSystemMutex;
bool gLibInitialized = false;  // guarded by gLibraryMutex
bool gSystemOpen = false;      // guarded by gSystemMutex

}  // namespace

bool IsLibInitialized() {
    std::lock_guard<std::mutex> g(gLibraryMutex);
    return gLibInitialized;
}

std::mutex& LibraryMutex() { return gLibraryMutex; }
std::mutex& SystemMutex() { return gSystemMutex; }
bool& LibInitializedFlag() { return gLibInitialized; }
bool& SystemOpenFlag() { return gSystemOpen; }

}  // namespace GenTL
