// The buffer state machine's announcement, revocation and consumer side.

#include "gentl/stream/buffer_state_machine.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <vector>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_access.h"
#include "gentl/stream/stream_log.h"
#include "platform/large_memory.h"

namespace GenTL {
namespace {

// These names go into the error records as the operation that failed. AnnounceNew takes one as a
// parameter because it works for two public calls and should report the one the consumer made.
constexpr const char* kAnnounce = "GenTL::BufferStateMachine::AnnounceBuffer";
constexpr const char* kAllocAnnounce = "GenTL::BufferStateMachine::AllocAndAnnounceBuffer";
constexpr const char* kRevoke = "GenTL::BufferStateMachine::RevokeBuffer";
constexpr const char* kQueueInput = "GenTL::BufferStateMachine::QueueBufferToInput";
constexpr const char* kWait = "GenTL::BufferStateMachine::WaitOnNewBuffer";

}  // namespace

BufferStateMachine::BufferStateMachine(uint64_t headerAreaBytes) : m_headerAreaBytes(headerAreaBytes) {}

// Destruction has no code of its own for buffers that are still announced. The stream's destructor
// calls ReleaseAnnouncedBuffers first and only then drops the state machine.
BufferStateMachine::~BufferStateMachine() = default;
BufferStateMachineGev::~BufferStateMachineGev() = default;
BufferStateMachineGevEvsLwf::~BufferStateMachineGevEvsLwf() = default;
BufferStateMachineGevRdma::~BufferStateMachineGevRdma() = default;

// ---- Announcement and revocation ----

// Zeroed and touched, in large pages where the kernel has them (a frame is written
// packet by packet all over its memory).
uint8_t* BufferStateMachine::AllocateBufferMemory(uint64_t size) {
    // Matters where size_t is narrower than 64 bits: on a 32-bit build a request of 4294967297
    // bytes would be cut to 1 by the cast below. A refused size looks like a failed allocation to
    // the caller.
    if (size > SIZE_MAX) return nullptr;
    return static_cast<uint8_t*>(tavric::platform::AllocateLargeMemory(size_t(size)));
}

// Counterpart of AllocateBufferMemory. The two must stay a pair: BufferStateMachineGevLwf has its
// own versions, where the pointer is the key of a shared region rather than a large-page block.
void BufferStateMachine::FreeBufferMemory(void* memory) { tavric::platform::FreeLargeMemory(memory); }

// Announces memory the consumer owns. The pointer is registered before the module is built, so a
// second announcement of the same address fails before anything is allocated for it. The memory
// itself is neither copied nor freed here.
GC_ERROR BufferStateMachine::AnnounceBuffer(void* pBuffer, uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!pBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_ADDRESS, "User buffer cannot be null");
    if (!phBuffer) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_HANDLE, "Buffer handle cannot be null");
    if (iSize == 0) return GENTL_RAISE(kAnnounce, GC_ERR_INVALID_PARAMETER, "Buffer size cannot be zero");
    GC_ERROR rc = RegisterUserBuffer(pBuffer);
    if (rc != GC_ERR_SUCCESS) return rc;
    rc = AnnounceNew(pBuffer, iSize, pPrivate, true, phBuffer, kAnnounce);
    // Without this rollback the address would stay registered with no buffer behind it, and a
    // later attempt to announce it would be refused as in use.
    if (rc != GC_ERR_SUCCESS) {
        std::lock_guard<std::mutex> g(m_registryLock);  // the registry entry made above
        m_userBufferRegistry.erase(pBuffer);
    }
    return rc;
}

// Announces memory the state machine allocates itself. A size of zero is not refused here as it is
// in AnnounceBuffer, so the allocator decides. The memory never enters the user registry, which
// holds consumer pointers.
GC_ERROR BufferStateMachine::AllocAndAnnounceBuffer(uint64_t iSize, void* pPrivate, BUFFER_HANDLE* phBuffer) {
    if (!phBuffer) return GENTL_RAISE(kAllocAnnounce, GC_ERR_INVALID_HANDLE, "Buffer handle cannot be null");
    uint8_t* memory = AllocateBufferMemory(iSize);
    if (!memory)
        return GENTL_RAISE(kAllocAnnounce, GC_ERR_OUT_OF_MEMORY,
                           "cannot allocate " + std::to_string(iSize) + " bytes of buffer memory");
    GC_ERROR rc = AnnounceNew(memory, iSize, pPrivate, false, phBuffer, kAllocAnnounce);
    // AnnounceNew leaves the memory alone when it fails, so the one who allocated it frees it.
    if (rc != GC_ERR_SUCCESS) FreeBufferMemory(memory);
    return rc;
}

