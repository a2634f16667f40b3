/*
 * Lets a test play the receive side, the consumer and the generator's thread around one running
 * decoder body. Feed copies words into a free event buffer and Publish hands it over by the
 * family's route; the body gives it back through queueEvsBuffer, which requeues and counts it so
 * that WaitAllReturned can tell when all fed data has been handled. What the body asks of its core
 * and log is recorded under their own mutexes, since test and decoder thread use them at once. Set
 * the context up before Run, and call Stop before checking final results.
 */
#pragma once
// A test context for the event-sensor decoder threads: real buffer state machines
// for the consumer's buffers and the event buffers, the family's event source,
// recording fakes of the frame generator, the rate estimator and the log, and the
// thread body running on a boost::thread until the test stops it.

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl/evs/evs_decode_context.h"
#include "gentl/modules/buffer.h"
#include "gentl/modules/handle.h"

namespace GenTL::testing {

using namespace std::chrono_literals;

struct LogLine {
    int32_t level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// gtest finds this by the argument's namespace, so a failed comparison shows the level and text,
// such as 400 "Starting", and not raw bytes.
inline void PrintTo(const LogLine& l, std::ostream* os) { *os << l.level << " \"" << l.message << "\""; }

class RecordingLog : public EvsLog {
public:
    // Lets every level through, so a test sees each line the decoder offers, whatever its level.
    bool Enabled(int32_t) override { return true; }
    void Write(int32_t level, const std::string& message) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({level, message});
    }
    std::vector<LogLine> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returns a copy, so callers can walk the lines unlocked while the decoder thread goes on
        // appending.
        return lines_;
    }
    // Matches the whole message and ignores the level; Has needs both to match.
    int Count(const std::string& message) {
        int n = 0;
        for (const auto& l : Lines()) n += l.message == message;
        return n;
    }
    bool Has(int32_t level, const std::string& message) {
        for (const auto& l : Lines())
            if (l.level == level && l.message == message) return true;
        return false;
    }

private:
    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// Records what the decoder thread does with its generator and estimator; the test
// renders frames through the callback the thread gave to Start.
class RecordingCore : public EvsCoreFactory {
public:
    // Shared by the core and the fakes it makes. It lives in the core and not in the fakes, so a
    // test can still read it after the decoder has destroyed its generator. Hold the mutex to read
    // it while the decoder may run.
    struct Calls {
        std::mutex mutex;
        bool colorsSet = false, colored = false;
        cv::Scalar background, positive, negative;
        uint32_t accumulation = 0;
        int starts = 0, stops = 0;
        uint16_t fps = 0;
        IEvsFrameGenerator::FrameCallback callback;
        std::vector<size_t> batches;  // sizes handed to AddEvents
        std::vector<tavric::evs::EventCD> events;
        std::vector<std::pair<int64_t, int64_t>> data;  // AddData (t, n)
        bool generatorAlive = false;
    };

    std::unique_ptr<IEvsFrameGenerator> MakeGenerator(int32_t width, int32_t height) override {
        std::lock_guard<std::mutex> lock(calls.mutex);
        madeWidth = width;
        madeHeight = height;
        calls.generatorAlive = true;
        return std::make_unique<Generator>(calls);
    }
    std::unique_ptr<IEvsRateEstimator> MakeEstimator(RateCallback callback) override {
        // Stored without calls.mutex, so a test may call it only after waiting for something the
        // decoder does later, such as the return of a fed buffer.
        rateCallback = std::move(callback);
        return std::make_unique<Estimator>(calls);
    }
    // Renders one frame as the generator's thread would (on the calling thread).
    bool Render(int64_t ts, cv::Mat& frame) {
        IEvsFrameGenerator::FrameCallback cb;
        {
            std::lock_guard<std::mutex> lock(calls.mutex);
            // Copied under the lock but called outside it: the callback runs decoder code for a
            // whole frame, and holding the mutex that long would block the fakes' other methods,
            // or deadlock if the callback reached one of them.
            cb = calls.callback;
        }
        // Empty before Start and again once the generator is destroyed; the caller then gets false
        // and no frame is made.
        if (!cb) return false;
        cb(ts, frame);
        return true;
    }

