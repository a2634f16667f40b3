// The decoder threads with their real neighbours at once: the event-sensor core's
// frame generator calling back on its own thread, a consumer taking and requeuing
// buffers, and a stopper; under TSan this shows every shared field is guarded.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "camemu/event_pattern.h"
#include "tests/gentl/evs/evs_decoder_harness.h"

namespace GenTL::testing {
namespace {

TEST(EvsDecoderBodies, ChosenByOutputFormat) {
    EXPECT_EQ(EvsDecoderBodyFor(0), &RunEvsCdDecoder);
    EXPECT_EQ(EvsDecoderBodyFor(1), &RunEvsXytpDecoder);
    EXPECT_EQ(EvsDecoderBodyFor(2), nullptr);
    EXPECT_EQ(EvsDecoderBodyFor(3), &RunEvsRawDecoder);
    EXPECT_EQ(EvsDecoderBodyFor(4), nullptr);
}

std::string FormatName(const std::tuple<int64_t, EvsFamily>& p) {
    const int64_t f = std::get<0>(p);
    return std::string(f == 0   ? "Cd"
                       : f == 1 ? "Xytp"
                                : "Raw") +
           (std::get<1>(p) == EvsFamily::Driver ? "Driver" : "Socket");
}

class ThreadsTogether : public ::testing::TestWithParam<std::tuple<int64_t, EvsFamily>> {};

TEST_P(ThreadsTogether, GeneratorConsumerAndStopper) {
    const auto& [format, family] = GetParam();
    tavric::camemu::EventPatternConfig pattern;
    pattern.events_per_block = 2000;
    constexpr uint64_t kBlocks = 40;
    // A consumer buffer for every block: a block that finds none has its events lost
    // and uncounted, and with the consumer held off on a busy machine, the rate's last
    // window could hold none.
    DecoderHarness h(family, int32_t(pattern.width), int32_t(pattern.height), int(kBlocks), 640 * 480, 1 << 20, 4);
    h.context.core = nullptr;  // the real generator and estimator
    h.info.m_frameGeneratorFps = 200;
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::thread consumer([&] {
        while (!done) {
            BUFFER_HANDLE d = nullptr;
            if (h.images.WaitOnNewBuffer(&d, 20) == 0) {
                ++delivered;
                h.images.QueueBufferToInput(d);
            }
        }
    });
    h.Run(EvsDecoderBodyFor(format));
    for (uint64_t k = 1; k <= kBlocks; ++k) {
        ASSERT_TRUE(h.WaitAllReturned());  // event buffers come back for refilling
        h.Feed(tavric::camemu::MakePatternBlock(pattern, k).bytes, k);
    }
    ASSERT_TRUE(h.WaitAllReturned());
    std::thread stopper([&] { h.context.decoderStop = true; });
    stopper.join();
    h.Stop();
    done = true;
    consumer.join();
    if (format != 0) {
        EXPECT_GT(delivered.load(), 0);  // CD frames depend on the wall clock
    }
    EXPECT_GT(h.info.m_evsEventRate.load(), 0.0);
}

// A thread interruption ends each body at the start of its next cycle, with the
// stop flag still clear.
TEST_P(ThreadsTogether, AnInterruptionEndsTheBody) {
    const auto& [format, family] = GetParam();
    DecoderHarness h(family, 64, 48, 1, 64 * 48 * 3);
    h.Run(EvsDecoderBodyFor(format));
    h.Interrupt();
    EXPECT_TRUE(h.WaitEnded(3s));
    EXPECT_TRUE(h.JoinFor(10s));
    EXPECT_TRUE(h.Ended());
    EXPECT_FALSE(h.context.decoderStop.load());
}

// The socket family logs an event buffer it cannot take (here a killed wait) with
// the code, and waits again.
TEST(SocketEventBuffers, AFailedTakeIsLoggedWithItsCode) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "EvsCDDecoderThread(): Failed to get next eventbuffer: -1012."},
        {1, "EvsRawDecoderXYTPThread(): Failed to get next eventbuffer: -1012."},
        {3, "EvsCDDecoderThread(): Failed to get next eventbuffer: -1012."},
    };
    for (const auto& [format, text] : cases) {
        DecoderHarness h(EvsFamily::Socket, 64, 48, 1, 64 * 48);
        h.Run(EvsDecoderBodyFor(format));
        h.events.KillWaitOnNewBuffer();
        h.Feed(Words({0x8001}), 1);  // taken by the next wait
        ASSERT_TRUE(h.WaitAllReturned());
        h.Stop();
        EXPECT_TRUE(h.log.Has(200, text)) << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ThreadsTogether,
                         ::testing::Combine(::testing::Values(int64_t(0), int64_t(1), int64_t(3)),
                                            ::testing::Values(EvsFamily::Driver, EvsFamily::Socket)),
                         [](const auto& info) { return FormatName(info.param); });

}  // namespace
}  // namespace GenTL::testing
