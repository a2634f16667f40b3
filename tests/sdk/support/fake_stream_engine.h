#pragma once
// tavric::testing::FakeStreamEngine: the buffer bookkeeping of one of the fake
// producer's data streams, as the producer keeps it: buffers allocated and
// announced in order, queued to an input queue, delivered by the test to an output
// queue (and the new-buffer event), flushed, revoked in any order but only when
// announced or discarded; the acquisition's start checks; the resend parameters.
//
// Answers are (code, text) pairs; the fake producer stores the text as the
// producer's error. Buffer handles are the engine's own records, valid from
// announce to revoke.
// Threads: the fake producer's mutex guards every call; Wait releases it while it
// waits for a delivery.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/api/gentl.h"

namespace tavric::testing {

struct ResendParams {
    uint64_t window = 0;
    double frameRate = 0;
    std::string serial, firmware;
    int width = 0, height = 0;
};

class FakeStreamEngine {
public:
    struct Answer {
        GenTL::GC_ERROR code = GenTL::GC_ERR_SUCCESS;
        std::string text;
    };
    enum class BufferState { Announced, Queued, Output, Delivered, Discarded };

    Answer Announce(size_t size, void* user, GenTL::BUFFER_HANDLE* out);
    Answer Queue(GenTL::BUFFER_HANDLE buffer);
    Answer Revoke(GenTL::BUFFER_HANDLE buffer);
    Answer Flush(GenTL::ACQ_QUEUE_TYPE operation);
    Answer BufferId(uint32_t index, GenTL::BUFFER_HANDLE* out) const;
    Answer Start(GenTL::ACQ_START_FLAGS flags, uint64_t count);
    Answer Stop();
    Answer RegisterNewBuffer();
    Answer UnregisterNewBuffer();
    // The oldest delivered buffer as the new-buffer event's 16-byte record (handle,
    // user pointer); waits up to timeoutMs (all ones: without limit) on lock. An
    // unregistration of the event ends a wait with -1012, as the producer's kill.
    Answer Wait(std::unique_lock<std::mutex>& lock, void* record, uint64_t timeoutMs);
    // The oldest queued buffer is filled with bytes (cut to its size) and delivered
    // with these buffer-information values; false when none is queued or the stream
    // is not grabbing.
    bool Deliver(const std::vector<uint8_t>& bytes, const std::map<GenTL::BUFFER_INFO_CMD, uint64_t>& info = {});
    // A buffer-information value of an announced buffer: the scripted one, else
    // BASE its memory, SIZE its size, SIZE_FILLED and DATA_SIZE the bytes delivered,
    // PAYLOADTYPE 1; false for the others.
    bool Info(GenTL::BUFFER_HANDLE buffer, GenTL::BUFFER_INFO_CMD command, uint64_t* value) const;
    void SetResend(const ResendParams& params) { resend_ = params; }

    bool Owns(GenTL::BUFFER_HANDLE buffer) const;
    int64_t AnnouncedCount() const { return static_cast<int64_t>(announced_.size()); }
    bool Grabbing() const { return grabbing_; }
    bool NewBufferRegistered() const { return newBufferRegistered_; }
    uint64_t StartCount() const { return startCount_; }
    uint64_t LastStartImages() const { return lastStartImages_; }
    const ResendParams& Resend() const { return resend_; }
    std::vector<size_t> BufferSizes() const;
    std::vector<BufferState> States() const;
    const std::vector<uint8_t>* Memory(GenTL::BUFFER_HANDLE buffer) const;
    // Every handle announced and every handle revoked, in order.
    const std::vector<GenTL::BUFFER_HANDLE>& AnnouncedLog() const { return announcedLog_; }
    const std::vector<GenTL::BUFFER_HANDLE>& RevokedLog() const { return revokedLog_; }

private:
    struct Buffer {
        std::vector<uint8_t> memory;
        void* user = nullptr;
        BufferState state = BufferState::Announced;
        size_t filled = 0;
        std::map<GenTL::BUFFER_INFO_CMD, uint64_t> info;
    };
    Buffer* Find(GenTL::BUFFER_HANDLE buffer) const;

    std::vector<std::unique_ptr<Buffer>> announced_;  // in the order of announcement
    std::vector<Buffer*> input_, output_;
    bool grabbing_ = false;
    bool newBufferRegistered_ = false;
    uint64_t unregistrations_ = 0;  // ends the waits begun before
    uint64_t startCount_ = 0, lastStartImages_ = 0;
    ResendParams resend_;
    std::vector<GenTL::BUFFER_HANDLE> announcedLog_, revokedLog_;
    std::condition_variable delivered_;
};

}  // namespace tavric::testing