    Calls calls;
    int32_t madeWidth = 0, madeHeight = 0;
    RateCallback rateCallback;

private:
    class Generator : public IEvsFrameGenerator {
    public:
        explicit Generator(Calls& c) : c_(c) {}
        ~Generator() override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            c_.generatorAlive = false;
            // Dropped with the generator, so that a late Render returns false and does not call
            // into a decoder that has finished.
            c_.callback = nullptr;
        }
        void SetColors(const cv::Scalar& b, const cv::Scalar& p, const cv::Scalar& n, bool colored) override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            c_.colorsSet = true;
            c_.background = b;
            c_.positive = p;
            c_.negative = n;
            c_.colored = colored;
        }
        void SetAccumulationTimeUs(uint32_t us) override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            c_.accumulation = us;
        }
        bool Start(uint16_t fps, FrameCallback callback) override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            ++c_.starts;
            c_.fps = fps;
            c_.callback = std::move(callback);
            return true;
        }
        void AddEvents(const tavric::evs::EventCD* begin, const tavric::evs::EventCD* end) override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            // The full size is noted before the cap below, so a batch of 62,500 counts whole and
            // an empty one still appears as 0.
            c_.batches.push_back(size_t(end - begin));
            // Bounds the memory of large batches. At most 4096 events are taken from a batch, and
            // none once 4096 are held; as the check comes before the insert, the total can reach
            // 4095 + 4096 = 8191.
            if (c_.events.size() < 4096) c_.events.insert(c_.events.end(), begin, std::min(end, begin + 4096));
        }
        bool Stop() override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            ++c_.stops;
            return true;
        }

    private:
        Calls& c_;
    };
    class Estimator : public IEvsRateEstimator {
    public:
        explicit Estimator(Calls& c) : c_(c) {}
        void AddData(int64_t t, int64_t n) override {
            std::lock_guard<std::mutex> lock(c_.mutex);
            c_.data.push_back({t, n});
        }

    private:
        Calls& c_;
    };
};

// EVT 3.0 words of the tests.
constexpr uint16_t TimeHigh(uint16_t v) { return 0x8000 | v; }
// The low 12 bits of the time, with TimeHigh giving the 12 above: TimeHigh(1) and TimeLow(0x23)
// make 0x1023, or 4131 us. A value over 12 bits would spill into the word's type.
constexpr uint16_t TimeLow(uint16_t v) { return 0x6000 | v; }
constexpr uint16_t AddrY(uint16_t y) { return y; }
// Polarity sits in bit 11 above an 11-bit column: AddrX(5) is 0x2005 and AddrX(5, 1) is 0x2805.
constexpr uint16_t AddrX(uint16_t x, int p = 0) { return uint16_t(0x2000 | p << 11 | x); }

inline const char* Name(EvsFamily f) { return f == EvsFamily::Driver ? "Driver" : "Socket"; }

