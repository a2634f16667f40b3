#pragma once
// The process-wide state the exported functions test: the library-initialised flag
// (GCInitLib to GCCloseLib), the calls inside the library, and the system-open flag
// (TLOpen to TLClose) with the open system's handle, the first two guarded by the
// library mutex, the last two by the system mutex. When both are held, the library
// mutex is taken first.
//
// Calls inside: every exported function but GCInitLib, GCCloseLib and GCGetLastError
// enters (EnterCall) before it touches a module and leaves when it returns. Once
// GCCloseLib has begun (BeginLibraryClose), no call enters any more (they answer
// -1002) but those of the closing thread itself, and the close waits, bounded, until
// the calls already inside have left before it frees the modules.

#include <chrono>
#include <mutex>

namespace GenTL {

// The library-initialised flag, read under the library mutex (true while closing).
bool IsLibInitialized();

std::mutex& LibraryMutex();
std::mutex& SystemMutex();
bool& LibInitializedFlag();  // only with LibraryMutex() held
bool& SystemOpenFlag();      // only with SystemMutex() held
void*& OpenSystemHandle();   // the open system's handle (null: none); only with SystemMutex() held

// False when the library is not initialised, or closing on another thread.
bool EnterCall();
void LeaveCall();
// What EnterCall answers, without counting the call.
bool CanEnterCall();
// For GCCloseLib: false when the library is not initialised or another thread closes
// it; otherwise nothing more enters, and it returns once the calls inside have left
// or `bound` has passed.
bool BeginLibraryClose(std::chrono::milliseconds bound);
// Clears the initialised flag and ends the close (the library mutex held by the caller).
void EndLibraryCloseLocked();

// Held by TLClose, IFClose, DevClose and DSClose from their handle check to their
// return (recursive: closing a system closes its interfaces and devices, a device its
// streams). Closes therefore run one at a time: of two threads closing one module, or
// a module and its parent, the second finds the handle gone (-1006) instead of a
// module freed under it.
std::recursive_mutex& ModuleCloseMutex();

// How long GCCloseLib waits for the calls inside.
inline constexpr std::chrono::milliseconds kCloseWaitForCalls{5000};

}  // namespace GenTL
