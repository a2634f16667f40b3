// The beam image profiler recording into the store: a measured frame becomes
// one row of "main" and one point of the table's model.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QSqlRecord>
#include <QSignalSpy>

#include <opencv2/core.hpp>

#include "app/profiler/beam_image_profiler.h"
#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using M = BeamDataModel;
using mirstad_sdk::BeamImageProfiler;

// An elliptical Gaussian beam, turned by 30 degrees, on an 8-bit frame.
cv::Mat BeamFrame(double cx, double cy) {
    cv::Mat frame(240, 320, CV_8UC1);
    const double angle = M_PI / 6;
    const double sa = 30.0;
    const double sb = 12.0;
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double dx = x - cx;
            const double dy = y - cy;
            // Turns the pixel's offset into the beam's own axes: u runs along the axis at 30
            // degrees and v across it. As sa is larger than sb, u is the major axis.
            const double u = dx * std::cos(angle) + dy * std::sin(angle);
            const double v = -dx * std::sin(angle) + dy * std::cos(angle);
            // The peak of 220 stays below 255, so no pixel is clipped. At u = 30, v = 0 the value
            // is 220 * exp(-0.5), stored as 133; beyond about 3.5 sigma it rounds to 0.
            frame.at<uchar>(y, x) =
                cv::saturate_cast<uchar>(220.0 * std::exp(-0.5 * (u * u / (sa * sa) + v * v / (sb * sb))));
        }
    }
    return frame;
}

// Frames taken in the same millisecond share a row key; let the clock move.
void NextMillisecond() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The bound on the spins ends the wait even if the clock stands still.
    for (int spin = 0; spin < 10'000'000 && QDateTime::currentMSecsSinceEpoch() == now; ++spin) {
    }
}

class ProfilerStore : public StoreTest {
protected:
    void SetUp() override {
        // The base goes first: the table and model_ used below come from it. A failed ASSERT here
        // keeps the test body from running.
        StoreTest::SetUp();
        profiler_ = std::make_unique<BeamImageProfiler>();
        ASSERT_TRUE(profiler_->dbSetTargetTable("main", true));
        ASSERT_EQ(profiler_->model(), model_);
    }
    void TearDown() override {
        // Without this reset the profiler would outlive the base's TearDown, since members are
        // destroyed only with the fixture.
        profiler_.reset();
        StoreTest::TearDown();
    }
    std::unique_ptr<BeamImageProfiler> profiler_;
};

TEST_F(ProfilerStore, MeasuredFrameBecomesOneOrderedRowAndOneModelPoint) {
    QSignalSpy failed(profiler_.get(), &BeamImageProfiler::dbInsertFailed);
    profiler_->SetRawImage(BeamFrame(150, 130));
    // Read with no event loop run in between, so SetRawImage must have measured and stored the
    // frame by the time it returns.
    const std::shared_ptr<mirstad_sdk::MetaImage> result = profiler_->GetRecentMetaImage();
    ASSERT_TRUE(result->beamFound);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(model_->count(), 1);

    BeamDataContainer::LockedQuery q = BeamDataContainer::LockQuery();
    ASSERT_TRUE(q->exec("SELECT * FROM main"));
    ASSERT_EQ(q->record().count(), 33);
    ASSERT_TRUE(q->next());
    EXPECT_EQ(q->value("time").toLongLong(), result->time);
    EXPECT_GT(q->value("d4sig_major_axis").toDouble(), q->value("d4sig_minor_axis").toDouble());
    EXPECT_GE(q->value("fwhm_major_axis").toDouble(), q->value("fwhm_minor_axis").toDouble());
    EXPECT_GE(q->value("e2_major_axis").toDouble(), q->value("e2_minor_axis").toDouble());
    for (int i = 0; i < M::kDataCount; ++i) {
        const QVariant stored = q->value(M::GetColumnName(i));
        if (std::isnan(result->data[i])) {
            EXPECT_TRUE(stored.isNull()) << i;
        } else {
            EXPECT_DOUBLE_EQ(stored.toDouble(), result->data[i]) << i;
        }
    }
    EXPECT_FALSE(q->next());
    q->finish();
    q.Release();
    EXPECT_DOUBLE_EQ(model_->centroidX(), result->data[M::INDEX_CENTROID_X]);
    // 150 - 320 / 2 in centred coordinates.
    EXPECT_NEAR(model_->centroidX(), -10.0, 0.5);
}

