// The buffer state machine's engine side: taking buffers to fill, the spare buffer,
// handing filled buffers to the output queue, recycling, and the flush bodies.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "gentl/api/raise.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_access.h"
#include "gentl/stream/buffer_state_machine.h"

namespace GenTL {
namespace {

constexpr const char* kQueueOutput = "GenTL::BufferStateMachine::QueueBufferToOutput";
constexpr const char* kFlush = "GenTL::BufferStateMachine::FlushQueue";

// Takes infoLock itself, so the caller must not hold it. Both callers hold m_outputLock, which
// makes the queue entry and these fields change together for anyone who takes that lock.
void ToOutputFields(Buffer& buffer) {
    std::lock_guard<std::mutex> g(buffer.infoLock);
    buffer.state.exchange(BufferState::Output);
    buffer.queued = true;
    buffer.acquiring = false;
}

// A discarded buffer goes back to the announced set, from which the consumer queues
// it again or revokes it.
void Discard(Buffer& buffer) {
    // Taken here, so callers hold the queue locks but not infoLock. Removing the handle from its
    // queue is left to them.
    std::lock_guard<std::mutex> g(buffer.infoLock);
    BufferStateMachine::ResetBufferInfo(buffer);
}

bool OneOf(BufferState s, std::initializer_list<BufferState> states) {
    return std::find(states.begin(), states.end(), s) != states.end();
}

}  // namespace

// Appends never allocate once the queues have grown to the number of announced
// buffers; before that a failed growth leaves the buffer where it was.
void BufferStateMachine::AppendInputLocked(BUFFER_HANDLE hBuffer) {
    // The caller holds m_inputLock. This changes the queue alone: each caller must also run
    // PrepareBufferForInput under the buffer's infoLock, unlike AppendOutputLocked, which updates
    // the fields itself.
    m_input.push_back(hBuffer);
    m_inputCondition.notify_one();
}

// Needs m_outputLock held and the buffer's infoLock free, since ToOutputFields locks it. The push
// comes first, so if it throws, the fields are unchanged and no waiter is woken.
void BufferStateMachine::AppendOutputLocked(BUFFER_HANDLE hBuffer) {
    m_output.push_back(hBuffer);
    ToOutputFields(*BufferOf(hBuffer));
    m_outputCondition.notify_one();
}

// Gives the engine the oldest queued buffer, or the spare when the input queue is empty. A queued
// buffer moves to m_fill; the spare joins no queue. On a null return *pUsedSpare is left as it
// was, so the caller must test the handle first.
BUFFER_HANDLE BufferStateMachine::TakeInputBufferForFill(BUFFER_HANDLE hSpare, bool* pUsedSpare) {
    {
        std::lock_guard<std::mutex> input(m_inputLock);
        if (!m_input.empty()) {
            BUFFER_HANDLE head = m_input.front();
            std::lock_guard<std::mutex> fill(m_fillLock);
            try {
                // Pushed before the pop from m_input, so a failed allocation leaves the buffer in
                // its old queue and in no other. Both locks are held, so nobody sees it in two
                // queues.
                m_fill.push_back(head);
            } catch (const std::bad_alloc&) {
                return nullptr;  // the buffer stays queued; the engine tries again
            }
            m_input.pop_front();
            Buffer* buffer = BufferOf(head);
            std::lock_guard<std::mutex> g(buffer->infoLock);
            PrepareBufferForFill(*buffer);
            if (pUsedSpare) *pUsedSpare = false;
            return head;
        }
    }
    // Reached only when the input queue was empty; a failed growth of m_fill returns above and
    // does not fall back to the spare.
    if (!hSpare) return nullptr;
    if (pUsedSpare) *pUsedSpare = true;
    Buffer* spare = BufferOf(hSpare);
    std::lock_guard<std::mutex> g(spare->infoLock);
    PrepareBufferForFill(*spare);
    return hSpare;
}

BUFFER_HANDLE BufferStateMachine::PopInputToFill() { return TakeInputBufferForFill(nullptr, nullptr); }

// Returns nothing, and a timeout looks the same as an arrival, so the caller has to try to take a
// buffer afterwards. Even after an arrival another thread may have taken it first.
void BufferStateMachine::WaitForInputBuffer() {
    std::unique_lock<std::mutex> input(m_inputLock);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // The wait releases m_inputLock so that AppendInputLocked's callers can get in. The predicate
    // absorbs spurious wakeups, and the fixed deadline keeps them from stretching the 50 ms.
    m_inputCondition.wait_until(input, deadline, [this] { return !m_input.empty(); });
}

// Swaps the spare for a real buffer if one has been queued since the spare was taken. It returns
// hCurrent if the spare is not in use, the real buffer after copying the spare into it, or hSpare
// if nothing is queued.
BUFFER_HANDLE BufferStateMachine::ReplaceSpareBuffer(BUFFER_HANDLE hSpare, BUFFER_HANDLE hCurrent, bool* pUsedSpare,
                                                     uint64_t* pLostFrames) {
    if (!pUsedSpare || !*pUsedSpare) return hCurrent;
    BUFFER_HANDLE real = nullptr;
    {
        std::lock_guard<std::mutex> input(m_inputLock);
        if (m_input.empty()) {
            // *pUsedSpare stays true here, so a later call can try again; each such call with an
            // empty queue adds one to the count.
            if (pLostFrames) ++*pLostFrames;
            return hSpare;
        }
        real = m_input.front();
        m_input.pop_front();
        // Prepared before the input lock goes, so no flush finds it Queued outside
        // the input queue. It is not put on the fill list.
        Buffer* buffer = BufferOf(real);
        std::lock_guard<std::mutex> g(buffer->infoLock);
        PrepareBufferForFill(*buffer);
    }
    // Done after m_inputLock is released, so a large image copy does not block threads that queue
    // buffers.
    CopyBufferContents(*BufferOf(real), *BufferOf(hSpare));
    *pUsedSpare = false;
    return real;
}

// Copies the image bytes and the frame's description. The two buffers must be different objects:
// both infoLocks are held at once, and std::mutex cannot be locked twice by one thread.
void BufferStateMachine::CopyBufferContents(Buffer& destination, Buffer& source) {
    std::lock_guard<std::mutex> d(destination.infoLock);
    std::lock_guard<std::mutex> s(source.infoLock);
    const auto imageArea = [this](const Buffer& b) {
        // A buffer no larger than the header area counts as having no image room, instead of the
        // subtraction going below zero.
        return b.size > m_headerAreaBytes ? b.size - m_headerAreaBytes : 0;
    };
    // The smaller image area limits the copy. With a header area of 1000 bytes and buffers of 5000
    // and 4000, the areas are 4000 and 3000, so 3000 bytes are copied.
    const uint64_t bytes = std::min(imageArea(destination), imageArea(source));
    if (bytes && destination.base && source.base) std::memcpy(destination.base, source.base, bytes);
    destination.receivedBytes = source.receivedBytes;
    // The state travels with the contents, so a buffer that replaces a spare in the Fill state can
    // pass QueueBufferToOutput's check.
    destination.state.exchange(source.state.load());
    destination.frameId = source.frameId;
    destination.payloadType = source.payloadType;
    destination.leaderSeen = source.leaderSeen;
    destination.trailerSeen = source.trailerSeen;
    destination.timestamp = source.timestamp;
    destination.pixelFormat = source.pixelFormat;
    destination.width = source.width;
    destination.height = source.height;
    destination.xOffset = source.xOffset;
    destination.yOffset = source.yOffset;
    destination.xPadding = source.xPadding;
    destination.yPadding = source.yPadding;
    destination.dataSize = source.dataSize;
    destination.deliveredChunkPayloadSize = source.deliveredChunkPayloadSize;
    destination.chunkLayoutId = source.chunkLayoutId;
    destination.containsChunkData = source.containsChunkData;
    destination.missingPackets = source.missingPackets;
    destination.hostReceiveTime = source.hostReceiveTime;
}

GC_ERROR BufferStateMachine::QueueBufferToOutput(BUFFER_HANDLE hBuffer) {
    if (!hBuffer) return StoreError(GC_ERR_INVALID_HANDLE, "Buffer handle is null");
    GC_ERROR rc = ValidateHandle(hBuffer);
    if (rc != GC_ERR_SUCCESS) return rc;
    Buffer* buffer = BufferOf(hBuffer);
    if (!buffer) return StoreError(GC_ERR_INVALID_HANDLE, "pBuffer==nullptr");
    {
        // This lock ends with the block because MoveToOutput reaches ToOutputFields, which takes
        // the same mutex.
        std::lock_guard<std::mutex> g(buffer->infoLock);
        if (buffer->state.load() != BufferState::Fill)
            return GENTL_RAISE(kQueueOutput, GC_ERR_INVALID_BUFFER, "buffer is not in the fill state");
    }
    try {
        MoveToOutput(hBuffer);
    } catch (const std::bad_alloc&) {
        return GENTL_RAISE(kQueueOutput, GC_ERR_OUT_OF_MEMORY, "cannot grow the output queue");
    }
    return GC_ERR_SUCCESS;
}

void BufferStateMachine::MoveToOutput(BUFFER_HANDLE hBuffer) {
    std::lock_guard<std::mutex> fill(m_fillLock);
    std::lock_guard<std::mutex> output(m_outputLock);
    // Tested again because the state may have changed between the caller's check and these locks,
    // for example through a flush. Nothing is moved in that case.
    if (BufferOf(hBuffer)->state.load() != BufferState::Fill) return;
    m_output.push_back(hBuffer);  // first, so a failed growth changes nothing
    // Buffers may finish in a different order than they were taken, so the whole list is searched.
    // Finding nothing is fine: a buffer from ReplaceSpareBuffer was not put on m_fill.
    m_fill.erase(std::remove(m_fill.begin(), m_fill.end(), hBuffer), m_fill.end());
    ToOutputFields(*BufferOf(hBuffer));
    BufferOf(hBuffer)->engineHolds = false;  // delivered: the engine is done with it
    m_outputCondition.notify_one();
}

// In overwrite mode, gives the engine the oldest undelivered buffer when it has nothing else to
// fill. Each path returns success, so the result does not tell whether a buffer was recycled.
GC_ERROR BufferStateMachine::RecycleOldestOutputBuffer(uint64_t iHandlingMode) {
    if (iHandlingMode != kOldestFirstOverwrite) return GC_ERR_SUCCESS;
    std::lock_guard<std::mutex> input(m_inputLock);
    std::lock_guard<std::mutex> fill(m_fillLock);
    // One buffer queued or being filled is enough to leave the output alone; delivered frames are
    // sacrificed only when both lists are empty.
    if (!m_input.empty() || !m_fill.empty()) return GC_ERR_SUCCESS;
    std::lock_guard<std::mutex> output(m_outputLock);
    if (m_output.empty()) return GC_ERR_SUCCESS;
    BUFFER_HANDLE oldest = m_output.front();
    try {
        // True because m_inputLock is already held above. PushInput throws before it touches the
        // buffer's fields, so after a failure the buffer is still a valid output entry.
        PushInput(oldest, true);
    } catch (const std::bad_alloc&) {
        return GC_ERR_SUCCESS;  // the input queue could not grow: the buffer stays in output
    }
    m_output.pop_front();
    return GC_ERR_SUCCESS;
}

// inputLockHeld must tell the truth: true without the lock leaves m_input unguarded, and false
// while holding it locks the same mutex twice. The buffer's infoLock must be free in either case.
void BufferStateMachine::PushInput(BUFFER_HANDLE hBuffer, bool inputLockHeld) {
    std::unique_lock<std::mutex> input(m_inputLock, std::defer_lock);
    if (!inputLockHeld) input.lock();
    AppendInputLocked(hBuffer);
    Buffer* buffer = BufferOf(hBuffer);
    std::lock_guard<std::mutex> g(buffer->infoLock);
    PrepareBufferForInput(*buffer);
}

// ---- Flush bodies ----

GC_ERROR BufferStateMachine::FlushQueue(int32_t iOperation, uint64_t iHandlingMode, bool grabbing) try {
    if (!grabbing) {
        // No engine runs: none holds a buffer any more.
        std::lock_guard<std::mutex> announced(m_announcedLock);
        // The lock is dropped before the switch, since several cases take m_announcedLock again,
        // after their queue locks.
        m_announced.ForEach([](BUFFER_HANDLE h) { BufferOf(h)->engineHolds = false; });
    }
    // Cases lock what they need in one order: input, fill, output, announced, then a buffer's
    // infoLock. The other methods here follow it too; a different order could deadlock against
    // them.
    switch (iOperation) {
        case ACQ_QUEUE_INPUT_TO_OUTPUT: {
            if (iHandlingMode != kOldestFirst)
                return GENTL_RAISE(kFlush, GC_ERR_INVALID_PARAMETER,
                                   "Only applies to OldestFirst buffer handling mode");
            std::lock_guard<std::mutex> input(m_inputLock);
            std::lock_guard<std::mutex> output(m_outputLock);
            // Each handle is appended before it is popped, so a failed growth leaves it at the
            // head of m_input, and the order of the buffers is kept.
            while (!m_input.empty()) {
                AppendOutputLocked(m_input.front());
                m_input.pop_front();
            }
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_OUTPUT_DISCARD: {
            std::lock_guard<std::mutex> output(m_outputLock);
            // Walks the output queue rather than the announced set, so buffers the consumer
            // already took keep their state.
            for (BUFFER_HANDLE h : m_output) Discard(*BufferOf(h));
            m_output.clear();
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_ALL_TO_INPUT: {
            if (grabbing)
                return GENTL_RAISE(kFlush, GC_ERR_BUSY,
                                   "Cannot flush all buffers to input queue while the engine is grabbing. Call "
                                   "GenTL::DSStopAcquisition() to stop engine");
            std::lock_guard<std::mutex> input(m_inputLock);
            std::lock_guard<std::mutex> fill(m_fillLock);
            std::lock_guard<std::mutex> output(m_outputLock);
            std::lock_guard<std::mutex> announced(m_announcedLock);
            m_announced.ForEach([&](BUFFER_HANDLE h) {
                Buffer* b = BufferOf(h);
                // Queued buffers are skipped because they are in m_input already and would be
                // entered twice. With A queued, B in Output and C in User, the queue holding A
                // gains B and C.
                if (!OneOf(b->state.load(),
                           {BufferState::Announced, BufferState::Output, BufferState::User, BufferState::Fill}))
                    return;
                AppendInputLocked(h);
                std::lock_guard<std::mutex> g(b->infoLock);
                PrepareBufferForInput(*b);
            });
            // Cleared once the loop has moved the buffers to m_input; left in place, the old
            // entries would list them twice.
            m_output.clear();
            m_fill.clear();
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_UNQUEUED_TO_INPUT: {
            std::lock_guard<std::mutex> input(m_inputLock);
            std::lock_guard<std::mutex> announced(m_announcedLock);
            m_announced.ForEach([&](BUFFER_HANDLE h) {
                Buffer* b = BufferOf(h);
                // Buffers in Output, User or Fill are left alone, which is why this case, unlike
                // ALL_TO_INPUT, may run while grabbing.
                if (b->state.load() != BufferState::Announced) return;
                AppendInputLocked(h);
                std::lock_guard<std::mutex> g(b->infoLock);
                PrepareBufferForInput(*b);
            });
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_ALL_DISCARD: {
            if (grabbing)
                return GENTL_RAISE(kFlush, GC_ERR_BUSY,
                                   "Cannot discard all buffers while the engine is grabbing. Call "
                                   "GenTL::DSStopAcquisition() to stop engine");
            std::lock_guard<std::mutex> input(m_inputLock);
            std::lock_guard<std::mutex> fill(m_fillLock);
            std::lock_guard<std::mutex> output(m_outputLock);
            std::lock_guard<std::mutex> announced(m_announcedLock);
            m_announced.ForEach([&](BUFFER_HANDLE h) {
                Buffer* b = BufferOf(h);
                // Announced buffers are already where Discard would put them. User is included, so
                // buffers the consumer still has are reset too.
                if (OneOf(b->state.load(),
                          {BufferState::Queued, BufferState::Output, BufferState::User, BufferState::Fill}))
                    Discard(*b);
            });
            m_input.clear();
            m_output.clear();
            m_fill.clear();
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_OUTPUT_TO_INPUT: {
            if (iHandlingMode != kNewestOnly)
                return GENTL_RAISE(kFlush, GC_ERR_INVALID_PARAMETER, "Only applies to NewestOnly buffer handling mode");
            std::lock_guard<std::mutex> input(m_inputLock);
            std::lock_guard<std::mutex> output(m_outputLock);
            while (!m_output.empty()) {
                BUFFER_HANDLE h = m_output.front();
                AppendInputLocked(h);
                m_output.pop_front();
                Buffer* b = BufferOf(h);
                // Needed because AppendInputLocked does not touch the fields; without this step
                // the buffer would sit in m_input still marked Output.
                std::lock_guard<std::mutex> g(b->infoLock);
                PrepareBufferForInput(*b);
            }
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_FILL_TO_OUTPUT: {
            if (grabbing)
                return GENTL_RAISE(kFlush, GC_ERR_BUSY,
                                   "Cannot move the buffers being filled while the engine is grabbing. Call "
                                   "GenTL::DSStopAcquisition() to stop engine");
            std::lock_guard<std::mutex> fill(m_fillLock);
            std::lock_guard<std::mutex> output(m_outputLock);
            while (!m_fill.empty()) {
                // Partly filled buffers become output as they are. AppendOutputLocked does not
                // clear engineHolds, but this case runs only when not grabbing, and then the block
                // at the top has cleared it.
                AppendOutputLocked(m_fill.front());
                m_fill.pop_front();
            }
            return GC_ERR_SUCCESS;
        }
        case ACQ_QUEUE_FILL_DISCARD: {
            if (grabbing)
                return GENTL_RAISE(kFlush, GC_ERR_BUSY,
                                   "Cannot discard all buffers while the engine is grabbing. Call "
                                   "GenTL::DSStopAcquisition() to stop engine");
            std::lock_guard<std::mutex> fill(m_fillLock);
            std::lock_guard<std::mutex> announced(m_announcedLock);
            // Searches by state instead of walking m_fill, because a buffer from
            // ReplaceSpareBuffer can be in the Fill state without being on that list.
            m_announced.ForEach([&](BUFFER_HANDLE h) {
                Buffer* b = BufferOf(h);
                if (b->state.load() == BufferState::Fill) Discard(*b);
            });
            m_fill.clear();
            return GC_ERR_SUCCESS;
        }
        default:
            // An operation with no case above counts as success and moves no buffer.
            return GC_ERR_SUCCESS;
    }
} catch (const std::bad_alloc&) {
    // A queue could not grow: the buffers moved so far are in their new place, the
    // others where they were.
    return GENTL_RAISE(kFlush, GC_ERR_OUT_OF_MEMORY, "cannot grow a buffer queue");
}

}  // namespace GenTL