// Common part of both announcements: builds the module, gives it a handle, then adds it to the
// announced list. Each failure undoes the steps before it but leaves the memory to the caller, and
// phBuffer is written only after everything has succeeded.
GC_ERROR BufferStateMachine::AnnounceNew(void* memory, uint64_t iSize, void* pPrivate, bool consumerMemory,
                                         BUFFER_HANDLE* phBuffer, const char* operation) {
    Buffer* buffer = new (std::nothrow) Buffer;
    if (!buffer) return GENTL_RAISE(operation, GC_ERR_OUT_OF_MEMORY, "cannot allocate the buffer module");
    {
        std::lock_guard<std::mutex> g(buffer->infoLock);
        ResetBufferInfo(*buffer);
        buffer->base = memory;
        buffer->size = iSize;
        buffer->userPointer = pPrivate;
        buffer->consumerMemory = consumerMemory;
        // The address to release later. RevokeBuffer and ReleaseAnnouncedBuffers read this field
        // together with consumerMemory, not base.
        buffer->allocation = memory;
    }
    GenTLHandle* handle = nullptr;
    GC_ERROR rc = CreateHandle(&handle, static_cast<IBuffer*>(buffer));
    if (rc != GC_ERR_SUCCESS) {
        delete buffer;
        return ChainError(rc, operation, __LINE__, ErrorCodeToName(rc));
    }
    buffer->state.exchange(BufferState::Announced);
    // Growing the list may throw, and an exception must not leave through the C interface. The
    // handle goes before the module it refers to.
    try {
        std::lock_guard<std::mutex> g(m_announcedLock);
        m_announced.Add(handle, *buffer);
    } catch (const std::bad_alloc&) {
        DeleteHandle(handle);
        delete buffer;
        return GENTL_RAISE(operation, GC_ERR_OUT_OF_MEMORY, "cannot grow the announced list");
    }
    *phBuffer = handle;
    return GC_ERR_SUCCESS;
}

// Takes a buffer out of the announced list and ends its module and handle. The checks and the
// removal happen under the locks, the release of the memory after them. ppBuffer and ppPrivate may
// be null, and are written only once the buffer has been removed.
GC_ERROR BufferStateMachine::RevokeBuffer(BUFFER_HANDLE hBuffer, void** ppBuffer, void** ppPrivate, bool grabbing) {
    if (!hBuffer) return GENTL_RAISE(kRevoke, GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr");
    GC_ERROR rc = ValidateHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) {
        stream_log::Error("GenTL::DataStream::RevokeBuffer(): Buffer handle is not valid GenTL handle");
        return rc;
    }
    Buffer* buffer = BufferOf(hBuffer);
    void* memory = nullptr;
    void* privatePointer = nullptr;
    bool consumerMemory = false;
    {
        // Lock order: the announced lock comes before a buffer's infoLock, as in
        // GetAnnouncedBufferSize. Holding both from the state check to the removal keeps the state
        // from changing in between.
        std::lock_guard<std::mutex> announced(m_announcedLock);
        std::unique_lock<std::mutex> g;
        if (buffer) {
            g = std::unique_lock<std::mutex>(buffer->infoLock);
            const BufferState state = buffer->state.load();
            // The state alone does not tell whether an engine is done with the memory, so
            // engineHolds is asked as well. It counts only while the stream is grabbing;
            // afterwards a flag left set does not block the revocation.
            if (grabbing && buffer->engineHolds.load()) {
                g.unlock();
                stream_log::Error(
                    "GenTL::DataStream::RevokeBuffer(): the acquisition engine may still write the buffer");
                return GENTL_RAISE(kRevoke, GC_ERR_BUSY, "the buffer is being filled by the acquisition engine");
            }
            // A buffer that is queued, being filled or with the consumer is refused as busy. It
            // must first be brought to Announced or Discarded.
            if (state != BufferState::Announced && state != BufferState::Discarded) {
                g.unlock();
                stream_log::Error("GenTL::DataStream::RevokeBuffer(): Buffer not in announced state. Current state: " +
                                  std::to_string(static_cast<int32_t>(state)));
                return GENTL_RAISE(kRevoke, GC_ERR_BUSY, "Buffer not in announced state");
            }
        }
        // A valid handle may still belong to another stream or to a module that is not a buffer;
        // the list of this state machine decides.
        if (!buffer || !m_announced.Remove(hBuffer, *buffer)) {
            if (g.owns_lock()) g.unlock();
            stream_log::Error("GenTL::DataStream::RevokeBuffer Buffer was not announced");
            return GENTL_RAISE(kRevoke, GC_ERR_INVALID_HANDLE, "buffer was not found in announced buffers");
        }
        // Copied out while the locks are held, because the module is deleted before the function
        // ends.
        memory = buffer->allocation;
        privatePointer = buffer->userPointer;
        consumerMemory = buffer->consumerMemory;
    }
    // Consumer memory is only struck from the registry, so the same address can be announced
    // again, and is handed back through ppBuffer. Memory allocated here is freed, and ppBuffer
    // then receives null so that no dangling address gets out.
    if (consumerMemory) {
        UnregisterUserBuffer(memory);
    } else {
        FreeBufferMemory(memory);
        memory = nullptr;
    }
    if (ppBuffer) *ppBuffer = memory;
    if (ppPrivate) *ppPrivate = privatePointer;
    RetireModule(static_cast<IBuffer*>(buffer));  // a port call on the buffer's handle ends first
    delete buffer;
    // By now the buffer is gone and both outputs are set; an error here concerns the handle alone.
    rc = DeleteHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) return ChainError(rc, kRevoke, __LINE__, ErrorCodeToName(rc));
    return GC_ERR_SUCCESS;
}

