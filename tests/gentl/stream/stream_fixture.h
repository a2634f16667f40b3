#pragma once
// What the stream framework tests share: a data stream with a real buffer state
// machine (as a receive engine would install it), a log tap, and the steps that put
// a buffer into each state the way the consumer and an engine would.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/modules/buffer.h"
#include "gentl/modules/device.h"
#include "gentl/modules/handle.h"
#include "gentl/stream/buffer_state_machine.h"
#include "gentl/stream/data_stream.h"
#include "gentl/stream/stream_log.h"
#include "tests/gentl/modules/stored_error.h"

namespace tavric::testing {

// A stream as a transport would make it: its own machine, a TL type, a few set-up
// values the GigE Vision stream would write.
class TestStream : public GenTL::DataStream {
public:
    explicit TestStream(GenTL::IDevice* device, GenTL::DEV_HANDLE hDevice = reinterpret_cast<GenTL::DEV_HANDLE>(0x1))
        : DataStream(device, hDevice) {
        SetBufferStateMachine(std::make_unique<GenTL::BufferStateMachineGev>());
        m_portInfo.id = "0";
        m_portInfo.tlType = "GEV";
    }
    GenTL::BufferStateMachine& Machine() { return *GetBufferStateMachine(); }
    // As the GigE Vision stream flushes: the machine's flush with the stream's mode
    // and grabbing flag.
    GenTL::GC_ERROR FlushQueue(GenTL::ACQ_QUEUE_TYPE op) override {
        return Machine().FlushQueue(op, GetBufferHandlingMode(), IsGrabbing());
    }
    void SetHandlingMode(uint64_t mode) { m_bufferHandlingMode = mode; }
    void SetGrabbing(bool grabbing) { m_isGrabbing = grabbing; }
};

// Collects what the stream framework logs while it lives.
class StreamLogCapture {
public:
    StreamLogCapture() {
        GenTL::stream_log::SetTapForTesting([this](const std::string& m) {
            std::lock_guard<std::mutex> g(mutex_);
            messages_.push_back(m);
        });
    }
    ~StreamLogCapture() { GenTL::stream_log::SetTapForTesting(nullptr); }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> g(mutex_);
        return messages_;
    }
    bool Contains(const std::string& m) {
        for (const auto& x : Messages())
            if (x == m) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

inline GenTL::Buffer& BufferAt(GenTL::BUFFER_HANDLE h) { return *dynamic_cast<GenTL::Buffer*>(GenTL::HandleModule(h)); }
inline int32_t StateOf(GenTL::BUFFER_HANDLE h) { return static_cast<int32_t>(BufferAt(h).state.load()); }

// Moves an announced buffer, alone on its machine, into state (0..4) the way the
// consumer and an engine do. The machine must hold no other queued buffer.
inline void DriveTo(GenTL::BufferStateMachine& m, GenTL::BUFFER_HANDLE h, GenTL::BufferState state) {
    using GenTL::BufferState;
    if (state == BufferState::Announced) return;
    ASSERT_EQ(m.QueueBufferToInput(h), 0);
    if (state == BufferState::Queued) return;
    bool usedSpare = true;
    ASSERT_EQ(m.TakeInputBufferForFill(nullptr, &usedSpare), h);
    ASSERT_FALSE(usedSpare);
    if (state == BufferState::Fill) return;
    ASSERT_EQ(m.QueueBufferToOutput(h), 0);
    if (state == BufferState::Output) return;
    GenTL::BUFFER_HANDLE out = nullptr;
    ASSERT_EQ(m.WaitOnNewBuffer(&out, 0), 0);
    ASSERT_EQ(out, h);
}

// Buffers announced on consumer memory, revoked at the end of the test.
class AnnouncedBuffers {
public:
    AnnouncedBuffers(GenTL::BufferStateMachine& m, size_t count, size_t bytes = 64) : m_(m) {
        for (size_t i = 0; i < count; ++i) Add(bytes);
    }
    ~AnnouncedBuffers() { RevokeAll(); }
    GenTL::BUFFER_HANDLE Add(size_t bytes = 64) {
        memory_.push_back(std::make_unique<std::vector<uint8_t>>(bytes));
        GenTL::BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(m_.AnnounceBuffer(memory_.back()->data(), bytes, Private(handles_.size()), &h), 0);
        handles_.push_back(h);
        return h;
    }
    // Discards whatever is queued and revokes every buffer still announced.
    void RevokeAll() {
        m_.FlushQueue(GenTL::ACQ_QUEUE_ALL_DISCARD, 0, false);
        while (GenTL::BUFFER_HANDLE h = m_.GetAnnouncedBuffer(0)) m_.RevokeBuffer(h, nullptr, nullptr);
        handles_.clear();
    }
    GenTL::BUFFER_HANDLE operator[](size_t i) const { return handles_[i]; }
    void* Memory(size_t i) const { return memory_[i]->data(); }
    static void* Private(size_t i) { return reinterpret_cast<void*>(0x1000 + i); }

private:
    GenTL::BufferStateMachine& m_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> memory_;
    std::vector<GenTL::BUFFER_HANDLE> handles_;
};

}  // namespace tavric::testing
