// The beam-profile stream and the data reset of the measurement service, over
// the real profiler and its model (results appended), the camera over the fake
// device and a BackendAccess of the test's own; clients in C++ and Python.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "app/camera/tavric_camera.h"
#include "app/profiler/beam_image_profiler.h"
#include "app/remote/halometer_impl.h"
#include "app/store/beam_data_container.h"
#include "app/store/beam_data_model.h"
#include "beamgen/synthetic_beams.h"
#include "tests/app/camera/fake_camera_device.h"
#include "tests/app/remote/remote_test_support.h"

namespace tavric::testing {
namespace {

namespace v4 = mirstad::v4;
using mirstad_sdk::BeamDataModel;
using mirstad_sdk::MetaImage;
using namespace std::chrono_literals;

// Reads one beam-profile stream on a thread of its own.
class ProfileReader {
public:
    explicit ProfileReader(grpc::Channel& channel)
        : stub_(v4::Halometer::NewStub(std::shared_ptr<grpc::Channel>(&channel, [](auto*) {}))) {
        reader_ = stub_->MonitorBeamProfile(&context_, google::protobuf::Empty());
        thread_ = std::thread([this] {
            v4::BeamProfileStream item;
            while (reader_->Read(&item)) {
                std::lock_guard<std::mutex> lock(mutex_);
                items_.push_back(item);
            }
            reader_->Finish();
            ended_ = true;
        });
    }
    ~ProfileReader() {
        context_.TryCancel();
        thread_.join();
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    v4::BeamProfileStream Item(std::size_t i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.at(i);
    }
    bool WaitFor(std::size_t n, std::chrono::milliseconds deadline = 5s) const {
        return PumpUntil([&] { return Count() >= n; }, deadline);
    }
    void Cancel() { context_.TryCancel(); }
    bool Ended() const { return ended_; }

private:
    std::unique_ptr<v4::Halometer::Stub> stub_;
    grpc::ClientContext context_;
    std::unique_ptr<grpc::ClientReader<v4::BeamProfileStream>> reader_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<v4::BeamProfileStream> items_;
    std::atomic<bool> ended_{false};
};

std::shared_ptr<MetaImage> Record(std::int64_t time, double every_value) {
    auto r = std::make_shared<MetaImage>();
    r->time = time;
    std::fill(r->data.begin(), r->data.end(), every_value);
    return r;
}

class ProfileStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() { BeamDataContainer::Init(QStringLiteral("remote_profile_test.sqlite")); }

    void SetUp() override {
        TAVRIC_REQUIRE_OWN_NETNS();
        ASSERT_TRUE(profiler->dbSetTargetTable(QStringLiteral("results"), false));
        Model()->setTimeRange(BeamDataModel::TIMERANGE_ALL);
        device.SetFloat("PhysicalPixelSize", 5.5);
        camera->SetDevice(&device);
        backend.on_reset = [this] { Model()->Reset(); };
        impl.Init(&backend, camera, profiler);
        server = std::make_unique<TestServer>(std::vector<grpc::Service*>{&impl});
        channel = server->Channel();
    }

    void TearDown() override {
        impl.EndStreams();
        server.reset();
        camera->ReleaseDevice();
        if (!profiler->dbGetTargetTableName().isEmpty()) profiler->dbDropTargetTable(true);
    }

    BeamDataModel* Model() { return profiler->model(); }
    // A measured frame through the profiler (appended to the model, result
    // queued to the service).
    void Profile(double centre_x) {
        Gaussian g;
        g.width = 160;
        g.height = 120;
        g.centreX = centre_x;
        g.centreY = 60;
        g.sigmaMajor = 8;
        g.sigmaMinor = 8;
        g.type = CV_8UC1;
        g.peak = 250;
        profiler->SetRawImage(MakeGaussian(g), 1.0, 1.0, 0);
    }

