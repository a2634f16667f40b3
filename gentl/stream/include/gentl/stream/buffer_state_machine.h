#pragma once
// GenTL::BufferStateMachine: every buffer announced on one data stream, and the four
// containers that carry the GenTL buffer life cycle:
//
//   announced list  every buffer the stream knows, in announce order (index = GenTL
//                   buffer index)
//   input queue     buffers waiting to be filled, oldest first
//   fill list       buffers an engine is filling now
//   output queue    filled buffers waiting to be delivered, oldest first
//
// Each buffer's state (GenTL::BufferState) says where it is:
//
//   new (5) --announce--> Announced 0 --QueueBufferToInput, flush 2/3--> Queued 1
//   Queued 1 --TakeInputBufferForFill, PopInputToFill, ReplaceSpareBuffer--> Fill 4
//   Fill 4 --QueueBufferToOutput, flush 1002--> Output 2;   Queued 1 --flush 0--> Output 2
//   Output 2 --WaitOnNewBuffer--> User 3;  Output 2 --flush 1001, recycle--> Queued 1
//   User 3, Fill 4 --QueueBufferToInput--> Queued 1;  2, 3, 4 --flush 2--> Queued 1
//   Output 2 --flush 1--> Announced 0;  1..4 --flush 4--> 0;  Fill 4 --flush 1003--> 0
//   Announced 0 (or Discarded 5, a buffer in no container) --RevokeBuffer--> removed
//
// Discarding puts a buffer back into the announced set, as GenTL 1.5 has it: the
// consumer queues it again (the usual restart after a flush) or revokes it.
//
// Three kinds of callers: the data stream on behalf of the consumer (announce, queue,
// revoke, flush, counts), the receive engines (the engine side below), and the
// new-buffer event, whose waits end in WaitOnNewBuffer.
//
// Containers hold GenTL buffer handles; handles from a caller are validated first.
//
// Threads: every operation may run on any thread at the same time; the machine starts
//          no thread. Waits: WaitOnNewBuffer on the output condition (one waiter woken
//          per appended buffer and per kill), WaitForInputBuffer on the input
//          condition (one per appended buffer); waiters re-check their condition.
// Lock order: input -> fill -> output -> announced -> one buffer's infoLock (two in
//          CopyBufferContents: destination, then source). The registry lock is never
//          held with another. Each buffer's state is atomic, so the flush bodies and
//          MoveToOutput test it holding only a container lock.
// Failures: "GenTL::BufferStateMachine::<Operation>():<line>: <text>" stored for the
//          calling thread, unless the operation says otherwise; a refused operation
//          changes nothing. Running out of memory stores -1021; nothing throws.
// Ownership: the machine owns the GenTL::Buffer objects and their handles from
//          announce to revoke, and the memory it allocated; never the consumer's
//          memory. Revoking them is the consumer's business; what a stream still
//          holds when it goes (a consumer that lost its camera and closed the device
//          without the revokes) ReleaseAnnouncedBuffers frees, which the stream's
//          destructor calls. The destructor itself frees nothing of the buffers.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "gentl/api/gentl.h"
#include "gentl/stream/announced_list.h"
#include "platform/shared_memory.h"

namespace GenTL {

class Buffer;

// Buffer handling modes, held by the data stream.
enum BufferHandlingMode : uint64_t {
    kOldestFirst = 0,
    kOldestFirstOverwrite = 1,
    kNewestOnly = 2,
};

// The header area the TCP stream keeps in front of each buffer's data pointer.
inline constexpr uint64_t kTcpHeaderAreaBytes = 60;

class BufferStateMachine {
public:
    // headerAreaBytes: bytes in front of each buffer's data pointer that belong to the
    // stored size but not to the image (kTcpHeaderAreaBytes on the TCP stream, else 0).
    explicit BufferStateMachine(uint64_t headerAreaBytes = 0);
    virtual ~BufferStateMachine();
    BufferStateMachine(const BufferStateMachine&) = delete;
    BufferStateMachine& operator=(const BufferStateMachine&) = delete;

