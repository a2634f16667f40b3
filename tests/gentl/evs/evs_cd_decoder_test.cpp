// The CDFrame decoder thread of both stream families, over real buffer state
// machines and recording fakes of the generator, the estimator and the log: its
// start, batches, frames, starvation, trigger records and the abort on bad data.
#include <gtest/gtest.h>

#include <random>

#include "platform/thread_priority.h"
#include "tests/gentl/evs/evs_decoder_harness.h"

namespace GenTL::testing {
namespace {

constexpr int32_t kW = 64, kH = 48;

const auto kFamilies = ::testing::Values(EvsFamily::Driver, EvsFamily::Socket);
auto FamilyName = [](const auto& info) { return std::string(Name(info.param)); };

class CdDecoder : public ::testing::TestWithParam<EvsFamily> {};

// Start: the family's start line and level; the generator made (w, h), coloured by
// the theme, with the accumulation time and the rate truncated; the estimator's
// rate becomes StreamEvsEventRate.
TEST_P(CdDecoder, StartsWithTheStreamsSettings) {
    DecoderHarness h(GetParam(), kW, kH, 2, kW * kH * 3);
    h.info.m_evsBitDepth = 1;
    h.info.m_evsColorTheme = 2;  // CoolWarm
    h.info.m_frameGeneratorAccumTimeUs = 12345;
    h.info.m_frameGeneratorFps = 29.97;
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(1)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    h.core.rateCallback(10000, 4321.0, 1.0);
    EXPECT_EQ(h.info.m_evsEventRate.load(), 4321.0);
    h.Stop();
    const bool driver = GetParam() == EvsFamily::Driver;
    ASSERT_FALSE(h.log.Lines().empty());
    const LogLine start = driver ? LogLine{500, "DataStreamGevEvsLwf::EvsDecoderThread(): Starting."}
                                 : LogLine{400, "DataStreamGevUDPEvs::EvsCDDecoderThread(): Starting"};
    EXPECT_EQ(h.log.Lines()[0], start);
    std::lock_guard<std::mutex> lock(h.core.calls.mutex);
    EXPECT_EQ(h.core.madeWidth, kW);
    EXPECT_EQ(h.core.madeHeight, kH);
    EXPECT_TRUE(h.core.calls.colorsSet);
    EXPECT_TRUE(h.core.calls.colored);
    EXPECT_EQ(h.core.calls.background, cv::Scalar(237, 224, 217, 0));
    EXPECT_EQ(h.core.calls.positive, cv::Scalar(117, 113, 255, 0));
    EXPECT_EQ(h.core.calls.negative, cv::Scalar(198, 123, 87, 0));
    EXPECT_EQ(h.core.calls.accumulation, 12345u);
    EXPECT_EQ(h.core.calls.fps, 29);
    EXPECT_EQ(h.core.calls.starts, 1);
    EXPECT_EQ(h.core.calls.stops, driver ? 0 : 1);  // the socket family stops it first
    EXPECT_FALSE(h.core.calls.generatorAlive);
}

// Grey themes give every component the colour's first; a theme outside 0..3 sets no
// colours.
TEST_P(CdDecoder, GreyAndUnknownThemes) {
    for (int64_t theme : {0, 7}) {
        DecoderHarness h(GetParam(), kW, kH, 1, kW * kH);
        h.info.m_evsBitDepth = 0;
        h.info.m_evsColorTheme = theme;
        h.Run(RunEvsCdDecoder);
        h.Feed(Words({TimeHigh(1)}), 1);
        ASSERT_TRUE(h.WaitAllReturned());
        h.Stop();
        std::lock_guard<std::mutex> lock(h.core.calls.mutex);
        EXPECT_EQ(h.core.calls.colorsSet, theme == 0);
        if (theme == 0) {
            EXPECT_FALSE(h.core.calls.colored);
            EXPECT_EQ(h.core.calls.background, cv::Scalar::all(255));
            EXPECT_EQ(h.core.calls.positive, cv::Scalar::all(200));
            EXPECT_EQ(h.core.calls.negative, cv::Scalar::all(52));
        }
    }
}

// Exactly one family batch in a buffer: one full batch while decoding, then an
// empty one at the buffer's end (62,500 through the driver, 1,000,000 by socket).
TEST_P(CdDecoder, BatchesOfTheFamilysSize) {
    const bool driver = GetParam() == EvsFamily::Driver;
    const size_t n = driver ? 62500 : 1000000;
    std::vector<uint16_t> words = {TimeHigh(0), AddrY(3)};
    size_t events = 0;
    while (events + 12 <= n) {
        words.push_back(0x3000 | 16);  // VECT_BASE_X 16
        words.push_back(0x4FFF);       // 12 events
        events += 12;
    }
    while (events < n) words.push_back(AddrX(uint16_t(events++ % kW)));
    DecoderHarness h(GetParam(), kW, kH, 1, kW * kH, words.size() * 2);
    h.Run(RunEvsCdDecoder);
    h.Feed(Words(words), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    std::lock_guard<std::mutex> lock(h.core.calls.mutex);
    EXPECT_EQ(h.core.calls.batches, (std::vector<size_t>{n, 0}));
    ASSERT_EQ(h.core.calls.data.size(), 2u);
    EXPECT_EQ(h.core.calls.data[0].second, int64_t(n));
    EXPECT_EQ(h.core.calls.data[1].second, 0);
}

struct FrameCase {
    EvsFamily family;
    int64_t bitDepth;
    uint64_t pixelFormat;
    int channels;
};

class CdFrames : public ::testing::TestWithParam<FrameCase> {};

// Frames: consecutive ids from 1, the pixel format of the bit depth, the frame's
// bytes, ts x 1000 as the timestamp, the first event buffer's offsets and the
// sensor height in the trailer; a buffer one byte short takes what fits and says so.
TEST_P(CdFrames, EachFrameFillsOneConsumerBuffer) {
    const FrameCase c = GetParam();
    const uint64_t bytes = uint64_t(kW) * kH * uint64_t(c.channels);
    DecoderHarness h(c.family, kW, kH, 2, bytes);
    h.AddConsumerBuffer(bytes - 1);
    h.info.m_evsBitDepth = c.bitDepth;
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(1), AddrY(2), AddrX(5)}), 7, 0, 16, 8);
    h.Feed(Words({TimeHigh(2)}), 8, 0, 99, 99);
    ASSERT_TRUE(h.WaitAllReturned());
    cv::Mat frame(kH, kW, c.channels == 3 ? CV_8UC3 : CV_8UC1);
    for (int i = 0; i < 3; ++i) {
        frame.setTo(cv::Scalar::all(10 + i));
        ASSERT_TRUE(h.core.Render(1000 * (i + 1), frame));
        BUFFER_HANDLE d = h.Delivered(1000);
        ASSERT_NE(d, nullptr) << i;
        Buffer& b = BufferAt(d);
        EXPECT_EQ(b.frameId, uint64_t(i + 1));
        EXPECT_EQ(b.payloadType, uint64_t(PAYLOAD_TYPE_IMAGE));
        EXPECT_EQ(b.pixelFormat, c.pixelFormat);
        EXPECT_EQ(b.timestamp, uint64_t(1000 * (i + 1)) * 1000);
        EXPECT_EQ(b.width, uint64_t(kW));
        EXPECT_EQ(b.height, uint64_t(kH));
        EXPECT_EQ(b.xOffset, 16u);
        EXPECT_EQ(b.yOffset, 8u);
        EXPECT_TRUE(b.leaderSeen && b.trailerSeen);
        EXPECT_EQ(b.trailerHeight, uint64_t(kH));
        const bool shortBuffer = i == 2;
        EXPECT_EQ(b.sizeFilled, shortBuffer ? bytes - 1 : bytes);
        EXPECT_EQ(b.dataLargerThanBuffer, shortBuffer);
        EXPECT_EQ(b.incomplete, shortBuffer);
        EXPECT_EQ(static_cast<uint8_t*>(b.base)[b.sizeFilled - 1], uint8_t(10 + i));
    }
    h.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    BitDepths, CdFrames,
    ::testing::Values(FrameCase{EvsFamily::Driver, 1, 0x02180015, 3}, FrameCase{EvsFamily::Driver, 0, 0x01080001, 1},
                      FrameCase{EvsFamily::Socket, 1, 0x02180015, 3}, FrameCase{EvsFamily::Socket, 0, 0x01080001, 1}),
    [](const auto& info) { return std::string(Name(info.param.family)) + (info.param.bitDepth ? "Bgr8" : "Mono8"); });