    FakeCameraDevice device;
    std::shared_ptr<mirstad_sdk::TavricCamera> camera = std::make_shared<mirstad_sdk::TavricCamera>();
    std::shared_ptr<mirstad_sdk::BeamImageProfiler> profiler = std::make_shared<mirstad_sdk::BeamImageProfiler>();
    FakeBackend backend;
    HalometerImpl impl;
    std::unique_ptr<TestServer> server;
    std::shared_ptr<grpc::Channel> channel;
};

TEST_F(ProfileStream, ASubscriberGetsOneItemAtOnceWithTheModelsLatestTime) {
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch() - 2000 + 123;
    ASSERT_TRUE(Model()->Append(Record(t, 3.0), true, false));
    ProfileReader reader(*channel);
    ASSERT_TRUE(reader.WaitFor(1));
    const v4::BeamProfileStream item = reader.Item(0);
    EXPECT_EQ(item.timestamp().seconds(), t / 1000);
    EXPECT_EQ(item.timestamp().nanos(), (t % 1000) * 1000000);
    ASSERT_EQ(item.profiles_size(), 32);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(item.profiles(i).index(), i);
        EXPECT_EQ(item.profiles(i).value(), 3.0) << i;
    }
    // Idle (no results): nothing follows.
    EXPECT_FALSE(reader.WaitFor(2, 300ms));
}

struct Units {
    const char* name;
    bool real_metric;
    bool degrees;
    // Expected value of each index for a model whose every value is 100.
    double (*expected)(int index);
};

bool LengthScaled(int i) { return (i >= 1 && i <= 13) || (i >= 27 && i <= 30); }
// The two areas are in pixels²: 100 px² at 11 um per pixel are 12100 um².
bool AreaScaled(int i) { return i == 19 || i == 24; }
constexpr double kDeg = 57.29577951308232;

const Units kUnits[] = {
    {"pixels", false, false, [](int) { return 100.0; }},
    {"physical lengths (5.5 um x 2)", true, false,
     [](int i) { return LengthScaled(i) ? 1100.0
                        : AreaScaled(i) ? 12100.0
                                        : 100.0; }},
    {"degrees", false, true, [](int i) { return i == 14 ? 100.0 * kDeg : 100.0; }},
    {"both", true, true,
     [](int i) {
         return LengthScaled(i) ? 1100.0 : AreaScaled(i) ? 12100.0 : i == 14 ? 100.0 * kDeg : 100.0;
     }},
};

TEST_F(ProfileStream, LengthsAndTheEllipseAngleFollowTheApplicationsUnits) {
    backend.pixel_scale = 2.0;
    const std::int64_t t = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(Model()->Append(Record(t, 100.0), true, false));
    for (const Units& u : kUnits) {
        backend.real_metric = u.real_metric;
        backend.ellipse_degree = u.degrees;
        google::protobuf::RepeatedPtrField<v4::BeamProfile> profiles;
        std::int64_t time = 0;
        impl.BuildBeamProfiles(&time, &profiles);
        EXPECT_EQ(time, t) << u.name;
        ASSERT_EQ(profiles.size(), 32) << u.name;
        for (int i = 0; i < 32; ++i) {
            // Means and deviations of one row are 0 and stay 0 when scaled.
            EXPECT_DOUBLE_EQ(profiles[i].value(), u.expected(i)) << u.name << " index " << i;
            EXPECT_EQ(profiles[i].mean(), 0.0) << u.name << " index " << i;
        }
    }
    // The pixel size is read for every scaled entry, not once.
    auto reads_of_pixel_size = [&] {
        int reads = 0;
        for (const FakeCameraDevice::Access& a : device.Accesses()) reads += !a.write && a.name == "PhysicalPixelSize";
        return reads;
    };
    device.ClearRecord();
    camera->GetNodeValue<double>("PhysicalPixelSize");
    const int per_read = reads_of_pixel_size();
    ASSERT_GT(per_read, 0);
    device.ClearRecord();
    backend.real_metric = true;
    google::protobuf::RepeatedPtrField<v4::BeamProfile> profiles;
    std::int64_t time = 0;
    impl.BuildBeamProfiles(&time, &profiles);
    EXPECT_EQ(reads_of_pixel_size(), 19 * per_read);
}

TEST_F(ProfileStream, TwoSubscribersGetEveryResultInOrderAndACancelEndsOnlyItsOwnCall) {
    ProfileReader a(*channel);
    ProfileReader b(*channel);
    ASSERT_TRUE(a.WaitFor(1));
    ASSERT_TRUE(b.WaitFor(1));
    const double centres[] = {60, 70, 80, 90};
    for (std::size_t n = 0; n < std::size(centres); ++n) {
        Profile(centres[n]);
        ASSERT_TRUE(a.WaitFor(n + 2)) << n;
        ASSERT_TRUE(b.WaitFor(n + 2)) << n;
    }
    const double x0 = a.Item(1).profiles(BeamDataModel::INDEX_CENTROID_X).value();
    for (std::size_t n = 0; n < std::size(centres); ++n) {
        const v4::BeamProfileStream item = a.Item(n + 1);
        EXPECT_EQ(item.SerializeAsString(), b.Item(n + 1).SerializeAsString()) << n;
        // The centroid of that result: the beams lie 10 px apart.
        EXPECT_NEAR(item.profiles(BeamDataModel::INDEX_CENTROID_X).value() - x0, centres[n] - centres[0], 0.5) << n;
    }
    a.Cancel();
    EXPECT_TRUE(PumpUntil([&] { return a.Ended(); }, 1100ms));
    Profile(65);
    EXPECT_TRUE(b.WaitFor(std::size(centres) + 2));
    EXPECT_FALSE(b.Ended());
}

// The news of a result waits for the GUI thread without the result: a queued
// copy of each would keep its frame for as long as that thread is behind.
TEST_F(ProfileStream, ResultsWaitingForTheGuiThreadKeepNoFrames) {
    profiler->recordingEnabled = false;  // the store keeps none of them either
    auto record = std::make_shared<mirstad_sdk::MetaImage>();
    record->frame = cv::Mat(2048, 2448, CV_16UC1, cv::Scalar(7));
    for (int i = 0; i < 5; ++i) emit profiler->newProfilingCompleted(record);  // nothing pumped yet
    EXPECT_EQ(record.use_count(), 1);
    QCoreApplication::processEvents();
    profiler->recordingEnabled = true;
}

// A stream opened while the news of the newest result is still on its way
// to the GUI thread: its first item is that result, and the news that follows
// does not send it again; the next result is the second item.
TEST_F(ProfileStream, ANewStreamGetsEachResultOnce) {
    Profile(70);  // measured; its news waits in this (the GUI) thread's queue
    ProfileReader reader(*channel);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (reader.Count() < 1 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_EQ(reader.Count(), 1u);
    QCoreApplication::processEvents();  // the news of the same result
    Profile(90);
    ASSERT_TRUE(reader.WaitFor(2));
    const int x = BeamDataModel::INDEX_CENTROID_X;
    EXPECT_NEAR(reader.Item(1).profiles(x).value() - reader.Item(0).profiles(x).value(), 20, 0.5)
        << "the second item is the first one's result again";
    PumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(reader.Count(), 2u);
}

TEST_F(ProfileStream, ResetDataAnswersOkAndTheNextItemShowsTheResetModel) {
    ASSERT_TRUE(Model()->Append(Record(QDateTime::currentMSecsSinceEpoch(), 7.0), true, false));
    ProfileReader reader(*channel);
    ASSERT_TRUE(reader.WaitFor(1));
    EXPECT_EQ(reader.Item(0).profiles(17).value(), 7.0);
    auto stub = v4::Halometer::NewStub(channel);
    grpc::ClientContext context;
    google::protobuf::Empty empty;
    ASSERT_TRUE(stub->ResetData(&context, empty, &empty).ok());
    EXPECT_EQ(backend.resets, 1);
    impl.OnProfilingCompleted();
    ASSERT_TRUE(reader.WaitFor(2));
    const v4::BeamProfileStream after = reader.Item(1);
    for (const v4::BeamProfile& p : after.profiles()) EXPECT_EQ(p.value(), 0.0) << p.index();
    EXPECT_FALSE(reader.Ended());
}

TEST_F(ProfileStream, WithoutSubscribersAResultBuildsNothing) {
    backend.real_metric = true;
    device.ClearRecord();
    Profile(70);
    PumpUntil([] { return false; }, 100ms);
    impl.OnProfilingCompleted();
    EXPECT_TRUE(device.Accesses().empty());
}

TEST_F(ProfileStream, AClientThatStopsReadingHoldsBackNeitherTheOtherNorTheGuiThread) {
    // A tiny flow-control window: the server's writes to this client stall
    // after a few items.
    grpc::ChannelArguments tiny;
    tiny.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    tiny.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, 1024);
    auto stalled_channel = server->Channel(tiny);
    auto stub = v4::Halometer::NewStub(stalled_channel);
    grpc::ClientContext stalled_context;
    auto stalled = stub->MonitorBeamProfile(&stalled_context, google::protobuf::Empty());
    v4::BeamProfileStream first;
    ASSERT_TRUE(stalled->Read(&first));  // subscribed; reads nothing more

    ProfileReader reader(*channel);
    ASSERT_TRUE(reader.WaitFor(1));
    constexpr std::size_t kItems = 300;  // far beyond the window and the queue
    for (std::size_t n = 0; n < kItems; ++n) {
        ASSERT_TRUE(Model()->Append(Record(QDateTime::currentMSecsSinceEpoch(), double(n)), true, false));
        impl.OnProfilingCompleted();  // the GUI thread's call: returns at once
        ASSERT_TRUE(reader.WaitFor(n + 2)) << n;
        EXPECT_EQ(reader.Item(n + 1).profiles(17).value(), double(n));
    }
    stalled_context.TryCancel();
    stalled->Finish();
}

TEST_F(ProfileStream, APythonClientFollowsTheResults) {
    QTimer results;
    int n = 0;
    QObject::connect(&results, &QTimer::timeout, [&] {
        Model()->Append(Record(QDateTime::currentMSecsSinceEpoch(), double(++n)), true, false);
        impl.OnProfilingCompleted();
    });
    results.start(50);
    int status = 0;
    std::istringstream lines(RunPythonClient(
        {QStringLiteral("profiles"), QString::fromStdString(server->Address()), QStringLiteral("3")}, &status));
    ASSERT_EQ(status, 0);
    std::string line;
    int items = 0;
    double previous = -1;
    while (std::getline(lines, line)) {
        const nlohmann::json item = nlohmann::json::parse(line);
        ASSERT_EQ(item["index"].size(), 32u);
        for (int i = 0; i < 32; ++i) EXPECT_EQ(item["index"][i], i);
        EXPECT_EQ(item["nanos"].get<int>() % 1000000, 0);
        const double power = item["value"][17];
        EXPECT_GT(power, previous);
        previous = power;
        ++items;
    }
    EXPECT_EQ(items, 3);
}

}  // namespace
}  // namespace tavric::testing