    // ---- Announcement and revocation ----
    // Announces the consumer's memory. -1015 null memory, -1006 null phBuffer, -1009
    // size 0, -1004 memory already announced (until revoked).
    GC_ERROR AnnounceBuffer(void* pBuffer, uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    // Announces iSize bytes of zero-filled memory the machine allocates (size 0 too).
    GC_ERROR AllocAndAnnounceBuffer(uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer);
    // Only buffers in Announced (or Discarded, in no container): -1022 otherwise
    // (logged with the state); with grabbing, also -1022 for a buffer an engine took
    // to fill and has not handed on (Buffer::engineHolds), whatever its state.
    // Writes the consumer's memory (null for memory the machine allocated and frees)
    // and private pointer where the out pointers are non-null. Both go by the start
    // of the memory (Buffer::allocation), wherever a stream moved the data pointer
    // over a header area; the data pointer itself is never moved, so a refused
    // revoke leaves the buffer exactly as the engine and the consumer see it.
    GC_ERROR RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate, bool grabbing = false);
    // The end of the stream: every buffer still announced leaves every container
    // and goes with its handle and the memory the machine allocated for it (the
    // consumer's memory stays the consumer's). No engine may use the machine any
    // more; the waits on new buffers have ended. Returns how many went.
    size_t ReleaseAnnouncedBuffers();
    BUFFER_HANDLE GetAnnouncedBuffer(uint32_t iIndex);  // null when iIndex >= count
    uint64_t GetAnnouncedCount();
    uint64_t GetAnnouncedBufferSize();  // size of the first announced buffer, or 0
    void RenumberAnnouncedBuffers();    // writes each buffer's announced index
    GC_ERROR RegisterUserBuffer(void* pointer);
    GC_ERROR UnregisterUserBuffer(void* pointer);

    // ---- Consumer side ----
    // Announced, User or Fill -> Queued (a Fill buffer leaves the fill list); -1013
    // for any other state. The engines' give-back: the engine no longer holds it.
    virtual GC_ERROR QueueBufferToInput(BUFFER_HANDLE hBuffer);
    // The consumer's queue: as QueueBufferToInput, but with fillIsEngines (a grabbing
    // stream whose engine keeps writing the buffers it holds) a Fill buffer is
    // refused with -1022.
    GC_ERROR QueueConsumerBuffer(BUFFER_HANDLE hBuffer, bool fillIsEngines);
    // The oldest output buffer, now User, in *phBuffer (null on failure). -1011 when
    // the time runs out (0 checks once), -1012 for a pending kill (even with buffers
    // waiting), -1009 for a timeout at or above 2^63 other than GENTL_INFINITE.
    GC_ERROR WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout);
    // Sets the kill flag under the output lock and wakes one waiter; a kill nobody
    // waits for stays pending for the next wait. The wait it ends stores reason as
    // its error text ("WaitOnNewBuffer interrupted by kill." when empty).
    void KillWaitOnNewBuffer(const std::string& reason = {});
    // Drops a pending kill (when the new-buffer event that could take it is gone).
    void ClearPendingKill();
    // The flush operations 0..4 and 1001..1003; any other value does nothing, 0.
    // While grabbing, those that would take a buffer from the engine (2, 4, 1002,
    // 1003) refuse with -1022.
    GC_ERROR FlushQueue(int32_t iOperation, uint64_t iHandlingMode, bool grabbing);
    virtual uint64_t GetInputQueueCount();
    uint64_t GetOutputQueueCount();
    uint64_t GetQueuedCount();  // input queue plus fill list

    // ---- Engine side ----
    // The input head, prepared for filling and on the fill list (*pUsedSpare false);
    // with an empty input queue the spare, prepared but not on the fill list
    // (*pUsedSpare true), or null without a spare (*pUsedSpare unchanged).
    BUFFER_HANDLE TakeInputBufferForFill(BUFFER_HANDLE hSpare, bool* pUsedSpare);
    // The input head prepared for filling and on the fill list, or null; no wait.
    BUFFER_HANDLE PopInputToFill();
    // Waits up to 50 ms (one deadline) for the input queue to become non-empty.
    void WaitForInputBuffer();
    // After a block completed into hCurrent: hCurrent unless the spare was used; then
    // the input head with the spare's content copied in (*pUsedSpare false), or, with
    // nothing queued, the spare again and *pLostFrames + 1.
    BUFFER_HANDLE ReplaceSpareBuffer(BUFFER_HANDLE hSpare, BUFFER_HANDLE hCurrent, bool* pUsedSpare,
                                     uint64_t* pLostFrames);
    // Fill -> Output (-1013 for any other state).
    GC_ERROR QueueBufferToOutput(BUFFER_HANDLE hBuffer);
    // Fill -> Output at the output tail; a buffer no longer in Fill is left alone.
    void MoveToOutput(BUFFER_HANDLE hBuffer);
    // Mode 1 only: with input queue and fill list empty, the oldest output buffer goes
    // back to the input tail. 0.
    GC_ERROR RecycleOldestOutputBuffer(uint64_t iHandlingMode);
    // Prepares the buffer for input and appends it to the input tail.
    void PushInput(BUFFER_HANDLE hBuffer, bool inputLockHeld);
    void SetBufferUserState(BUFFER_HANDLE hBuffer);