// Ends whatever is still announced, without looking at buffer states or engineHolds. The engines
// must therefore have stopped before this is called. Returns how many handles were in the list.
size_t BufferStateMachine::ReleaseAnnouncedBuffers() {
    std::vector<BUFFER_HANDLE> handles;
    {
        // The queues are emptied first, so that none keeps a handle that is about to be deleted.
        // The order input, fill, output, announced agrees with QueueInput and GetQueuedCount,
        // which take input before fill.
        std::lock_guard<std::mutex> input(m_inputLock);
        std::lock_guard<std::mutex> fill(m_fillLock);
        std::lock_guard<std::mutex> output(m_outputLock);
        m_input.clear();
        m_fill.clear();
        m_output.clear();
        std::lock_guard<std::mutex> announced(m_announcedLock);
        handles.reserve(m_announced.Size());
        // Handles are collected into a separate vector so that the list can be emptied under its
        // lock and the modules ended after the lock is released.
        m_announced.ForEach([&](BUFFER_HANDLE h) { handles.push_back(h); });
        m_announced = AnnouncedList();
    }
    for (BUFFER_HANDLE h : handles) {
        Buffer* buffer = BufferOf(h);
        if (!buffer) continue;
        if (!buffer->consumerMemory) FreeBufferMemory(buffer->allocation);
        RetireModule(static_cast<IBuffer*>(buffer));
        delete buffer;
        (void)DeleteHandle(h);
    }
    std::lock_guard<std::mutex> g(m_registryLock);
    m_userBufferRegistry.clear();  // the consumer's memory, never freed here
    return handles.size();
}

BUFFER_HANDLE BufferStateMachine::GetAnnouncedBuffer(uint32_t iIndex) {
    std::lock_guard<std::mutex> g(m_announcedLock);
    return m_announced.At(iIndex);
}

uint64_t BufferStateMachine::GetAnnouncedCount() {
    std::lock_guard<std::mutex> g(m_announcedLock);
    return m_announced.Size();
}

// Answers with the size of the first announced buffer, or 0 if there is none; later buffers may
// have other sizes.
uint64_t BufferStateMachine::GetAnnouncedBufferSize() {
    std::lock_guard<std::mutex> announced(m_announcedLock);
    if (m_announced.Empty()) return 0;
    Buffer* first = BufferOf(m_announced.At(0));
    std::lock_guard<std::mutex> g(first->infoLock);
    return first->size;
}

