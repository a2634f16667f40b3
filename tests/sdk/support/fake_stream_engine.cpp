/*
 * Keeps one owning record for each announced buffer and moves bare pointers to it through two
 * vectors, the input and output queues. The usual round is Announce, Queue, Start, Deliver from
 * the test, Wait, then Queue again; Flush and Revoke take the buffers down. Because the queues do
 * not own, a record must be out of both before it is erased, and the state checks keep that rule.
 * Refusals come before any change, so a refused call leaves the bookkeeping as it was.
 */
#include "tests/sdk/support/fake_stream_engine.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tavric::testing {

using namespace GenTL;
using Answer = FakeStreamEngine::Answer;

// Compares addresses only and never reads through the handle, so a revoked or foreign handle
// simply yields null.
FakeStreamEngine::Buffer* FakeStreamEngine::Find(BUFFER_HANDLE buffer) const {
    for (const auto& b : announced_)
        if (b.get() == buffer) return b.get();
    return nullptr;
}

bool FakeStreamEngine::Owns(BUFFER_HANDLE buffer) const { return Find(buffer) != nullptr; }

// The handle is the record's own address. It stays valid while announced_ grows, since the vector
// moves the unique_ptrs and not the records.
Answer FakeStreamEngine::Announce(size_t size, void* user, BUFFER_HANDLE* out) {
    if (!out) return {GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr"};
    if (grabbing_) return {GC_ERR_BUSY, "acquisition engine is already grabbing"};
    auto buffer = std::make_unique<Buffer>();
    buffer->memory.assign(size, 0);
    buffer->user = user;
    *out = buffer.get();
    // The log outlives the record: after a revoke its entries are good for comparing, not for
    // following.
    announcedLog_.push_back(*out);
    announced_.push_back(std::move(buffer));
    return {};
}

Answer FakeStreamEngine::Queue(BUFFER_HANDLE handle) {
    if (!handle) return {GC_ERR_INVALID_PARAMETER, "hBuffer==nullptr"};
    Buffer* b = Find(handle);
    if (!b) return {GC_ERR_INVALID_HANDLE, "buffer was not found in announced buffers"};
    // A buffer in the Queued or Output state already sits in a queue, and a second entry would
    // hand it out twice. A discarded one cannot come back either; it can only be revoked.
    if (b->state != BufferState::Announced && b->state != BufferState::Delivered)
        return {GC_ERR_INVALID_BUFFER, "buffer is not in the announced, fill or user state"};
    b->state = BufferState::Queued;
    input_.push_back(b);
    return {};
}

Answer FakeStreamEngine::Revoke(BUFFER_HANDLE handle) {
    if (!handle) return {GC_ERR_INVALID_HANDLE, "hBuffer==nullptr"};
    auto it = std::find_if(announced_.begin(), announced_.end(), [&](const auto& b) { return b.get() == handle; });
    if (it == announced_.end()) return {GC_ERR_INVALID_HANDLE, "buffer was not found in announced buffers"};
    // In these two states neither queue points to the record: an announced one was never queued,
    // and Flush emptied the queues when it discarded.
    if ((*it)->state != BufferState::Announced && (*it)->state != BufferState::Discarded)
        return {GC_ERR_BUSY, "Buffer not in announced state"};
    announced_.erase(it);
    revokedLog_.push_back(handle);
    return {};
}

Answer FakeStreamEngine::Flush(ACQ_QUEUE_TYPE operation) {
    if (operation != ACQ_QUEUE_ALL_DISCARD) return {};  // the start's cleanup uses only this one
    if (grabbing_)
        return {GC_ERR_BUSY,
                "Cannot discard all buffers while the engine is grabbing. Call GenTL::DSStopAcquisition() to stop "
                "engine"};
    // Buffers the consumer holds are discarded too, though they are in no queue; otherwise Revoke
    // would answer busy for them. Buffers never queued stay announced and can still be queued.
    for (auto& b : announced_)
        if (b->state != BufferState::Announced) b->state = BufferState::Discarded;
    input_.clear();
    output_.clear();
    return {};
}

// The index is the current position, so revoking buffer 0 makes the former buffer 1 the new 0.
Answer FakeStreamEngine::BufferId(uint32_t index, BUFFER_HANDLE* out) const {
    if (!out) return {GC_ERR_INVALID_PARAMETER, "phBuffer==nullptr"};
    if (index >= announced_.size()) return {GC_ERR_INVALID_INDEX, "iIndex is out of range"};
    *out = announced_[index].get();
    return {};
}

// The order of the checks decides the answer when several apply: with no buffer announced and a
// count of 0, the missing buffer is reported. Announced buffers are enough; none has to be queued.
Answer FakeStreamEngine::Start(ACQ_START_FLAGS flags, uint64_t count) {
    if (grabbing_) return {GC_ERR_RESOURCE_IN_USE, "the acquisition engine is already grabbing"};
    if (announced_.empty())
        return {GC_ERR_INVALID_BUFFER, "the announced buffers is less then the min allowed. min allowed is 1"};
    if (count == 0) return {GC_ERR_INVALID_PARAMETER, "iNumToAcquire must be > 0"};
    if (flags != ACQ_START_FLAGS_DEFAULT && flags != 1001)
        return {GC_ERR_INVALID_INDEX,
                "iStartFlags must be one of: ACQ_START_FLAGS_DEFAULT, ACQ_START_FLAGS_GVSP_LEGACY_ID"};
    grabbing_ = true;
    ++startCount_;
    lastStartImages_ = count;
    return {};
}

// Both queues are left alone, so buffers delivered before the stop can still be fetched with Wait.
Answer FakeStreamEngine::Stop() {
    if (!grabbing_) return {GC_ERR_RESOURCE_IN_USE, "the acquisition engine is not grabbing"};
    grabbing_ = false;
    return {};
}

Answer FakeStreamEngine::RegisterNewBuffer() {
    if (newBufferRegistered_) return {GC_ERR_RESOURCE_IN_USE, "an event is already registered for the data stream"};
    newBufferRegistered_ = true;
    return {};
}

Answer FakeStreamEngine::UnregisterNewBuffer() {
    if (!newBufferRegistered_) return {GC_ERR_NOT_INITIALIZED, "the new buffer event is not registered"};
    newBufferRegistered_ = false;
    // A counter rather than the flag: a wait that wakes after the event was registered again still
    // sees that an unregistration came in between.
    ++unregistrations_;
    delivered_.notify_all();
    return {};
}

Answer FakeStreamEngine::Wait(std::unique_lock<std::mutex>& lock, void* record, uint64_t timeoutMs) {
    const uint64_t unregistrations = unregistrations_;
    const auto ready = [&] { return !output_.empty() || unregistrations_ != unregistrations; };
    // The unlimited value is tested first because its top bit is set and the next branch would
    // refuse it.
    if (timeoutMs == GENTL_INFINITE)
        delivered_.wait(lock, ready);
    else if ((timeoutMs >> 63) != 0)
        return {GC_ERR_INVALID_PARAMETER, "iTimeout is invalid"};
    else if (!delivered_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return {GC_ERR_TIMEOUT, "no buffer was delivered within the timeout"};
    // Looked at before the queue, so when a delivery and an unregistration both happened the wait
    // aborts and the buffer stays in output_ for a later call.
    if (unregistrations_ != unregistrations) return {GC_ERR_ABORT, "WaitOnNewBuffer interrupted by kill."};
    Buffer* b = output_.front();
    output_.erase(output_.begin());
    b->state = BufferState::Delivered;
    void* fields[2] = {b, b->user};
    std::memcpy(record, fields, sizeof fields);
    return {};
}

bool FakeStreamEngine::Deliver(const std::vector<uint8_t>& bytes, const std::map<BUFFER_INFO_CMD, uint64_t>& info) {
    if (!grabbing_ || input_.empty()) return false;
    Buffer* b = input_.front();
    input_.erase(input_.begin());
    // Ten bytes into a buffer of four fill 4; four bytes into a buffer of ten also fill 4, and the
    // other six keep what they held.
    b->filled = std::min(bytes.size(), b->memory.size());
    // Replaces the whole map, so values scripted for an earlier delivery do not linger.
    b->info = info;
    std::copy_n(bytes.begin(), b->filled, b->memory.begin());
    b->state = BufferState::Output;
    output_.push_back(b);
    delivered_.notify_all();
    return true;
}

bool FakeStreamEngine::Info(BUFFER_HANDLE buffer, BUFFER_INFO_CMD command, uint64_t* value) const {
    const Buffer* b = Find(buffer);
    if (!b) return false;
    // Scripted values win even over the real ones, so a test can report a filled size that differs
    // from the bytes copied.
    if (const auto it = b->info.find(command); it != b->info.end()) return (*value = it->second, true);
    switch (command) {
        case BUFFER_INFO_BASE:
            *value = reinterpret_cast<uintptr_t>(b->memory.data());
            return true;
        case BUFFER_INFO_SIZE:
            *value = b->memory.size();
            return true;
        case BUFFER_INFO_SIZE_FILLED:
        case BUFFER_INFO_DATA_SIZE:
            *value = b->filled;
            return true;
        case BUFFER_INFO_PAYLOADTYPE:
            *value = PAYLOAD_TYPE_IMAGE;
            return true;
        default:
            return false;
    }
}

std::vector<size_t> FakeStreamEngine::BufferSizes() const {
    std::vector<size_t> sizes;
    for (const auto& b : announced_) sizes.push_back(b->memory.size());
    return sizes;
}

std::vector<FakeStreamEngine::BufferState> FakeStreamEngine::States() const {
    std::vector<BufferState> states;
    for (const auto& b : announced_) states.push_back(b->state);
    return states;
}

// Points into the live record: a later delivery changes the bytes seen, and a revoke ends the
// pointer's validity.
const std::vector<uint8_t>* FakeStreamEngine::Memory(BUFFER_HANDLE buffer) const {
    const Buffer* b = Find(buffer);
    return b ? &b->memory : nullptr;
}

}  // namespace tavric::testing