TEST_F(ProfilerStore, SeveralFramesGiveRowsInTimeOrderAndStatistics) {
    for (int k = 0; k < 3; ++k) {
        // Centres 140, 150 and 160 are -20, -10 and 0 in centred coordinates: mean -10, sample
        // deviation sqrt(200 / 2) = 10. Dividing by 3 instead would give 8.2 and fail the
        // tolerance.
        profiler_->SetRawImage(BeamFrame(140 + 10 * k, 120));
        NextMillisecond();
    }
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"3"});
    EXPECT_EQ(model_->count(), 3);
    EXPECT_NEAR(model_->centroidXMean(), -10.0, 0.5);
    model_->RefreshMeanStdev();
    EXPECT_NEAR(model_->centroidXStdev(), 10.0, 0.5);
}

TEST_F(ProfilerStore, InsertFlagClearFeedsOnlyTheModel) {
    // Replaces the insert flag that SetUp set, on the same table.
    ASSERT_TRUE(profiler_->dbSetTargetTable("main", false));
    QSignalSpy failed(profiler_.get(), &BeamImageProfiler::dbInsertFailed);
    profiler_->SetRawImage(BeamFrame(160, 120));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(model_->count(), 1);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"0"});
}

TEST_F(ProfilerStore, ClosedStoreRaisesInsertFailedWhileTheModelAppends) {
    QSignalSpy failed(profiler_.get(), &BeamImageProfiler::dbInsertFailed);
    BeamDataContainer::Close();
    LogCapture log;
    profiler_->SetRawImage(BeamFrame(160, 120));
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(log.Contains("Insert failed"));
    EXPECT_EQ(model_->count(), 1);
    // Opens the store again on the fixture's file, so the base's TearDown does not meet a closed
    // one.
    BeamDataContainer::Init(file_name_);
}

TEST_F(ProfilerStore, RecordingSwitchOffStoresNothing) {
    // Unlike a clear insert flag, this switch keeps the frame out of the model as well.
    profiler_->recordingEnabled = false;
    profiler_->SetRawImage(BeamFrame(160, 120));
    EXPECT_EQ(model_->count(), 0);
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM main"), QStringList{"0"});
}

// Frames analysed back to back (as after a held-up frame thread), each in
// well under a millisecond: every result still has its own, later time, also
// where the store does not see them (the insert flag clear).
TEST_F(ProfilerStore, FramesAnalysedBackToBackEachGetTheirOwnTime) {
    ASSERT_TRUE(profiler_->dbSetTargetTable("main", false));
    // The crop is centred on the beam (128 + 32 = 160, 96 + 24 = 120) and small, to keep each
    // analysis short.
    const cv::Mat small = BeamFrame(160, 120)(cv::Rect(128, 96, 64, 48)).clone();
    std::vector<qint64> times;
    for (int k = 0; k < 30; ++k) {
        profiler_->SetRawImage(small.clone());
        times.push_back(profiler_->GetRecentMetaImage()->time);
    }
    for (size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << k;
    // With the clock standing still, 30 frames stepped 1 ms apart would end 29 ms after the first,
    // which the limit of 30 still admits.
    EXPECT_LE(times.back() - QDateTime::currentMSecsSinceEpoch(), 30) << "ahead of the clock by more than the frames";
}

}  // namespace
}  // namespace tavric::testing
