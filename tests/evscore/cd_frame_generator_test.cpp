// The frame generator: what a frame shows (every theme the decoder threads pass, in
// colour and in grey), its pacing in wall-clock time, and callers adding events
// while frames render.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "evscore/cd_frame_generator.h"

namespace tavric::evs {
namespace {

using namespace std::chrono_literals;

struct Theme {
    const char* name;
    cv::Scalar background, positive, negative;
};

// The decoder threads' themes (Light, Dark, CoolWarm, Gray).
const Theme kThemes[] = {
    {"Light", {255, 255, 255, 0}, {200, 126, 64, 0}, {52, 37, 30, 0}},
    {"Dark", {52, 37, 30, 0}, {255, 255, 255, 0}, {200, 143, 255, 0}},
    {"CoolWarm", {237, 224, 217, 0}, {117, 113, 255, 0}, {198, 123, 87, 0}},
    {"Gray", {128, 128, 128, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}},
};

// The frames a generator hands over, copied.
struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<int64_t, cv::Mat>> frames;
    int count = 0;
    CDFrameGenerator::Callback Callback(bool keep = true) {
        return [this, keep](int64_t ts, cv::Mat& frame) {
            std::lock_guard<std::mutex> lock(mutex);
            if (keep) frames.emplace_back(ts, frame.clone());
            ++count;
            cv.notify_all();
        };
    }
};

std::vector<uint8_t> Pixel(const cv::Mat& frame, int x, int y) {
    const uint8_t* p = frame.ptr<uint8_t>(y) + x * frame.channels();
    return std::vector<uint8_t>(p, p + frame.channels());
}

std::vector<uint8_t> Expected(const cv::Scalar& colour, bool colored) {
    if (!colored) return {uint8_t(colour[0])};
    return {uint8_t(colour[0]), uint8_t(colour[1]), uint8_t(colour[2])};
}

class ThemeFrames : public ::testing::TestWithParam<std::tuple<Theme, bool>> {};

// Frame time 5000 us, accumulation 1000 us: events in (4000, 5000] show their newest
// polarity's colour; older ones, one exactly at 4000 and pixels without events show
// the background; events outside the frame change nothing.
TEST_P(ThemeFrames, EventsInsideTheWindowShowTheirPolarity) {
    const auto& [theme, colored] = GetParam();
    constexpr int kW = 16, kH = 8;
    CDFrameGenerator gen(kW, kH, false);
    gen.set_colors(theme.background, theme.positive, theme.negative, colored);
    gen.set_display_accumulation_time_us(1000);
    Recorder rec;
    ASSERT_TRUE(gen.start(1, rec.Callback()));
    const std::vector<EventCD> events = {
        {1, 1, 1, 3000},   // too old
        {2, 1, 1, 4000},   // on the window's open end
        {3, 1, 0, 4500},   // negative, inside
        {4, 2, 1, 4200},   // replaced by the next event of its pixel
        {4, 2, 0, 4800},   //
        {15, 7, 1, 5000},  // positive, the newest
        {16, 0, 1, 9000},  // outside the frame: ignored, also for the frame time
        {0, 8, 1, 9000},
    };
    gen.add_events(events.data(), events.data() + events.size());
    ASSERT_TRUE(gen.RenderNowForTesting());
    gen.stop();

    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_FALSE(rec.frames.empty());
    const auto& [ts, frame] = rec.frames.back();
    EXPECT_EQ(ts, 5000);
    EXPECT_EQ(frame.type(), colored ? CV_8UC3 : CV_8UC1);
    EXPECT_EQ(frame.cols, kW);
    EXPECT_EQ(frame.rows, kH);
    EXPECT_TRUE(frame.isContinuous());
    const auto bg = Expected(theme.background, colored);
    EXPECT_EQ(Pixel(frame, 1, 1), bg);
    EXPECT_EQ(Pixel(frame, 2, 1), bg);
    EXPECT_EQ(Pixel(frame, 3, 1), Expected(theme.negative, colored));
    EXPECT_EQ(Pixel(frame, 4, 2), Expected(theme.negative, colored));
    EXPECT_EQ(Pixel(frame, 15, 7), Expected(theme.positive, colored));
    EXPECT_EQ(Pixel(frame, 0, 0), bg);
    EXPECT_EQ(Pixel(frame, 0, 7), bg);
}

INSTANTIATE_TEST_SUITE_P(AllThemes, ThemeFrames, ::testing::Combine(::testing::ValuesIn(kThemes), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "Colour" : "Grey");
                         });

// The one wall-clock case: at 30 fps, a second of events gives about 30 frames, and
// no frame comes while no events do.
TEST(FramePacing, ThirtyFramesASecondWhileEventsCome) {
    CDFrameGenerator gen(64, 48, false);
    Recorder rec;
    ASSERT_TRUE(gen.start(30, rec.Callback(false)));
    EXPECT_FALSE(gen.start(30, rec.Callback(false)));  // already running
    const auto start = std::chrono::steady_clock::now();
    int64_t t = 0;
    while (std::chrono::steady_clock::now() - start < 1s) {
        const EventCD e{uint16_t(t % 64), uint16_t(t % 48), int16_t(t & 1), t};
        gen.add_events(&e, &e + 1);
        ++t;
        std::this_thread::yield();
    }
    gen.stop();
    int frames;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        frames = rec.count;
    }
    EXPECT_GE(frames, 15);
    EXPECT_LE(frames, 45);
    EXPECT_FALSE(gen.stop());  // stopped already
}

TEST(FramePacing, StartRefusesNoRateOrNoCallback) {
    CDFrameGenerator gen(8, 8);
    Recorder rec;
    EXPECT_FALSE(gen.start(0, rec.Callback()));
    EXPECT_FALSE(gen.start(30, nullptr));
    EXPECT_FALSE(gen.RenderNowForTesting());
}

// Decoder threads add events while the render thread and a test caller render;
// under TSan this shows the pixel state is only touched under its lock.
TEST(FrameRace, AddEventsWhileFramesRender) {
    constexpr int kW = 32, kH = 16;
    CDFrameGenerator gen(kW, kH, false);
    gen.set_display_accumulation_time_us(50);
    Recorder rec;
    ASSERT_TRUE(gen.start(1000, rec.Callback(false)));
    std::atomic<bool> done{false};
    auto adder = [&](int16_t p) {
        std::vector<EventCD> batch(64);
        for (int64_t round = 0; round < 2000; ++round) {
            for (size_t i = 0; i < batch.size(); ++i)
                batch[i] = {uint16_t(i % kW), uint16_t((i + round) % kH), p, round};
            gen.add_events(batch.data(), batch.data() + batch.size());
        }
    };
    std::thread a(adder, int16_t(0)), b(adder, int16_t(1));
    std::thread renderer([&] {
        while (!done) gen.RenderNowForTesting();
    });
    gen.set_colors({1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, true);
    a.join();
    b.join();
    done = true;
    renderer.join();
    {
        std::unique_lock<std::mutex> lock(rec.mutex);
        EXPECT_TRUE(rec.cv.wait_for(lock, 5s, [&] { return rec.count > 0; }));
    }
    gen.stop();
}

}  // namespace
}  // namespace tavric::evs
