// The XYTPFrame and RawFrameDecoded decoder threads of both stream families, over
// real buffer state machines: their start and trigger lines, the records and the
// buffers' fields, the 256-byte room rule, starvation at each site, and event
// buffers skipped for want of a consumer buffer that still move the time on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>

#include "gentl/evs/evs_records.h"
#include "tests/gentl/evs/evs_decoder_harness.h"

namespace GenTL::testing {
namespace {

constexpr int32_t kRecordW = 64, kRecordH = 48;

constexpr bool kXytp = true, kRaw = false;

DecoderHarness::Body BodyOf(bool xytp) { return xytp ? RunEvsXytpDecoder : RunEvsRawDecoder; }

struct LineCase {
    const char* name;
    bool xytp;
    EvsFamily family;
    LogLine start;
    LogLine trigger;
};

class RecordDecoderLines : public ::testing::TestWithParam<LineCase> {};

// The start line and the accepted-trigger line of each body and family.
TEST_P(RecordDecoderLines, StartAndTriggerLines) {
    const LineCase& c = GetParam();
    DecoderHarness h(c.family, kRecordW, kRecordH, 1, 4096);
    h.Run(BodyOf(c.xytp));
    h.Feed(Words({TimeHigh(1), TimeLow(2), 0xA101}), 9);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    ASSERT_FALSE(h.log.Lines().empty());
    EXPECT_EQ(h.log.Lines()[0], c.start);
    EXPECT_TRUE(h.log.Has(c.trigger.level, c.trigger.message)) << c.trigger.message;
    EvsTriggerRecord r;
    ASSERT_TRUE(h.context.triggers->TryPop(r));
    EXPECT_EQ(r.blockId, 9u);
    EXPECT_EQ(r.timeUs, 4098u);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RecordDecoderLines,
    ::testing::Values(LineCase{"XytpDriver",
                               kXytp,
                               EvsFamily::Driver,
                               {500, "DataStreamGevEvsLwf::EvsRawDecodedXYTPThread(): Starting."},
                               {400, "EvsRawDecodedXYTPThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4098."}},
                      LineCase{"XytpSocket",
                               kXytp,
                               EvsFamily::Socket,
                               {400, "DataStreamGevUDPEvs::EvsRawDecoderXYTPThread(): Starting"},
                               {500, "EvsDecoderThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4098."}},
                      LineCase{"RawDriver",
                               kRaw,
                               EvsFamily::Driver,
                               {500, "DataStreamGevEvsLwf::EvsRawDecodedThread(): Starting."},
                               {400, "EvsRawDecodedThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4098."}},
                      LineCase{"RawSocket",
                               kRaw,
                               EvsFamily::Socket,
                               {400, "DataStreamGevUDPEvs::EvsRawDecoderThread(): Starting"},
                               {500, "EvsDecoderThread(): EXT_TRIGGER Event: Value: 1, Id: 1, Time: 4098."}}),
    [](const auto& info) { return std::string(info.param.name); });

class XytpDecoder : public ::testing::TestWithParam<EvsFamily> {};

// n events give one buffer of n records: the event buffer's block id and timestamp,
// TavricXYTP128f, the sensor size; t as the nearest float (20,000,001 -> 2e7).
TEST_P(XytpDecoder, OneBufferOfRecordsPerEventBuffer) {
    DecoderHarness h(GetParam(), kRecordW, kRecordH, 1, 4096);
    h.Run(RunEvsXytpDecoder);
    // 20,000,001 us: past one wrap of the 24-bit time (0x1000000 + 0x312D01).
    h.Feed(Words({TimeHigh(0xFFF), TimeHigh(0x000), TimeHigh(0x312), TimeLow(0xD01), AddrY(7), AddrX(3, 1), 0x3000 | 10,
                  0x4005}),
           77, 123456789, 4, 2);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    Buffer& b = BufferAt(d);
    EXPECT_EQ(b.sizeFilled, 3u * 16);
    EXPECT_EQ(b.frameId, 77u);
    EXPECT_EQ(b.timestamp, 123456789u);
    EXPECT_EQ(b.pixelFormat, 0x82804556u);
    EXPECT_EQ(b.width, uint64_t(kRecordW));
    EXPECT_EQ(b.height, uint64_t(kRecordH));
    EXPECT_EQ(b.xOffset, 4u);
    EXPECT_EQ(b.yOffset, 2u);
    XytpEventRecord r[3];
    std::memcpy(r, b.base, sizeof r);
    EXPECT_EQ(r[0].x, 3.0f);
    EXPECT_EQ(r[0].y, 7.0f);
    EXPECT_EQ(r[0].t, 20000000.0f);
    EXPECT_EQ(r[0].p, 1.0f);
    EXPECT_EQ(r[1].x, 10.0f);
    EXPECT_EQ(r[2].x, 12.0f);
    EXPECT_EQ(r[2].p, 0.0f);
    std::lock_guard<std::mutex> lock(h.core.calls.mutex);
    ASSERT_EQ(h.core.calls.data.size(), 1u);
    EXPECT_EQ(h.core.calls.data[0], std::make_pair(int64_t(20000001), int64_t(3)));
}

struct OutsideCase {
    const char* name;
    std::vector<uint16_t> events;  // after the time words
    uint64_t records;
    bool outside;
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class XytpOutsideTheSensor : public ::testing::TestWithParam<std::tuple<OutsideCase, EvsFamily>> {};

// Records outside the sensor are kept as decoded, but their buffer is flagged
// incomplete and counted, so a consumer can tell.
TEST_P(XytpOutsideTheSensor, FlagTheBufferIncomplete) {
    const auto& [c, family] = GetParam();
    DecoderHarness h(family, kRecordW, kRecordH, 1, 4096);
    h.Run(RunEvsXytpDecoder);
    std::vector<uint16_t> words{TimeHigh(1), TimeLow(2)};
    words.insert(words.end(), c.events.begin(), c.events.end());
    h.Feed(Words(words), 5);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    Buffer& b = BufferAt(d);
    EXPECT_EQ(b.sizeFilled, c.records * 16);
    EXPECT_EQ(bool(b.incomplete), c.outside);
    EXPECT_EQ(h.info.m_cumulativeIncompleteImageCount.load(), c.outside ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XytpOutsideTheSensor,
    ::testing::Combine(
        ::testing::Values(OutsideCase{"Inside", {AddrY(kRecordH - 1), AddrX(kRecordW - 1)}, 1, false},
                          OutsideCase{"Row", {AddrY(kRecordH), AddrX(3)}, 1, true},
                          OutsideCase{"RowFarOut", {AddrY(2047), AddrX(3), AddrY(1), AddrX(4)}, 2, true},
                          OutsideCase{"Column", {AddrY(1), AddrX(kRecordW)}, 1, true},
                          OutsideCase{
                              "VectorPastTheWidth", {AddrY(1), uint16_t(0x3000 | (kRecordW - 2)), 0x400F}, 4, true}),
        ::testing::Values(EvsFamily::Driver, EvsFamily::Socket)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == EvsFamily::Driver ? "Driver" : "Socket");
    });

// A hostile sender's blocks of random words on a 640 x 480 sensor: nothing
// crashes, and exactly the buffers holding a record outside the sensor are
// flagged incomplete.
TEST_P(XytpDecoder, RandomWordsFlagEveryBufferWithARecordOutsideTheSensor) {
    constexpr int32_t kWidth = 640, kHeight = 480;
    DecoderHarness h(GetParam(), kWidth, kHeight, 1, 256 * 1024);
    h.Run(RunEvsXytpDecoder);
    std::mt19937 rng(96);
    std::uniform_int_distribution<int> word(0, 0xFFFF);
    int flagged = 0, clean = 0;
    for (uint64_t block = 1; block <= 40; ++block) {
        std::vector<uint16_t> words{TimeHigh(1)};
        // Some blocks only of rows and columns, so that clean buffers come too.
        const bool addresses = block % 4 == 0;
        for (int i = 0; i < 1000; ++i)
            words.push_back(addresses
                                ? uint16_t(i % 2 ? AddrX(uint16_t(word(rng) % kWidth)) : AddrY(uint16_t(i % kHeight)))
                                : uint16_t(word(rng)));
        h.Feed(Words(words), block);
        ASSERT_TRUE(h.WaitAllReturned());
        BUFFER_HANDLE d = h.Delivered(2000);
        if (!d) continue;
        Buffer& b = BufferAt(d);
        bool outside = false;
        const auto* r = static_cast<const XytpEventRecord*>(b.base);
        for (size_t e = 0; e < b.sizeFilled / sizeof *r; ++e)
            outside = outside || r[e].x >= float(kWidth) || r[e].y >= float(kHeight);
        EXPECT_EQ(bool(b.incomplete), outside) << "block " << block;
        (outside ? flagged : clean) += 1;
        h.images.QueueBufferToInput(d);
    }
    h.Stop();
    EXPECT_GT(flagged, 0);
    EXPECT_GT(clean, 0);
    EXPECT_EQ(h.info.m_cumulativeIncompleteImageCount.load(), uint64_t(flagged));
}

// An event buffer with only time words: the consumer buffer goes back to the input
// queue and nothing is delivered.
TEST_P(XytpDecoder, NoEventsNoDelivery) {
    DecoderHarness h(GetParam(), kRecordW, kRecordH, 1, 4096);
    h.Run(RunEvsXytpDecoder);
    h.Feed(Words({TimeHigh(1), TimeLow(5), TimeHigh(2)}), 3);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    EXPECT_EQ(h.Delivered(), nullptr);
    EXPECT_EQ(h.images.GetInputQueueCount(), 1u);
}

// Without a consumer buffer the event buffer goes back undecoded (its trigger never
// reaches the queue): the driver family logs once and again when a buffer is back,
// the socket family at every miss. Each block so lost counts as an underrun.
TEST_P(XytpDecoder, StarvationLines) {
    const bool driver = GetParam() == EvsFamily::Driver;
    DecoderHarness h(GetParam(), kRecordW, kRecordH, 0, 4096);
    std::atomic<uint64_t> underruns{0};
    h.context.underruns = &underruns;
    h.Run(RunEvsXytpDecoder);
    h.Feed(Words({TimeHigh(1), 0xA001}), 5);
    h.Feed(Words({TimeHigh(1), 0xA001}), 6);
    ASSERT_TRUE(h.WaitAllReturned());
    h.AddConsumerBuffer(4096);
    h.Feed(Words({TimeHigh(1), AddrX(1)}), 7);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    if (driver) {
        EXPECT_EQ(h.log.Count("EvsRawDecodedXYTPThread(BlockId(1): 5): Starved of image buffers."), 1);
        EXPECT_EQ(h.log.Count("EvsRawDecodedXYTPThread(BlockId(1): 6): Starved of image buffers."), 0);
        EXPECT_EQ(h.log.Count("EvsRawDecodedXYTPThread(BlockId(1): 7): Image buffer available."), 1);
    } else {
        EXPECT_EQ(h.log.Count("EvsRawDecoderXYTPThread(BlockId(1): 5): Starved of Image Buffers."), 1);
        EXPECT_EQ(h.log.Count("EvsRawDecoderXYTPThread(BlockId(1): 6): Starved of Image Buffers."), 1);
    }
    EvsTriggerRecord r;
    EXPECT_FALSE(h.context.triggers->TryPop(r));
    EXPECT_NE(h.Delivered(), nullptr);
    EXPECT_EQ(underruns.load(), 2u);
}

struct OverflowCase {
    const char* name;
    EvsFamily family;
    uint16_t word;  // the word that brings the 50th event
    char site;
};

class XytpOverflow : public ::testing::TestWithParam<OverflowCase> {};

// 1,024 bytes hold 49 records (256 bytes stay free); the 50th event is dropped with
// its site's ERROR line, and so is every later one.
TEST_P(XytpOverflow, TheFiftiethEventIsDropped) {
    const OverflowCase& c = GetParam();
    DecoderHarness h(c.family, kRecordW, kRecordH, 1, 1024);
    std::vector<uint16_t> words = {TimeHigh(0), AddrY(1)};
    for (int i = 0; i < 49; ++i) words.push_back(AddrX(uint16_t(i)));
    words.push_back(0x3000);  // VECT_BASE_X 0
    words.push_back(c.word);  // one event
    words.push_back(AddrX(60));
    h.Run(RunEvsXytpDecoder);
    h.Feed(Words(words), 11);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BufferAt(d).sizeFilled, 49u * 16);
    const std::string line =
        std::string("EvsRawDecodedXYTPThread(BlockId(") + c.site + "): 11): Buffer overflow detected.";
    EXPECT_TRUE(h.log.Has(200, line)) << line;
    // The EVT_ADDR_X after it: site a through the driver, b by socket.
    const char x = c.family == EvsFamily::Driver ? 'a' : 'b';
    EXPECT_TRUE(
        h.log.Has(200, std::string("EvsRawDecodedXYTPThread(BlockId(") + x + "): 11): Buffer overflow detected."));
}

INSTANTIATE_TEST_SUITE_P(Sites, XytpOverflow,
                         ::testing::Values(OverflowCase{"Vect12Driver", EvsFamily::Driver, 0x4001, 'b'},
                                           OverflowCase{"Vect8Driver", EvsFamily::Driver, 0x5001, 'c'},
                                           OverflowCase{"Vect12Socket", EvsFamily::Socket, 0x4001, 'b'},
                                           OverflowCase{"Vect8Socket", EvsFamily::Socket, 0x5001, 'c'}),
                         [](const auto& info) { return std::string(info.param.name); });

class RawDecoder : public ::testing::TestWithParam<EvsFamily> {};

// 1,024-byte buffers roll over after 49 records to a buffer with the next block
// number; the records are the events as EventCD lays them out.
TEST_P(RawDecoder, BuffersRollOverWithTheNextBlockNumber) {
    DecoderHarness h(GetParam(), kRecordW, kRecordH, 3, 1024);
    std::vector<uint16_t> words = {TimeHigh(0), TimeLow(9), AddrY(2)};
    for (int i = 0; i < 60; ++i) words.push_back(AddrX(uint16_t(i), i & 1));
    h.Run(RunEvsRawDecoder);
    h.Feed(Words(words), 31, 555);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE a = h.Delivered(2000), b = h.Delivered(2000);
    h.Stop();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(BufferAt(a).frameId, 1u);
    EXPECT_EQ(BufferAt(b).frameId, 2u);
    EXPECT_EQ(BufferAt(a).sizeFilled, 49u * 16);
    EXPECT_EQ(BufferAt(b).sizeFilled, 11u * 16);
    EXPECT_EQ(BufferAt(b).pixelFormat, 0x01080001u);
    EXPECT_EQ(BufferAt(b).timestamp, 555u);
    DecodedEventRecord r;
    std::memcpy(&r, static_cast<uint8_t*>(BufferAt(b).base) + 16, sizeof r);  // event 50
    EXPECT_EQ(r.x, 50);
    EXPECT_EQ(r.y, 2);
    EXPECT_EQ(r.p, 0);
    EXPECT_EQ(r.zero, 0);
    EXPECT_EQ(r.t, 9u);
}

// A buffer of 2 x W x H bytes: the driver family describes all of it (height 2H),
// the socket family the sensor (H).
TEST_P(RawDecoder, HeightByFamily) {
    DecoderHarness h(GetParam(), kRecordW, kRecordH, 1, 2 * kRecordW * kRecordH);
    h.Run(RunEvsRawDecoder);
    h.Feed(Words({TimeHigh(0), AddrX(1)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BufferAt(d).height, uint64_t(GetParam() == EvsFamily::Driver ? 2 * kRecordH : kRecordH));
    EXPECT_EQ(BufferAt(d).width, uint64_t(kRecordW));
}

// Without a sensor width yet the driver family's height is 0, not a division by 0.
TEST(RawDecoderDriver, NoSensorWidthGivesHeightZero) {
    DecoderHarness h(EvsFamily::Driver, 0, 0, 1, 4096);
    h.Run(RunEvsRawDecoder);
    h.Feed(Words({TimeHigh(0), AddrX(1)}), 1);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(BufferAt(d).height, 0u);
}

struct SiteCase {
    char site;
    uint16_t word;  // the word of the 50th event (none for site 1)
};

class RawStarvation : public ::testing::TestWithParam<std::tuple<SiteCase, EvsFamily>> {};

// The four sites: no buffer for the event buffer (1), or none for the event after a
// full one, by EVT_ADDR_X (2), VECT_12 (3) and VECT_8 (4).
TEST_P(RawStarvation, EachSiteHasItsLine) {
    const auto& [c, family] = GetParam();
    const bool driver = family == EvsFamily::Driver;
    DecoderHarness h(family, kRecordW, kRecordH, c.site == '1' ? 0 : 1, 1024);
    std::vector<uint16_t> words = {TimeHigh(0), AddrY(1)};
    for (int i = 0; i < 49; ++i) words.push_back(AddrX(uint16_t(i)));
    if (c.site != '1') {
        if (c.word != AddrX(50)) words.push_back(0x3000);
        words.push_back(c.word);
    }
    h.Run(RunEvsRawDecoder);
    h.Feed(Words(words), 21);
    ASSERT_TRUE(h.WaitAllReturned());
    h.Stop();
    const std::string line =
        driver ? std::string("EvsRawDecodedThread(BlockId(") + c.site + "): 21): Starved of image buffers."
               : std::string("EvsRawDecoderThread(BlockId(") + c.site + "): 21): Starved of Image Buffers.";
    EXPECT_TRUE(h.log.Has(400, line)) << line;
    if (c.site != '1') {
        BUFFER_HANDLE d = h.Delivered();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(BufferAt(d).sizeFilled, 49u * 16);
    }
}

INSTANTIATE_TEST_SUITE_P(Sites, RawStarvation,
                         ::testing::Combine(::testing::Values(SiteCase{'1', 0}, SiteCase{'2', AddrX(50)},
                                                              SiteCase{'3', 0x4001}, SiteCase{'4', 0x5001}),
                                            ::testing::Values(EvsFamily::Driver, EvsFamily::Socket)),
                         [](const auto& info) {
                             return std::string("Site") + std::get<0>(info.param).site + Name(std::get<1>(info.param));
                         });

class SkippedBuffers : public ::testing::TestWithParam<std::tuple<bool, EvsFamily>> {};

// An event buffer skipped for want of a consumer buffer still moves the time on: a
// 24-bit wrap inside it counts for the events after it.
TEST_P(SkippedBuffers, KeepTheTimeWrap) {
    const auto& [xytp, family] = GetParam();
    DecoderHarness h(family, kRecordW, kRecordH, 0, 4096);
    h.Run(BodyOf(xytp));
    h.Feed(Words({TimeHigh(0xFFF), AddrX(1), TimeHigh(0x000), AddrX(2)}), 1);  // skipped: wraps
    ASSERT_TRUE(h.WaitAllReturned());
    h.AddConsumerBuffer(4096);
    h.Feed(Words({TimeHigh(0x001), TimeLow(2), AddrX(3)}), 2);
    ASSERT_TRUE(h.WaitAllReturned());
    BUFFER_HANDLE d = h.Delivered(2000);
    h.Stop();
    ASSERT_NE(d, nullptr);
    const uint64_t expected = 0x1001002;
    if (xytp) {
        XytpEventRecord r;
        std::memcpy(&r, BufferAt(d).base, sizeof r);
        EXPECT_EQ(r.t, float(expected));
    } else {
        DecodedEventRecord r;
        std::memcpy(&r, BufferAt(d).base, sizeof r);
        EXPECT_EQ(r.t, expected);
    }
}

// The rest of an event buffer lost at a full raw buffer with none free (site 2)
// still moves the time on.
TEST(SkippedBufferRest, KeepsTheTimeWrap) {
    for (EvsFamily family : {EvsFamily::Driver, EvsFamily::Socket}) {
        DecoderHarness h(family, kRecordW, kRecordH, 1, 1024);
        std::vector<uint16_t> words = {TimeHigh(0xFFF), AddrY(1)};
        for (int i = 0; i < 50; ++i) words.push_back(AddrX(uint16_t(i)));  // the 50th starves
        words.push_back(TimeHigh(0x000));                                  // the wrap, in the lost rest
        h.Run(RunEvsRawDecoder);
        h.Feed(Words(words), 1);
        ASSERT_TRUE(h.WaitAllReturned());
        BUFFER_HANDLE full = h.Delivered(2000);
        ASSERT_NE(full, nullptr);
        h.images.QueueBufferToInput(full);
        h.Feed(Words({TimeHigh(0x001), AddrX(3)}), 2);
        ASSERT_TRUE(h.WaitAllReturned());
        BUFFER_HANDLE d = h.Delivered(2000);
        h.Stop();
        ASSERT_NE(d, nullptr);
        DecodedEventRecord r;
        std::memcpy(&r, BufferAt(d).base, sizeof r);
        EXPECT_EQ(r.t, 0x1001000u) << Name(family);
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, SkippedBuffers,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(EvsFamily::Driver, EvsFamily::Socket)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Xytp" : "Raw") +
                                    Name(std::get<1>(info.param));
                         });

INSTANTIATE_TEST_SUITE_P(Families, XytpDecoder, ::testing::Values(EvsFamily::Driver, EvsFamily::Socket),
                         [](const auto& info) { return std::string(Name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Families, RawDecoder, ::testing::Values(EvsFamily::Driver, EvsFamily::Socket),
                         [](const auto& info) { return std::string(Name(info.param)); });

}  // namespace
}  // namespace GenTL::testing
