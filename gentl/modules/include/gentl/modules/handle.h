#pragma once
// GenTL handles: every handle the producer gives a consumer (TL, IF, DEV, DS,
// BUFFER, EVENT, PORT) is the address of a GenTLHandle record naming the module
// object it stands for.
//
// The producer keeps the set of live records, and a handle is looked up in that set
// before the pointer is touched, so a stale, freed or foreign pointer is refused
// without reading the memory it points to. Every record, the system's included,
// is made by CreateHandle and freed by DeleteHandle.
//
// Ownership: a record does not own its module; the closing functions delete the
// module themselves. A module that goes (closed directly, or with its device,
// interface or system) leaves every record that names it without a module: such a
// handle is no longer live, and every function refuses it as it refuses a freed one. Threads: any thread; the live set has its own lock, released
// before an error is recorded. A handle must not be freed while another thread
// still uses it.

#include <cstdint>

#include "gentl/api/gentl.h"

namespace GenTL {

class IBaseModule;
class Buffer;

inline constexpr uint64_t kGenTLHandleTag = 0x544156524943;  // "TAVRIC"

struct GenTLHandle {
    uint64_t tag = kGenTLHandleTag;  // 0 once freed, or once its module went
    IBaseModule* module = nullptr;
    // The other live records of the same module, while it lives (handle.cpp).
    GenTLHandle* previousOfModule = nullptr;
    GenTLHandle* nextOfModule = nullptr;
    bool ofLiveModule = false;
};

// Makes a live record for module and writes its address to *phHandle; 0.
// -1009 "phHandle==nullptr" (recorded under "GenTL::CreateHandle") for a null out
// pointer, -1021 when no record can be allocated.
GC_ERROR CreateHandle(GenTLHandle** phHandle, IBaseModule* module);

// 0 for a live record. Otherwise -1006 stored bare, replacing the thread's error:
// "failed to cast handle to a GenTLHandle*" for null, "received a non-GenTL handle"
// for anything that is not a live record.
GC_ERROR ValidateHandle(const void* hHandle);

// The buffer module behind a live handle; null when validation fails (its error is
// then stored) or when the module is not a buffer.
Buffer* HandleToBuffer(const void* hHandle);

// Frees a live record (its tag cleared); the module is not touched. Its memory is
// kept for the next 4096 frees, so a stale handle is not soon a new one. A null handle:
// chained -1006 "failed to cast hHandle to a GenTLHandle*; hHandle was not freed"
// under "GenTL::DeleteHandle"; anything that is not a live record: -1006 "received a
// non-GenTLHandle*; hHandle was not freed" stored bare, nothing freed.
GC_ERROR DeleteHandle(void* hHandle);

// Claims a live handle for its close, so that of several threads closing one module
// only one closes it: 0 for the claimer; -1006 stored bare ("the handle is being
// closed") for a handle already claimed, and as ValidateHandle for anything that is
// not a live record. The claimer shuts the module's calls (below) and returns once
// the calls inside it have left. The claim ends with DeleteHandle, or
// ReleaseHandleClaim (which opens the module's calls again).
GC_ERROR ClaimHandleForClose(const void* hHandle);
void ReleaseHandleClaim(const void* hHandle);

// ---- Calls inside a module ----
// Every call of the C interface on a module handle counts as inside the module the
// handle names, and inside each module enclosing it (SetEnclosingModule), from its
// handle check until it returns; a close waits for those calls and refuses new ones,
// as GCCloseLib does for the whole library (gentl/api/call_gate.h). The counts are
// kept under the live set's lock, so a handle that passes the check names a module
// that stays until the call leaves.

// 0 and the call counts as inside the module, written to *inside (null on failure);
// -1006 stored bare as ValidateHandle for anything that is not a live record, and
// "the module is being closed" once a close of the module, or of one enclosing it,
// has begun.
GC_ERROR EnterModuleCall(const void* hHandle, IBaseModule** inside);
// The call that entered module leaves (the module is still there: its close waits).
void LeaveModuleCall(IBaseModule* module);
// Whether new calls into the module are refused: a close of it, or of a module
// enclosing it, has begun (a long wait inside it then ends early).
bool ModuleCallsRefused(IBaseModule* module);
// Lets calls into a module again whose handle's close left it in place (a data stream).
void ReopenModuleCalls(IBaseModule* module);
// Refuses new calls into the module and waits until those inside have left (a buffer
// before its revoke deletes it, any module before it is deleted). Never on a thread
// that is inside a call on the module itself.
void RetireModule(IBaseModule* module);
// A call inside module counts as inside enclosing too: enclosing's close deletes it.
void SetEnclosingModule(IBaseModule* module, IBaseModule* enclosing);
// The same for the module a handle names; nothing when it is not a live record.
void SetEnclosingModuleOf(const void* hHandle, IBaseModule* enclosing);

// Clears the tag of every record naming module (the module's destructor does it):
// those handles then fail ValidateHandle, so the module is never reached through
// them. DeleteHandle still frees such a record; the rest go back when the library
// is unloaded.
void OrphanHandlesOf(const IBaseModule* module);

// The module named by a handle that passed ValidateHandle.
inline IBaseModule* HandleModule(const void* hHandle) { return static_cast<const GenTLHandle*>(hHandle)->module; }

}  // namespace GenTL