// Frames without a free consumer buffer are dropped: the driver family says so once
// per episode and again when a buffer is back, the socket family at every miss; ids
// stay consecutive.
TEST_P(CdDecoder, StarvationIsLoggedAsTheFamilyDoes) {
    const bool driver = GetParam() == EvsFamily::Driver;
    DecoderHarness h(GetParam(), kW, kH, 0, kW * kH);
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(1)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    cv::Mat frame(kH, kW, CV_8UC1, cv::Scalar::all(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.core.Render(i, frame));
    h.AddConsumerBuffer(kW * kH);
    h.AddConsumerBuffer(kW * kH);
    ASSERT_TRUE(h.core.Render(10, frame));
    ASSERT_TRUE(h.core.Render(11, frame));
    h.Stop();
    const std::string starved =
        driver ? "EvsDecoderThread(): Starved of image buffers." : "EvsCDDecoderThread(): No image buffers available.";
    EXPECT_EQ(h.log.Count(starved), driver ? 1 : 3);
    EXPECT_EQ(h.log.Count("EvsDecoderThread(): Image Buffer available."), driver ? 1 : 0);
    BUFFER_HANDLE a = h.Delivered(), b = h.Delivered();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(BufferAt(a).frameId, 1u);
    EXPECT_EQ(BufferAt(b).frameId, 2u);
}

// NewestOnly (socket family): the output queue is flushed back before a delivery, so
// only the newest frame waits.
TEST(CdDecoderSocket, NewestOnlyKeepsOnlyTheNewestFrame) {
    DecoderHarness h(EvsFamily::Socket, kW, kH, 3, kW * kH);
    h.handlingMode = kNewestOnly;
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(1)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    cv::Mat frame(kH, kW, CV_8UC1, cv::Scalar::all(1));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.core.Render(i, frame));
    h.Stop();
    EXPECT_EQ(h.images.GetOutputQueueCount(), 1u);
    BUFFER_HANDLE d = h.Delivered();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BufferAt(d).frameId, 3u);
}