// Numbers the buffers from 0 in list order, whatever they carried before: indices 0, 2 and 5
// become 0, 1 and 2.
void BufferStateMachine::RenumberAnnouncedBuffers() {
    std::lock_guard<std::mutex> g(m_announcedLock);
    uint64_t index = 0;
    m_announced.ForEach([&index](BUFFER_HANDLE h) { BufferOf(h)->announcedIndex = index++; });
}

GC_ERROR BufferStateMachine::RegisterUserBuffer(void* pointer) {
    {
        std::lock_guard<std::mutex> g(m_registryLock);
        try {
            // insert reports through its second member whether the pointer was new. A duplicate
            // falls out of the block and is reported after the registry lock is released.
            if (m_userBufferRegistry.insert(pointer).second) return GC_ERR_SUCCESS;
        } catch (const std::bad_alloc&) {
            return StoreBareError(GC_ERR_OUT_OF_MEMORY);
        }
    }
    return StoreBareError(GC_ERR_RESOURCE_IN_USE);
}

GC_ERROR BufferStateMachine::UnregisterUserBuffer(void* pointer) {
    {
        std::lock_guard<std::mutex> g(m_registryLock);
        if (m_userBufferRegistry.erase(pointer) != 0) return GC_ERR_SUCCESS;
    }
    return StoreBareError(GC_ERR_RESOURCE_IN_USE);
}

// ---- Consumer side ----

GC_ERROR BufferStateMachine::QueueBufferToInput(BUFFER_HANDLE hBuffer) { return QueueInput(hBuffer, true, true); }

// The consumer's way into the input queue. With fillIsEngines true, a buffer in Fill is refused as
// busy; with false it may be taken back. QueueBufferToInput, the engine's way, allows Fill and
// also clears engineHolds.
GC_ERROR BufferStateMachine::QueueConsumerBuffer(BUFFER_HANDLE hBuffer, bool fillIsEngines) {
    return QueueInput(hBuffer, !fillIsEngines, false);
}

// Accepts a buffer in Announced, User or Fill and moves it to Queued. Locks are taken in the order
// input, fill, infoLock. A buffer that is already Queued is refused, which keeps a handle from
// standing in the input queue twice.
GC_ERROR BufferStateMachine::QueueInput(BUFFER_HANDLE hBuffer, bool fillAllowed, bool byEngine) {
    if (!hBuffer) return StoreError(GC_ERR_INVALID_HANDLE, "Buffer handle is null");
    GC_ERROR rc = ValidateHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) return rc;
    Buffer* buffer = BufferOf(hBuffer);
    if (!buffer) return StoreError(GC_ERR_INVALID_HANDLE, "pBuffer==nullptr");
    // The input lock is held from the state check to the append, so no engine or
    // flush can move the buffer between them (a Fill buffer the engine completes
    // meanwhile is no longer Fill and stays out of the output queue).
    std::lock_guard<std::mutex> input(m_inputLock);
    {
        std::lock_guard<std::mutex> fill(m_fillLock);
        std::lock_guard<std::mutex> g(buffer->infoLock);
        const BufferState state = buffer->state.load();
        if (state == BufferState::Fill && !fillAllowed)
            return GENTL_RAISE(kQueueInput, GC_ERR_BUSY, "the buffer is being filled by the acquisition engine");
        if (state != BufferState::Announced && state != BufferState::User && state != BufferState::Fill)
            return GENTL_RAISE(kQueueInput, GC_ERR_INVALID_BUFFER,
                               "buffer is not in the announced, fill or user state");
        // The handle moves from one queue to the other under both locks, so GetQueuedCount never
        // counts it twice.
        if (state == BufferState::Fill) m_fill.erase(std::remove(m_fill.begin(), m_fill.end(), hBuffer), m_fill.end());
        // The append comes before the reset because it is the step that can throw: state and
        // delivery fields change only once the handle is in the queue.
        try {
            m_input.push_back(hBuffer);
        } catch (const std::bad_alloc&) {
            return GENTL_RAISE(kQueueInput, GC_ERR_OUT_OF_MEMORY, "cannot grow the input queue");
        }
        PrepareBufferForInput(*buffer);
        if (byEngine) buffer->engineHolds = false;  // given back: the engine writes it no more
    }
    m_inputCondition.notify_one();
    return GC_ERR_SUCCESS;
}