    // The four field resets (the caller holds the buffer's infoLock, except on a
    // buffer nobody else can reach).
    static void ResetBufferInfo(Buffer& buffer);
    static void PrepareBufferForInput(Buffer& buffer);
    static void PrepareBufferForFill(Buffer& buffer);

    uint64_t HeaderAreaBytes() const { return m_headerAreaBytes; }
    // The zeroed memory of a buffer the machine allocates (null when there is none)
    // and its release; any thread.
    virtual uint8_t* AllocateBufferMemory(uint64_t size);
    virtual void FreeBufferMemory(void* memory);

private:
    GC_ERROR QueueInput(BUFFER_HANDLE hBuffer, bool fillAllowed, bool byEngine);
    // Appends to the input tail and signals; the input lock is held.
    void AppendInputLocked(BUFFER_HANDLE hBuffer);
    // Appends to the output tail as Output and signals; the output lock is held.
    void AppendOutputLocked(BUFFER_HANDLE hBuffer);
    void CopyBufferContents(Buffer& destination, Buffer& source);
    GC_ERROR AnnounceNew(void* memory, uint64_t iSize, void* pPrivate, bool consumerMemory, BUFFER_HANDLE* phBuffer,
                         const char* operation);

    const uint64_t m_headerAreaBytes;

    // Consumer memory announced and not yet revoked; refuses announcing it twice.
    std::mutex m_registryLock;
    std::unordered_set<void*> m_userBufferRegistry;

    std::mutex m_announcedLock;
    AnnouncedList m_announced;  // guarded by m_announcedLock

    std::mutex m_inputLock;
    std::deque<BUFFER_HANDLE> m_input;  // guarded by m_inputLock
    std::condition_variable m_inputCondition;

    std::mutex m_outputLock;
    std::deque<BUFFER_HANDLE> m_output;  // guarded by m_outputLock
    std::condition_variable m_outputCondition;

    std::mutex m_fillLock;
    std::deque<BUFFER_HANDLE> m_fill;  // guarded by m_fillLock

    bool m_kill = false;       // guarded by m_outputLock
    std::string m_killReason;  // guarded by m_outputLock
};

// The machines of the engine families; each adds nothing but its type.
class BufferStateMachineGev : public BufferStateMachine {
public:
    using BufferStateMachine::BufferStateMachine;
    ~BufferStateMachineGev() override;
};
// The driver-assisted streams' machine: the memory it allocates is shared memory
// (platform/shared_memory.h), so the driver writes those buffers in place.
class BufferStateMachineGevLwf : public BufferStateMachine {
public:
    using BufferStateMachine::BufferStateMachine;
    ~BufferStateMachineGevLwf() override;

protected:
    uint8_t* AllocateBufferMemory(uint64_t size) override;
    void FreeBufferMemory(void* memory) override;

private:
    std::mutex m_regionsLock;
    // The regions of the buffers allocated and not yet revoked, by their start.
    std::map<void*, std::shared_ptr<tavric::platform::SharedMemory>> m_regions;  // guarded by m_regionsLock
};
class BufferStateMachineGevEvsLwf : public BufferStateMachine {
public:
    using BufferStateMachine::BufferStateMachine;
    ~BufferStateMachineGevEvsLwf() override;
};
class BufferStateMachineGevRdma : public BufferStateMachine {
public:
    using BufferStateMachine::BufferStateMachine;
    ~BufferStateMachineGevRdma() override;
};

}  // namespace GenTL