// Trigger words become records of the queue with their word, time and block id; the
// accepted line has the block id through the driver only; a full queue refuses with
// an ERROR line and decoding goes on.
TEST_P(CdDecoder, TriggerWordsGoToTheQueue) {
    const bool driver = GetParam() == EvsFamily::Driver;
    DecoderHarness h(GetParam(), kW, kH, 1, kW * kH);
    h.context.triggers = std::make_shared<EvsTriggerQueue>(2);  // room for one
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(1), TimeLow(0x23), 0xA101, 0xA000, AddrX(4)}), 42);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    EXPECT_TRUE(h.log.Has(400, driver ? "EvsDecoderThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4131, Bid: 42."
                                      : "EvsDecoderThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4131."));
    EXPECT_TRUE(
        h.log.Has(200,
                  "EvsDecoderThread(): EXT_TRIGGER Event: Failed to add trigger event to queue. Value: 0, Id: 0, "
                  "Time: 4131."));
    EvsTriggerRecord r;
    ASSERT_TRUE(h.context.triggers->TryPop(r));
    EXPECT_EQ(r.triggerWord, 0xA101);
    EXPECT_EQ(r.timeUs, 0x1023u);
    EXPECT_EQ(r.blockId, 42u);
    std::lock_guard<std::mutex> lock(h.core.calls.mutex);
    ASSERT_EQ(h.core.calls.events.size(), 1u);  // decoding went on after the refusal
}

// A consumer that reads no triggers: the full queue's first refusal is logged
// whole, the rest as counts at most once a second.
TEST_P(CdDecoder, AFullTriggerQueueLogsItsRefusalsAsACount) {
    DecoderHarness h(GetParam(), kW, kH, 1, kW * kH);
    h.context.triggers = std::make_shared<EvsTriggerQueue>(2);  // room for one
    constexpr int kTriggers = 2000;
    std::vector<uint16_t> words{TimeHigh(1), TimeLow(0x23)};
    for (int i = 0; i < kTriggers; ++i) words.push_back(0xA101);
    const auto started = std::chrono::steady_clock::now();
    h.Run(RunEvsCdDecoder);
    h.Feed(Words(words), 42);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    const std::string first =
        "EvsDecoderThread(): EXT_TRIGGER Event: Failed to add trigger event to queue. Value: 1, Id: 1, Time: 4131.";
    EXPECT_EQ(h.log.Count(first), 1);
    int lines = 0;
    uint64_t counted = 0;
    const std::string prefix = "EvsDecoderThread(): EXT_TRIGGER Event: Failed to add ";
    for (const auto& l : h.log.Lines()) {
        if (l.message.rfind(prefix, 0) != 0) continue;
        EXPECT_EQ(l.level, 200);
        ++lines;
        if (l.message != first) counted += std::stoull(l.message.substr(prefix.size()));
    }
    EXPECT_LE(lines, 1 + int(seconds.count()) + 1) << "more than one line a second";
    EXPECT_LE(counted, uint64_t(kTriggers - 1));
}