// 16-bit EVT 3.0 words, little-endian.
inline std::vector<uint8_t> Words(const std::vector<uint16_t>& words) {
    std::vector<uint8_t> out;
    out.reserve(words.size() * 2);
    for (uint16_t w : words) {
        // The cast keeps the low byte, which goes first: 0x8001 becomes 01 80.
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

// The handle is dereferenced unchecked, so test it for null first.
inline Buffer& BufferAt(BUFFER_HANDLE h) { return *HandleToBuffer(h); }

// The context points at the harness's own members and its callbacks capture this, so the harness
// must outlive the thread; the destructor's Stop joins it before any member goes.
class DecoderHarness {
public:
    using Body = void (*)(EvsDecodeContext&);

    // consumerBuffers of consumerSize bytes in the image machine's input queue.
    DecoderHarness(EvsFamily family, int32_t width, int32_t height, int consumerBuffers, uint64_t consumerSize,
                   uint64_t eventBufferSize = 1 << 16, int eventBuffers = 4) {
        context.family = family;
        context.sensorWidth = width;
        context.sensorHeight = height;
        context.info = &info;
        context.images = &images;
        context.eventBlocks = &blocks;
        context.eventBuffers = &events;
        context.core = &core;
        context.log = &log;
        context.triggers = std::make_shared<EvsTriggerQueue>(16);
        context.queueEvsBuffer = [this](BUFFER_HANDLE h) {
            // Requeued before it is counted, so when WaitAllReturned wakes a test, the buffer can
            // already be taken again.
            events.QueueBufferToInput(h);
            std::lock_guard<std::mutex> lock(mutex_);
            ++returned_;
            returnedHandles_.push_back(h);
            cv_.notify_all();
        };
        context.handlingMode = [this] { return handlingMode.load(); };
        for (int i = 0; i < consumerBuffers; ++i) AddConsumerBuffer(consumerSize);
        for (int i = 0; i < eventBuffers; ++i) {
            BUFFER_HANDLE h = nullptr;
            // EXPECT and not ASSERT, because ASSERT returns a value-less return, which a
            // constructor does not allow.
            EXPECT_EQ(events.AllocAndAnnounceBuffer(eventBufferSize, nullptr, &h), 0);
            events.QueueBufferToInput(h);
        }
    }
    ~DecoderHarness() { Stop(); }

    BUFFER_HANDLE AddConsumerBuffer(uint64_t size) {
        BUFFER_HANDLE h = nullptr;
        EXPECT_EQ(images.AllocAndAnnounceBuffer(size, nullptr, &h), 0);
        images.QueueBufferToInput(h);
        return h;
    }

    void Run(Body body) {
        thread_ = boost::thread([this, body] {
            // Also when an interruption ends the body.
            struct Ended {
                DecoderHarness* h;
                ~Ended() {
                    // Runs as the body unwinds, slightly before the thread itself is finished, so
                    // WaitEnded does not replace a join.
                    std::lock_guard<std::mutex> lock(h->mutex_);
                    h->ended_ = true;
                    h->cv_.notify_all();
                }
            } ended{this};
            body(context);
        });
    }
    // A free event buffer for the receive side to fill, or null.
    BUFFER_HANDLE TakeEventBuffer() {
        bool spare = false;
        return events.TakeInputBufferForFill(nullptr, &spare);
    }
    // Hands a filled event buffer to the decoder, as the receive side would.
    void Publish(BUFFER_HANDLE h, uint64_t size, uint64_t blockId, uint64_t timestamp = 0, uint64_t xOffset = 0,
                 uint64_t yOffset = 0) {
        Buffer& b = BufferAt(h);
        {
            std::lock_guard<std::mutex> lock(b.infoLock);
            b.sizeFilled = size;
            b.frameId = blockId;
            b.timestamp = timestamp;
            b.xOffset = xOffset;
            b.yOffset = yOffset;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Counted before the hand-over; otherwise the decoder could return the buffer first
            // and a waiter would see all buffers back too early.
            ++fed_;
        }
        // The driver family takes event buffers from the block queue, the socket family from the
        // output queue of the events machine.
        if (context.family == EvsFamily::Driver) {
            blocks.Push(h);
        } else {
            ASSERT_EQ(events.QueueBufferToOutput(h), 0);
        }
    }
    void Feed(const std::vector<uint8_t>& bytes, uint64_t blockId, uint64_t timestamp = 0, uint64_t xOffset = 0,
              uint64_t yOffset = 0) {
        BUFFER_HANDLE h = TakeEventBuffer();
        ASSERT_NE(h, nullptr) << "no free event buffer";
        Buffer& b = BufferAt(h);
        {
            std::lock_guard<std::mutex> lock(b.infoLock);
            // Guards the copy below. A failed ASSERT leaves only Feed, so the test itself goes on.
            ASSERT_LE(bytes.size(), b.size);
            if (!bytes.empty()) std::memcpy(b.base, bytes.data(), bytes.size());
        }
        // Called after the block above has released infoLock, because Publish locks it again and a
        // std::mutex cannot be taken twice by one thread.
        Publish(h, bytes.size(), blockId, timestamp, xOffset, yOffset);
    }
    // Waits until every buffer fed so far has come back.
    bool WaitAllReturned(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Both counts only grow, so this covers all feeds so far; with nothing fed, 0 >= 0 returns
        // true at once. On timeout the result is false.
        return cv_.wait_for(lock, timeout, [&] { return returned_ >= fed_; });
    }
    bool WaitEnded(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return ended_; });
    }
    void Interrupt() { thread_.interrupt(); }
    bool JoinFor(std::chrono::milliseconds timeout) {
        return thread_.try_join_for(boost::chrono::milliseconds(timeout.count()));
    }
    bool Ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    void Stop() {
        context.decoderStop = true;
        // After a join the thread is no longer joinable, so a test's own Stop and the destructor's
        // can both run.
        if (thread_.joinable()) thread_.join();
    }
    // The next delivered consumer buffer, or null.
    BUFFER_HANDLE Delivered(uint64_t timeoutMs = 0) {
        BUFFER_HANDLE h = nullptr;
        // Any error code, a timeout or an abort alike, gives null; call WaitOnNewBuffer directly
        // where the code matters.
        return images.WaitOnNewBuffer(&h, timeoutMs) == 0 ? h : nullptr;
    }
    int Returned() {
        std::lock_guard<std::mutex> lock(mutex_);
        return returned_;
    }

    StreamInfo info;
    BufferStateMachine images;
    BufferStateMachine events;
    EvsEventBlockQueue blocks;
    RecordingCore core;
    RecordingLog log;
    // Atomic because the decoder reads it through the context's callback, on its own thread, while
    // a test may set it.
    std::atomic<uint64_t> handlingMode{kOldestFirst};
    EvsDecodeContext context;

private:
    boost::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int fed_ = 0;
    int returned_ = 0;
    bool ended_ = false;
    std::vector<BUFFER_HANDLE> returnedHandles_;
};

}  // namespace GenTL::testing