// Hands the oldest completed buffer to the consumer, waiting if there is none. The timeout is in
// milliseconds: 0 only looks, GENTL_INFINITE waits without limit. On any failure after the first
// check, phBuffer holds null.
GC_ERROR BufferStateMachine::WaitOnNewBuffer(BUFFER_HANDLE* phBuffer, uint64_t iTimeout) {
    if (!phBuffer) return StoreBareError(GC_ERR_INVALID_PARAMETER);
    *phBuffer = nullptr;
    std::unique_lock<std::mutex> output(m_outputLock);
    auto ready = [this] { return !m_output.empty() || m_kill; };
    if (m_output.empty()) {
        if (iTimeout == GENTL_INFINITE) {
            // A kill counts as ready too; otherwise a wait without limit could not be ended when
            // no buffer arrives.
            m_outputCondition.wait(output, ready);
        } else if (iTimeout & (uint64_t{1} << 63)) {
            // Values with the top bit set, other than GENTL_INFINITE, are refused. The timeout is
            // examined only when the queue is empty.
            return StoreBareError(GC_ERR_INVALID_PARAMETER);
        } else {
            uint64_t remaining = iTimeout;
            while (!ready()) {
                if (remaining == 0) return StoreBareError(GC_ERR_TIMEOUT);
                // Long waits are cut into slices so that the deadline arithmetic cannot overflow.
                // For 5000000000 ms the first slice is 4294967295 ms, which leaves 705032705 ms
                // for the second.
                const uint64_t slice = std::min<uint64_t>(remaining, 0xFFFFFFFFu);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(slice);
                if (!m_outputCondition.wait_until(output, deadline, ready)) remaining -= slice;
            }
        }
    }
    // A kill goes before a waiting buffer, which stays in the queue for the next call. It is used
    // up here, so one kill ends one wait.
    if (m_kill) {
        m_kill = false;
        const std::string reason = std::move(m_killReason);
        m_killReason.clear();
        return StoreError(GC_ERR_ABORT, reason.empty() ? "WaitOnNewBuffer interrupted by kill." : reason);
    }
    BUFFER_HANDLE head = m_output.front();
    m_output.pop_front();
    // Still under the output lock, so no flush sees the buffer between the queue and
    // the consumer.
    SetBufferUserState(head);
    *phBuffer = head;
    return GC_ERR_SUCCESS;
}

// Ends one wait, or the next one if nobody is waiting, since the flag stays set until a wait or
// ClearPendingKill takes it. Two kills before a wait count as one, with the later reason.
void BufferStateMachine::KillWaitOnNewBuffer(const std::string& reason) {
    {
        std::lock_guard<std::mutex> g(m_outputLock);
        m_kill = true;
        m_killReason = reason;
    }
    m_outputCondition.notify_one();
}

void BufferStateMachine::ClearPendingKill() {
    std::lock_guard<std::mutex> g(m_outputLock);
    m_kill = false;
    m_killReason.clear();
}

uint64_t BufferStateMachine::GetInputQueueCount() {
    std::lock_guard<std::mutex> g(m_inputLock);
    return m_input.size();
}

uint64_t BufferStateMachine::GetOutputQueueCount() {
    std::lock_guard<std::mutex> g(m_outputLock);
    return m_output.size();
}

// Buffers being filled count as queued too: two in input and one in fill give 3. Both locks are
// held together so that a buffer moving between the queues is not missed.
uint64_t BufferStateMachine::GetQueuedCount() {
    std::lock_guard<std::mutex> input(m_inputLock);
    std::lock_guard<std::mutex> fill(m_fillLock);
    return m_input.size() + m_fill.size();
}

// Takes infoLock itself, so the caller must not hold it. The delivery fields stay untouched,
// because the consumer is about to read them.
void BufferStateMachine::SetBufferUserState(BUFFER_HANDLE hBuffer) {
    Buffer* buffer = BufferOf(hBuffer);
    std::lock_guard<std::mutex> g(buffer->infoLock);
    buffer->state.exchange(BufferState::User);
    buffer->queued = false;
    buffer->acquiring = false;
}

}  // namespace GenTL