// A hostile sender's random words: the decoder ends on the first row, column or
// trigger word it cannot take, saying why, and nothing crashes.
TEST_P(CdDecoder, RandomWordsEndTheDecoderWithItsReason) {
    DecoderHarness h(GetParam(), 640, 480, 1, 640 * 480);
    h.Run(RunEvsCdDecoder);
    std::mt19937 rng(96);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    std::vector<uint16_t> words{TimeHigh(1)};
    for (int i = 0; i < 4000; ++i) words.push_back(uint16_t(word(rng)));
    h.Feed(Words(words), 1);
    ASSERT_TRUE(h.WaitEnded());
    int reasons = 0;
    for (const auto& l : h.log.Lines())
        reasons += l.level == 200 && l.message.find("Aborting decoder thread.") != std::string::npos;
    EXPECT_EQ(reasons, 1);
    EXPECT_TRUE(h.context.decoderFailed.load());
}

struct AbortCase {
    const char* name;
    std::vector<uint16_t> words;
    const char* driverText;
    const char* socketText;
};

class CdAbort : public ::testing::TestWithParam<std::tuple<AbortCase, EvsFamily>> {};

// Bad data on a 640 x 480 sensor: the family's ERROR line, a consumer waiting for an
// image gets -1012, the event buffer is back, the batch handed on, and the thread
// ends by itself.
TEST_P(CdAbort, BadDataEndsTheThread) {
    const auto& [c, family] = GetParam();
    DecoderHarness h(family, 640, 480, 1, 640 * 480);
    h.Run(RunEvsCdDecoder);
    GC_ERROR waited = 0;
    std::thread consumer([&] {
        BUFFER_HANDLE d = nullptr;
        waited = h.images.WaitOnNewBuffer(&d, 10000);
    });
    h.Feed(Words(c.words), 5);
    ASSERT_TRUE(h.WaitAllReturned());
    ASSERT_TRUE(h.WaitEnded());
    consumer.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
    EXPECT_TRUE(h.context.decoderStop.load());
    EXPECT_TRUE(h.log.Has(200, family == EvsFamily::Driver ? c.driverText : c.socketText));
    std::lock_guard<std::mutex> lock(h.core.calls.mutex);
    EXPECT_EQ(h.core.calls.batches, (std::vector<size_t>{1}));  // the event before it
}

const AbortCase kAborts[] = {
    {"Row",
     {TimeHigh(0), AddrY(1), AddrX(1), AddrY(480)},
     "EvsDecoderThread(): Invalid Event Data detected [ypos = 480, reduce ERC setting. Aborting decoder thread.",
     "EvsDecoderThread(): Invalid Event Data detected [ypos = 480, reduce ERC setting. Aborting decoder thread."},
    {"Column",
     {TimeHigh(0), AddrY(1), AddrX(1), AddrX(640)},
     "EvsDecoderThread(): Invalid Event Data detected [xpos = 640, reduce ERC setting. Aborting decoder thread.",
     "EvsCDDecoderThread(): Invalid Event Data detected [xpos = 640, reduce ERC setting. Aborting decoder thread."},
    {"Trigger",
     {TimeHigh(0), AddrY(1), AddrX(1), 0xA201},
     "EvsDecoderThread(): Invalid Event Data detected, reduce ERC setting. Aborting decoder thread.",
     "EvsCDDecoderThread(): Invalid Event Data detected, reduce ERC setting. Aborting decoder thread."},
};

INSTANTIATE_TEST_SUITE_P(Faults, CdAbort, ::testing::Combine(::testing::ValuesIn(kAborts), kFamilies),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + Name(std::get<1>(info.param));
                         });

// The driver family asks for above-normal priority and logs a refusal with the
// system's error number.
TEST(CdDecoderDriver, PriorityRefusalIsLogged) {
    DecoderHarness h(EvsFamily::Driver, kW, kH, 1, kW * kH);
    const int before = tavric::platform::SetThreadPriorityRefusalForTesting(13);
    h.Run(RunEvsCdDecoder);
    h.Feed(Words({TimeHigh(0)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    tavric::platform::SetThreadPriorityRefusalForTesting(before);
    EXPECT_TRUE(h.log.Has(200, "EvsDecoderThread(): Failed to set Thread priority : 13"));
}

INSTANTIATE_TEST_SUITE_P(Families, CdDecoder, kFamilies, FamilyName);

}  // namespace
}  // namespace GenTL::testing
