// The data model on its own (no database) and over the table "main":
// appending, policies, statistics, events, time ranges and its meta-object.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>

#include "tests/app/store/store_test_support.h"

namespace tavric::testing {
namespace {

using M = BeamDataModel;

// A model without database that keeps everything (no range trimming).
struct LooseModel {
    // A fresh model keeps the last five minutes, and test times such as 1 or 1000 ms after the
    // epoch lie far outside that. The range therefore has to be widened before the first append.
    LooseModel() { model.setTimeRange(M::TIMERANGE_ALL); }
    // Passes on Append's own verdict, which is false when the time is earlier than the last one.
    // Tests that ignore the result depend on feeding times that never run backwards.
    bool Add(std::int64_t t, int index, double value) { return model.Append(MakeValue(t, index, value), true, true); }
    M model;
};

// Records the model's change signals by name, in emission order.
struct SignalLog {
    // Each lambda holds the log's address and nothing disconnects it, so the log must stay where
    // it was built, and the model must not emit these signals once the log is gone.
    explicit SignalLog(M* m) {
        QObject::connect(m, &M::countChanged, [this] { names.push_back("count"); });
        QObject::connect(m, &M::dataChanged, [this] { names.push_back("data"); });
        QObject::connect(m, &M::listModelChanged, [this] { names.push_back("list"); });
        QObject::connect(m, &M::timeRangeChanged, [this] { names.push_back("range"); });
        QObject::connect(m, &M::listModelPolicyChanged, [this](int) { names.push_back("policy"); });
    }
    // One vector for all five signals, so a single comparison checks their order, their number and
    // the absence of any other signal on the list.
    std::vector<std::string> names;
};

TEST(DataModel, FreshModelReadsZerosAndUnmeasuredAxes) {
    M m;
    EXPECT_EQ(m.count(), 0);
    // dataCount is the number of metrics a result carries, not the number of points held; that is
    // count(), still 0 here.
    EXPECT_EQ(m.dataCount(), 32);
    EXPECT_EQ(m.time().toMSecsSinceEpoch(), 0);
    EXPECT_EQ(m.timeRange(), M::TIMERANGE_LAST5MINS);
    EXPECT_EQ(m.listModelPolicy(), M::POLICY_ALL);
    EXPECT_EQ(m.listModelPolicyString(), "All");
    EXPECT_EQ(m.power(), 0.0);
    EXPECT_EQ(m.powerMean(), 0.0);
    // Unlike the metrics, the axis end points read -1 before the first result, so a reader must
    // not look for 0 as the sign of an axis not yet measured.
    EXPECT_EQ(m.majorAxisLeftX(), -1.0);
    EXPECT_EQ(m.minorAxisRightY(), -1.0);
}

// Receivers connected directly on the appending thread read the model from
// inside each of Append's signals: no lock of the model is held by then, and
// they see the appended result. Append runs on a thread of its own so that a
// deadlock fails the test instead of hanging it.
TEST(DataModel, DirectReceiversReadTheModelInsideEverySignalOfAppend) {
    LooseModel l;
    // Threshold 0 against the previous result lets equal or changed power fire, which brings
    // eventOccured into the sequence under test.
    l.model.AddEventCondition(EventCondition{M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0});
    // Appended before the receivers are connected, so the recorded entries come from the second
    // append alone and its event has a previous result to compare with.
    ASSERT_TRUE(l.Add(1000, M::INDEX_POWER, 5));
    std::vector<std::string> seen;
    // Each entry holds the signal's name, the count and the power as read at that moment. "event 2
    // 7" thus proves that the new result was already in place when the event was sent.
    const auto read = [&](const char* name) {
        seen.push_back(std::string(name) + " " + std::to_string(l.model.count()) + " " +
                       std::to_string(static_cast<int>(l.model.power())));
    };
    // A lambda connected without a context object runs on the emitting thread, so these reads take
    // place inside Append on the appender thread, where a lock still held by Append could block
    // them.
    QObject::connect(&l.model, &M::countChanged, [&] { read("count"); });
    QObject::connect(&l.model, &M::eventOccured, [&](std::shared_ptr<MetaImage>, EventCondition) { read("event"); });
    QObject::connect(&l.model, &M::dataChanged, [&] { read("data"); });
    QObject::connect(&l.model, &M::listModelChanged, [&] { read("list"); });

    std::promise<bool> appended;
    std::future<bool> done = appended.get_future();
    std::thread appender([&] { appended.set_value(l.Add(2000, M::INDEX_POWER, 7)); });
    // The promise is set only after Append has returned, so a future that is not ready after 20
    // seconds means that Append is stuck.
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The appending thread cannot be joined: end here, saying why.
        std::fprintf(stderr, "FAILED: Append deadlocked in a receiver of its own signal\n");
        // _Exit runs no destructors. A normal return would destroy a thread that is still
        // joinable, which calls std::terminate, and a join would never end. The message is out by
        // then because stderr is unbuffered.
        std::_Exit(1);
    }
    // Joining comes before the checks because the appender thread fills the vector of entries
    // without a lock.
    appender.join();
    EXPECT_TRUE(done.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"count 2 7", "event 2 7", "data 2 7", "list 2 7"}));
}

TEST(DataModel, EqualTimesPassAndAnEarlierOneIsRefused) {
    LooseModel l;
    LogCapture log;
    EXPECT_TRUE(l.Add(1000, M::INDEX_POWER, 1));
    EXPECT_TRUE(l.Add(1000, M::INDEX_POWER, 2));
    EXPECT_FALSE(l.Add(999, M::INDEX_POWER, 3));
    EXPECT_EQ(l.model.count(), 2);
    EXPECT_TRUE(log.Contains("Inserting data is earlier than the previously inserted data. whole data size= 2"));
    // The second result of time 1000 is the latest. The refused result of time 999 changed neither
    // the count nor the current value.
    EXPECT_EQ(l.model.power(), 2.0);
}

TEST(DataModel, AppendOrdersEachWidthPairInPlace) {
    LooseModel l;
    auto r = MakeValue(1, M::INDEX_D4SIG_MAJOR, 3);
    r->data[M::INDEX_D4SIG_MINOR] = 5;
    r->data[M::INDEX_FWHM_MAJOR] = 7;
    r->data[M::INDEX_FWHM_MINOR] = 8;
    ASSERT_TRUE(l.model.Append(r, true, true));
    // The swap is made in the caller's own result, not in a copy: 3 and 5 become 5 and 3, and
    // everyone who shares the pointer sees the ordered pair.
    EXPECT_EQ(r->data[M::INDEX_D4SIG_MAJOR], 5);
    EXPECT_EQ(r->data[M::INDEX_D4SIG_MINOR], 3);
    EXPECT_EQ(l.model.widthMajorAxis(), 5);
    EXPECT_EQ(l.model.widthMinorAxis(), 3);
    EXPECT_EQ(l.model.fwhmMajorAxis(), 8);
    EXPECT_EQ(l.model.fwhmMinorAxis(), 7);
}

TEST(DataModel, FrameBufferKeepsTheNewestElevenOldestFirst) {
    LooseModel l;
    for (int i = 0; i < 20; ++i) {
        auto r = MakeResult(i);
        r->frame = cv::Mat(2, 2, CV_8UC1, cv::Scalar(i));
        ASSERT_TRUE(l.model.Append(r, true, true));
    }
    // Asking for 0 further frames returns what is buffered without waiting for new ones.
    const std::vector<cv::Mat> frames = l.model.GetImagesAfterEvent(0);
    ASSERT_EQ(frames.size(), 11u);
    // Frames 0 to 19 went in and eleven stay, so the oldest one left is 20 - 11 = 9 and position k
    // holds the value 9 + k.
    for (int k = 0; k < 11; ++k) EXPECT_EQ(frames[k].at<uchar>(0, 0), 9 + k);
}

TEST(DataModel, ImagesAfterEventWaitsForFurtherFramesAndIsBounded) {
    LooseModel l;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(l.Add(i, M::INDEX_POWER, i));
    // No frames arrive: the wait ends at its time-out with what is buffered.
    EXPECT_EQ(l.model.GetImagesAfterEvent(5, std::chrono::milliseconds(20)).size(), 8u);

    // The feeding loop polls this flag while the waiter runs, so it has to be atomic. The frames
    // vector needs no such care because it is read only after the join.
    std::atomic<bool> done{false};
    std::vector<cv::Mat> frames;
    std::thread waiter([&] {
        frames = l.model.GetImagesAfterEvent(5, std::chrono::seconds(20));
        done = true;
    });
    // Feed frames until the waiter has its five (it resets the count on entry).
    for (int i = 100; i < 100000 && !done; ++i) {
        auto r = MakeResult(i);
        r->frame = cv::Mat(1, 1, CV_8UC1, cv::Scalar(i % 256));
        l.model.Append(r, false, false);
        std::this_thread::yield();
    }
    waiter.join();
    // Frames keep arriving while the waiter wakes up, so the exact number depends on timing. Only
    // the bounds are fixed: the buffer's eleven at most and the five asked for at least.
    EXPECT_LE(frames.size(), 11u);
    EXPECT_GE(frames.size(), 5u);
}

TEST(DataModel, ResetKeepsSettingsAndEmitsInOrder) {
    LooseModel l;
    l.model.SetListModelPolicy(M::POLICY_ALL);
    for (int i = 0; i < 3; ++i) l.Add(i, M::INDEX_POWER, 5);
    // Attached after the appends, so the log holds the signals of Reset alone.
    SignalLog log(&l.model);
    l.model.Reset();
    EXPECT_EQ(log.names, (std::vector<std::string>{"count", "list", "data"}));
    EXPECT_EQ(l.model.count(), 0);
    EXPECT_EQ(l.model.power(), 0.0);
    // Reset empties the points and the current values but leaves the time of the last result, here
    // 2 from the times 0, 1 and 2, and the three buffered frames.
    EXPECT_EQ(l.model.time().toMSecsSinceEpoch(), 2);
    EXPECT_EQ(l.model.timeRange(), M::TIMERANGE_ALL);
    EXPECT_EQ(l.model.GetImagesAfterEvent(0).size(), 3u);
}

TEST(DataModel, OnlyFifthKeepsResultsFiveAndTen) {
    LooseModel l;
    l.model.SetListModelPolicy(M::POLICY_ONLY_FIFTH);
    for (int i = 1; i <= 12; ++i) ASSERT_TRUE(l.Add(i * 100, M::INDEX_CENTROID_X, i));
    // Results 5 and 10 close the two groups. Results 11 and 12 sit in a third, open group and give
    // no point.
    ASSERT_EQ(l.model.count(), 2);
    EXPECT_EQ(l.model.TimeList()[0], 500);
    EXPECT_EQ(l.model.TimeList()[1], 1000);
    // The point carries the tenth result's own value, not the mean of results 6 to 10, which would
    // be 8.
    EXPECT_EQ(l.model.CentroidList()[1].x(), 10);
}

TEST(DataModel, FiveAverageGivesTheMeanAtTheFifthTime) {
    LooseModel l;
    l.model.SetListModelPolicy(M::POLICY_FIVE_AVER_TO_ONE);
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(l.Add(i * 10, M::INDEX_CENTROID_X, i));
    ASSERT_EQ(l.model.count(), 1);
    // (1 + 2 + 3 + 4 + 5) / 5 = 3, placed at the fifth result's time of 50. The sixth result opens
    // the next group and adds no point yet.
    EXPECT_DOUBLE_EQ(l.model.CentroidList()[0].x(), 3.0);
    EXPECT_EQ(l.model.TimeList()[0], 50);
}

// Group sizes and averaging of registered series, per policy.
// A case's description as a test name: its words, each capitalised, letters and
// digits only ("custom nth of three" -> "CustomNthOfThree").
std::string CaseName(const char* what) {
    // GoogleTest accepts only letters, digits and underscores in these names and needs them to be
    // unique within a suite. Case descriptions must therefore still differ once their punctuation
    // is dropped: "diameter 100 -> 104.9" becomes "Diameter1001049".
    std::string name;
    bool wordStart = true;
    for (const char* c = what; *c; ++c) {
        // The cast matters because isalnum and toupper are undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            wordStart = false;
        } else {
            wordStart = true;
        }
    }
    return name;
}

// One run of the table: results 1 to n are appended with their own number as the value, so each
// expected figure can be worked out by hand from the group size.
struct PolicyCase {
    const char* what;
    int policy;
    // Group size for the two custom policies; the other rows leave it at 0.
    int custom;
    int results;
    int expected_points;
    // Not looked at when no points are expected.
    double first_point_power;  // registered series value of the first point
    // GoogleTest finds this friend by the argument's type and prints the description on a failure,
    // where it would otherwise print the struct's raw bytes.
    friend void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.what; }
};

class PolicyTable : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(PolicyTable, GroupsAndAverages) {
    const PolicyCase& c = GetParam();
    LooseModel l;
    // Registered before the first result so that the series takes part in the whole first group; a
    // series registered later misses the values before it.
    ASSERT_TRUE(l.model.RegisterListModel(M::INDEX_POWER));
    l.model.SetListModelPolicyCustom(c.custom);
    l.model.SetListModelPolicy(c.policy);
    for (int i = 1; i <= c.results; ++i) {
        auto r = MakeValue(i, M::INDEX_POWER, i);
        // The centroid gets the same number as the power, so the built-in list and the registered
        // series must give the same first point, and one expected figure serves both.
        r->data[M::INDEX_CENTROID_X] = i;
        ASSERT_TRUE(l.model.Append(r, true, true));
    }
    // These two checks are ASSERTs because the code after them reads element 0 of both lists.
    ASSERT_EQ(l.model.count(), c.expected_points) << c.what;
    ASSERT_EQ(static_cast<int>(l.model.DataList(M::INDEX_POWER).size()), c.expected_points) << c.what;
    if (c.expected_points > 0) {
        EXPECT_DOUBLE_EQ(l.model.DataList(M::INDEX_POWER)[0].second, c.first_point_power) << c.what;
        EXPECT_DOUBLE_EQ(l.model.CentroidList()[0].x(), c.first_point_power) << c.what;
    }
}

// Points are the results divided by the group size, rounded down: 25 by tenths gives 2, the first
// being result 10. Averaging 20 by tens gives 2, the first (1 + ... + 10) / 10 = 5.5. Averaging 9
// by fours gives 2, the first (1 + 2 + 3 + 4) / 4 = 2.5. Taking each third of 7 gives 2, the first
// being 3.
INSTANTIATE_TEST_SUITE_P(
    Policies, PolicyTable,
    ::testing::Values(PolicyCase{"all", M::POLICY_ALL, 0, 3, 3, 1.0},
                      PolicyCase{"tenth", M::POLICY_ONLY_TENTH, 0, 25, 2, 10.0},
                      PolicyCase{"ten average: series and centroid over ten", M::POLICY_TEN_AVER_TO_ONE, 0, 20, 2, 5.5},
                      PolicyCase{"custom average of four", M::POLICY_CUSTOM_AVER_TO_ONE, 4, 9, 2, 2.5},
                      PolicyCase{"custom nth of three", M::POLICY_ONLY_CUSTOMTH, 3, 7, 2, 3.0},
                      PolicyCase{"custom size 0 never closes a group", M::POLICY_ONLY_CUSTOMTH, 0, 20, 0, 0},
                      PolicyCase{"custom average size 0", M::POLICY_CUSTOM_AVER_TO_ONE, 0, 20, 0, 0},
                      PolicyCase{"unknown policy adds nothing", 42, 0, 5, 0, 0}),
    [](const ::testing::TestParamInfo<PolicyCase>& i) { return CaseName(i.param.what); });

TEST(DataModel, ChangingTheCustomSizeRestartsTheGroup) {
    LooseModel l;
    l.model.SetListModelPolicyCustom(10);
    l.model.SetListModelPolicy(M::POLICY_ONLY_CUSTOMTH);
    for (int i = 1; i <= 4; ++i) l.Add(i, M::INDEX_POWER, i);
    // The four results counted towards ten are dropped here. Results 5, 6 and 7 then form a full
    // group of three, which puts its point at time 7; had the four still counted, a group would
    // have closed sooner.
    l.model.SetListModelPolicyCustom(3);
    for (int i = 5; i <= 7; ++i) l.Add(i, M::INDEX_POWER, i);
    ASSERT_EQ(l.model.count(), 1);
    EXPECT_EQ(l.model.TimeList()[0], 7);
}

TEST(DataModel, SettingTheSamePolicyAgainEmitsNothingAndKeepsTheLists) {
    LooseModel l;
    l.Add(1, M::INDEX_POWER, 1);
    SignalLog log(&l.model);
    l.model.SetListModelPolicy(M::POLICY_ALL);
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(l.model.count(), 1);
    l.model.SetListModelPolicy(M::POLICY_ONLY_FIFTH);
    // A real change of policy empties the lists. The count drops from 1 to 0 and the list signal
    // tells of it; no count signal is sent.
    EXPECT_EQ(log.names, (std::vector<std::string>{"policy", "list"}));
    EXPECT_EQ(l.model.count(), 0);
}

TEST(DataModel, SeriesRegisteredMidGroupAveragesOnlyLaterValuesOverN) {
    LooseModel l;
    l.model.SetListModelPolicy(M::POLICY_FIVE_AVER_TO_ONE);
    for (int i = 1; i <= 2; ++i) l.Add(i, M::INDEX_POWER, 10);
    ASSERT_TRUE(l.model.RegisterListModel(M::INDEX_POWER));
    for (int i = 3; i <= 5; ++i) l.Add(i, M::INDEX_POWER, 10);
    ASSERT_EQ(l.model.DataList(M::INDEX_POWER).size(), 1u);
    // The series saw only results 3, 4 and 5, a sum of 30, but the divisor stays the group size:
    // 30 / 5 = 6, not the 10 that each result held.
    EXPECT_DOUBLE_EQ(l.model.DataList(M::INDEX_POWER)[0].second, 30.0 / 5);
}

TEST(DataModel, RegisterRefusesBadAndRepeatedIndicesAndLeavesNoWriter) {
    LooseModel l;
    // Valid indices run from 0 to 31, so 32 is the first one past the end.
    EXPECT_FALSE(l.model.RegisterListModel(32));
    EXPECT_FALSE(l.model.RegisterListModel(-1));
    // A refusal must leave through the same clean-up as a success: a model still marked as being
    // written would outlast the failed call.
    EXPECT_FALSE(l.model.IsWriting());
    EXPECT_TRUE(l.model.RegisterListModel(M::INDEX_DIAMETER));
    EXPECT_FALSE(l.model.RegisterListModel(M::INDEX_DIAMETER));
    EXPECT_TRUE(l.model.DataList(32).empty());
}

TEST(DataModel, NearestTimeTable) {
    LooseModel l;
    for (int t : {100, 200, 300}) l.Add(t, M::INDEX_POWER, 1);
    // A tie goes to the earlier point: 150 lies 50 from both 100 and 200 and gives 0, and 250
    // gives 1. Times before the first or after the last point give that end point.
    const std::pair<int, int> cases[] = {{149, 0}, {151, 1}, {150, 0}, {1000, 2}, {0, 0}, {200, 1}, {250, 1}, {251, 2}};
    for (const auto& [t, expected] : cases) {
        EXPECT_EQ(l.model.GetIndexOfNearestTime(QDateTime::fromMSecsSinceEpoch(t)), expected) << t;
    }
    M empty;
    // An empty model also answers 0, so a caller must check count() before using the index.
    EXPECT_EQ(empty.GetIndexOfNearestTime(QDateTime::fromMSecsSinceEpoch(5)), 0);
}

TEST(DataModel, RunningStatisticsArePopulationFigures) {
    LooseModel l;
    l.Add(1, M::INDEX_POWER, 2);
    EXPECT_EQ(l.model.powerMean(), 0.0);  // one row: no statistics yet
    EXPECT_EQ(l.model.powerStdev(), 0.0);
    l.Add(2, M::INDEX_POWER, 4);
    EXPECT_DOUBLE_EQ(l.model.powerMean(), 3.0);
    // Both values lie 1 from the mean of 3, and the divisor is the number of rows: sqrt((1 + 1) /
    // 2) = 1. Dividing by one less would give sqrt(2).
    EXPECT_DOUBLE_EQ(l.model.powerStdev(), 1.0);
    EXPECT_EQ(l.model.clipLevel(), 0.0);
}

TEST(DataModel, LatestValuesAreTheGettersOfOneMoment) {
    LooseModel l;
    l.Add(1, M::INDEX_POWER, 2);
    l.Add(7, M::INDEX_POWER, 4);
    const M::LatestValues latest = l.model.ReadLatestValues();
    EXPECT_EQ(latest.time, 7);
    // The three vectors have one entry per DataIndex value, so the same index fits them all.
    ASSERT_EQ(latest.values.size(), 32u);
    ASSERT_EQ(latest.means.size(), 32u);
    ASSERT_EQ(latest.stdevs.size(), 32u);
    EXPECT_EQ(latest.values[M::INDEX_POWER], 4.0);
    EXPECT_EQ(latest.means[M::INDEX_POWER], l.model.powerMean());
    EXPECT_EQ(latest.stdevs[M::INDEX_POWER], l.model.powerStdev());
    l.model.Reset();
    const M::LatestValues reset = l.model.ReadLatestValues();
    EXPECT_EQ(reset.values[M::INDEX_POWER], 0.0);
    EXPECT_EQ(reset.means[M::INDEX_POWER], 0.0);
}

TEST(DataModel, NearlyConstantValuesNeverGiveANanDeviation) {
    // Most of these have no exact binary form. A variance taken from sums of such values can round
    // to just below zero, and the square root of that would be NaN.
    for (double value : {0.1, 0.3, 1.0 / 3.0, 1e6 + 0.1, 123456.789, 2.2e-5}) {
        LooseModel l;
        for (int i = 0; i < 97; ++i) l.Add(i, M::INDEX_DIAMETER, value);
        EXPECT_FALSE(std::isnan(l.model.diameterStdev())) << value;
        EXPECT_GE(l.model.diameterStdev(), 0.0) << value;
        // The allowed error grows with the value, since rounding does too, but never falls below
        // 1e-6. For 1e6 + 0.1 the limit is about 1.
        EXPECT_LT(l.model.diameterStdev(), 1e-6 * std::max(1.0, value)) << value;
    }
}

TEST(DataModel, MissingValuesAreLeftOutOfTheStatistics) {
    LooseModel l;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Only NaN differs from itself, so the missing value gets time 3, between 2 and 4. This keeps
    // the times in order and avoids casting NaN to an integer, which is undefined.
    for (double v : {2.0, nan, 4.0}) l.Add(static_cast<int>(v == v ? v : 3), M::INDEX_FLATNESS, v);
    // Only 2 and 4 count: (2 + 4) / 2 = 3 with a deviation of 1. The NaN row adds nothing to the
    // sums or to the number of values.
    EXPECT_DOUBLE_EQ(l.model.flatnessMean(), 3.0);
    EXPECT_DOUBLE_EQ(l.model.flatnessStdev(), 1.0);
}

// (data target, comparison, threshold) against the previous result or the mean.
struct EventCase {
    const char* what;
    EventCondition condition;
    // The one metric that carries both values. For a point target such as the centroid it names a
    // single coordinate.
    int index;
    double before;
    double now;
    bool fires;
    friend void PrintTo(const EventCase& c, std::ostream* os) { *os << c.what; }
};

class EventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTable, FiresWhenTheDifferenceReachesTheThreshold) {
    const EventCase& c = GetParam();
    LooseModel l;
    l.model.AddEventCondition(c.condition);
    int fired = 0;
    std::int64_t fired_time = -1;
    QObject::connect(&l.model, &M::eventOccured, [&](std::shared_ptr<MetaImage> r, EventCondition e) {
        EXPECT_EQ(e, c.condition);
        fired_time = r->time;
        ++fired;
    });
    // The first result only supplies the value to compare with. It may fire by itself, so the
    // counters are cleared before the second result, which is the one under test.
    l.Add(1, c.index, c.before);
    fired = 0;
    fired_time = -1;
    l.Add(2, c.index, c.now);
    if (c.fires) {
        EXPECT_EQ(fired_time, 2) << c.what;
    }
    EXPECT_EQ(fired, c.fires ? 1 : 0) << c.what;
}

const double kNan = std::numeric_limits<double>::quiet_NaN();
// Reaching the threshold is enough: 105 - 100 = 5 fires and 4.9 does not. The sign plays no part,
// since an error going from 1 to -2 is a distance of 3. A NaN difference fails each comparison, so
// not even threshold 0 lets it fire.
INSTANTIATE_TEST_SUITE_P(
    Conditions, EventTable,
    ::testing::Values(
        EventCase{"diameter 100 -> 105",
                  {M::EVENTDATATARGET_DIAMETER, M::EVENTCOMPARISONTARGET_PREV_DATA, 5},
                  M::INDEX_DIAMETER,
                  100,
                  105,
                  true},
        EventCase{"diameter 100 -> 104.9",
                  {M::EVENTDATATARGET_DIAMETER, M::EVENTCOMPARISONTARGET_PREV_DATA, 5},
                  M::INDEX_DIAMETER,
                  100,
                  104.9,
                  false},
        EventCase{"power, threshold 0: always",
                  {M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0},
                  M::INDEX_POWER,
                  1,
                  1,
                  true},
        EventCase{"centroid 50 from a zero mean",
                  {M::EVENTDATATARGET_CENTROID, M::EVENTCOMPARISONTARGET_MEAN, 50},
                  M::INDEX_CENTROID_X,
                  0,
                  50,
                  true},
        EventCase{"centroid 49 from a zero mean",
                  {M::EVENTDATATARGET_CENTROID, M::EVENTCOMPARISONTARGET_MEAN, 50},
                  M::INDEX_CENTROID_Y,
                  0,
                  49,
                  false},
        EventCase{"error as a point",
                  {M::EVENTDATATARGET_ERROR, M::EVENTCOMPARISONTARGET_PREV_DATA, 3},
                  M::INDEX_ERROR_Y,
                  1,
                  -2,
                  true},
        EventCase{"a NaN difference never fires",
                  {M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0},
                  M::INDEX_POWER,
                  1,
                  kNan,
                  false},
        EventCase{
            "unknown target never fires", {9, M::EVENTCOMPARISONTARGET_PREV_DATA, 0}, M::INDEX_POWER, 1, 100, false},
        EventCase{"unknown comparison never fires", {M::EVENTDATATARGET_POWER, 7, 0}, M::INDEX_POWER, 1, 100, false}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return CaseName(i.param.what); });

TEST(DataModel, EqualConditionsAreKeptOnceAndRemovedByValue) {
    LooseModel l;
    const EventCondition c{M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0};
    l.model.AddEventCondition(c);
    l.model.AddEventCondition(c);
    // Equality of conditions allows a small difference in the threshold, so 1e-7 counts as the 0
    // already on the list and adds no second entry.
    l.model.AddEventCondition({c.data_target, c.comparison_target, 1e-7});
    int fired = 0;
    QObject::connect(&l.model, &M::eventOccured, [&](std::shared_ptr<MetaImage>, EventCondition) { ++fired; });
    l.Add(1, M::INDEX_POWER, 1);
    // One event rather than three shows that the list holds a single entry. It also shows that
    // threshold 0 fires on the very first result, with no earlier one to compare with.
    EXPECT_EQ(fired, 1);
    // 5e-7 is still close enough to 0 to remove the entry, so the next result fires nothing.
    l.model.RemoveEventCondition({c.data_target, c.comparison_target, 5e-7});
    l.Add(2, M::INDEX_POWER, 1);
    EXPECT_EQ(fired, 1);
}

TEST(DataModel, LastThirtySecondsTrimsOlderPointsAsTheClockMoves) {
    M m;
    std::int64_t now = 1'700'000'000'000;
    // The model asks this function for the current time, so the test moves time by changing the
    // variable instead of waiting.
    m.SetClock([&] { return now; });
    m.setTimeRange(M::TIMERANGE_LAST30SECS);
    ASSERT_TRUE(m.Append(MakeValue(now - 1000, M::INDEX_POWER, 1), true, true));
    ASSERT_TRUE(m.Append(MakeValue(now, M::INDEX_POWER, 2), true, true));
    EXPECT_EQ(m.count(), 2);
    // The two points are now 40 and 41 seconds old, beyond the 30 kept. The next append drops both
    // and leaves only its own.
    now += 40'000;
    ASSERT_TRUE(m.Append(MakeValue(now, M::INDEX_POWER, 3), true, true));
    ASSERT_EQ(m.count(), 1);
    EXPECT_EQ(m.TimeList()[0], now);
}

TEST(DataModel, CustomRangeWithoutLengthLoadsNothing) {
    M m;
    SignalLog log(&m);
    m.SetTimeRange(M::TIMERANGE_CUSTOM, 500, 500);
    // The range is taken over without a single signal, the range signal included, because a range
    // whose ends are equal has nothing to load.
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(m.timeRange(), M::TIMERANGE_CUSTOM);
    // Writing 10 stores a custom range of [0, 0]: later appends trim nothing.
    ASSERT_TRUE(m.setProperty("timeRange", 10));
    ASSERT_TRUE(m.Append(MakeValue(1, M::INDEX_POWER, 1), true, true));
    ASSERT_TRUE(m.Append(MakeValue(2, M::INDEX_POWER, 1), true, true));
    // Times 1 and 2 both lie after the stored end of 0, yet both points stay.
    EXPECT_EQ(m.count(), 2);
    // Setting the range already set does nothing.
    M fresh;
    SignalLog fresh_log(&fresh);
    fresh.setTimeRange(M::TIMERANGE_LAST5MINS);
    EXPECT_TRUE(fresh_log.names.empty());
}

TEST(DataModel, MetaObjectHasTheSignalsInvokablesAndPropertiesInOrder) {
    const QMetaObject& mo = M::staticMetaObject;
    EXPECT_STREQ(mo.className(), "mirstad_sdk::BeamDataModel");
    const char* methods[] = {"listModelPolicyChanged",
                             "timeRangeChanged",
                             "listModelPolicyCustomChanged",
                             "dataChanged",
                             "countChanged",
                             "listModelChanged",
                             "eventOccured",
                             "GetTimeColumn",
                             "GetTimeColumn",
                             "GetTimeColumn",
                             "GetTimeColumn",
                             "GetDataColumn",
                             "GetDataColumn",
                             "GetDataColumn",
                             "GetDataColumn",
                             "Reset",
                             "RefreshMeanStdev",
                             "StartRefreshMeanStdevInterval",
                             "StopRefreshMeanStdevInterval",
                             "GetIndexOfNearestTime"};
    // The offsets skip what is inherited from QObject, so index 0 is the first method declared by
    // the class itself.
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), 20);
    for (int i = 0; i < 20; ++i) {
        const QMetaMethod method = mo.method(mo.methodOffset() + i);
        // Qt's moc lists a method with default arguments once more for each shorter call it
        // allows, so a name can stand here several times.
        EXPECT_EQ(method.name(), QByteArray(methods[i])) << i;
        EXPECT_EQ(method.methodType(), i < 7 ? QMetaMethod::Signal : QMetaMethod::Method) << i;
    }
    // Qt matches string-based connections by this text, so the argument types must keep exactly
    // this spelling, without namespaces.
    EXPECT_EQ(mo.method(mo.methodOffset() + 6).methodSignature(),
              QByteArray("eventOccured(std::shared_ptr<MetaImage>,EventCondition)"));
    EXPECT_EQ(mo.method(mo.methodOffset() + 10).parameterCount(), 2);  // (data, desc_row_count)

    const char* head[] = {
        "listModelPolicy", "listModelPolicyString", "listModelPolicyCustom", "timeRange", "count", "dataCount", "time"};
    // The 32 metrics in index order, with the eight axis end point coordinates set in after the
    // eccentricity.
    const char* current[] = {"clipLevel",
                             "ipX",
                             "ipY",
                             "centroidX",
                             "centroidY",
                             "errorX",
                             "errorY",
                             "diameter",
                             "widthMajorAxis",
                             "widthMinorAxis",
                             "ellipse",
                             "eccentricity",
                             "majorAxisLeftX",
                             "majorAxisLeftY",
                             "majorAxisRightX",
                             "majorAxisRightY",
                             "minorAxisLeftX",
                             "minorAxisLeftY",
                             "minorAxisRightX",
                             "minorAxisRightY",
                             "fwhmMajorAxis",
                             "fwhmMinorAxis",
                             "e2MajorAxis",
                             "e2MinorAxis",
                             "power",
                             "maxPowerDensity",
                             "clipLevelIrradiationArea",
                             "clipLevelAveragePowerDensity",
                             "flatness",
                             "beamUniformity",
                             "plateauUniformity",
                             "ellipticity",
                             "crossSectionalArea",
                             "peak",
                             "peakCount",
                             "peakX",
                             "peakY",
                             "peakErrorX",
                             "peakErrorY",
                             "edgeSteepness"};
    // The 29 metrics that have statistics: the 40 current values without the clip level, the two
    // ip coordinates and the eight axis end points.
    const char* stems[] = {"centroidX",
                           "centroidY",
                           "errorX",
                           "errorY",
                           "diameter",
                           "widthMajorAxis",
                           "widthMinorAxis",
                           "ellipse",
                           "eccentricity",
                           "fwhmMajorAxis",
                           "fwhmMinorAxis",
                           "e2MajorAxis",
                           "e2MinorAxis",
                           "power",
                           "maxPowerDensity",
                           "clipLevelIrradiationArea",
                           "clipLevelAveragePowerDensity",
                           "flatness",
                           "beamUniformity",
                           "plateauUniformity",
                           "ellipticity",
                           "crossSectionalArea",
                           "peak",
                           "peakCount",
                           "peakX",
                           "peakY",
                           "peakErrorX",
                           "peakErrorY",
                           "edgeSteepness"};
    QStringList expected;
    for (const char* n : head) expected << n;
    for (const char* n : current) expected << n;
    // All the means come before all the deviations, hence two loops instead of one that adds
    // pairs.
    for (const char* s : stems) expected << QString(s) + "Mean";
    for (const char* s : stems) expected << QString(s) + "Stdev";
    // 7 leading properties + 40 current values + 29 means + 29 deviations = 105.
    ASSERT_EQ(expected.size(), 105);
    ASSERT_EQ(mo.propertyCount() - mo.propertyOffset(), 105);
    for (int i = 0; i < 105; ++i) {
        const QMetaProperty p = mo.property(mo.propertyOffset() + i);
        EXPECT_EQ(QString(p.name()), expected[i]) << i;
        // These positions are listModelPolicy, listModelPolicyCustom and timeRange; everything
        // else is read-only to QML and setProperty.
        const bool writable = i == 0 || i == 2 || i == 3;
        EXPECT_EQ(p.isWritable(), writable) << p.name();
    }
    for (const char* e : {"DataIndex", "TimeRange", "ListModelPolicy", "EventDataTarget", "EventComparisonTarget"}) {
        EXPECT_GE(mo.indexOfEnumerator(e), 0) << e;
    }
    const QMetaEnum data_index = mo.enumerator(mo.indexOfEnumerator("DataIndex"));
    EXPECT_EQ(data_index.keyCount(), 32);
    EXPECT_STREQ(data_index.key(31), "INDEX_EDGE_STEEPNESS");
    // The enumerator and the column are spelled differently here, so a column name cannot be
    // derived from the key.
    EXPECT_EQ(M::GetColumnName(M::INDEX_UNIFORMITY), "beam_uniformity");
    EXPECT_TRUE(M::GetColumnName(32).isEmpty());
    // The mean property of a stem reads its own index.
    LooseModel l;
    l.Add(1, M::INDEX_ELLIPTICITY, 2);
    l.Add(2, M::INDEX_ELLIPTICITY, 4);
    EXPECT_DOUBLE_EQ(l.model.property("ellipticityMean").toDouble(), 3.0);
}

// --- over the table "main" ------------------------------------------------

using DataModelOverTable = StoreTest;

TEST_F(DataModelOverTable, RefreshMeanStdevGivesTheSampleDeviation) {
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(1000, M::INDEX_POWER, 2), "main", true));
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(2000, M::INDEX_POWER, 4), "main", true));
    EXPECT_DOUBLE_EQ(model_->powerMean(), 3.0);
    // The figure kept while appending divides by the number of rows, as in the model without a
    // database.
    EXPECT_DOUBLE_EQ(model_->powerStdev(), 1.0);
    SignalLog log(model_);
    model_->RefreshMeanStdev();
    EXPECT_DOUBLE_EQ(model_->powerMean(), 3.0);
    // The refresh divides by one less than the number of rows: sqrt((1 + 1) / (2 - 1)) = sqrt(2).
    // The same two rows therefore show 1 before a refresh and sqrt(2) after it.
    EXPECT_DOUBLE_EQ(model_->powerStdev(), std::sqrt(2.0));
    EXPECT_EQ(log.names, (std::vector<std::string>{"data"}));
}

TEST_F(DataModelOverTable, ReloadOfThreeRowsEmitsTheEightSignalsInOrder) {
    for (int t : {1000, 2000, 3000})
        ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(t, M::INDEX_POWER, t), "main", true));
    // Empties the points left by the inserts, so the three counted below can only come from the
    // table.
    model_->Reset();
    model_->AddEventCondition({M::EVENTDATATARGET_POWER, M::EVENTCOMPARISONTARGET_PREV_DATA, 0});
    int events = 0;
    QObject::connect(model_, &M::eventOccured, [&](std::shared_ptr<MetaImage>, EventCondition) { ++events; });
    SignalLog log(model_);
    model_->SetTimeRange(M::TIMERANGE_CUSTOM, 0, 10'000);
    // The first three are the signals Reset sends on its own, in the same order. The other five
    // follow from loading the rows, and the range signal comes last, when the new points can
    // already be read.
    EXPECT_EQ(log.names, (std::vector<std::string>{"count", "list", "data", "count", "data", "list", "list", "range"}));
    EXPECT_EQ(model_->count(), 3);
    EXPECT_EQ(events, 0);                                  // a reload tests no conditions
    EXPECT_EQ(model_->GetImagesAfterEvent(0).size(), 6u);  // 3 inserted + 3 reloaded frames
    EXPECT_DOUBLE_EQ(model_->power(), 3000);
    EXPECT_DOUBLE_EQ(model_->powerMean(), 2000);
}

TEST_F(DataModelOverTable, ColumnReadsByRowCountAndRange) {
    for (int k = 1; k <= 5; ++k)
        ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(k * 100, M::INDEX_POWER, k), "main", true));
    std::vector<double> power;
    ASSERT_TRUE(model_->GetDataColumn(M::INDEX_POWER, &power, 3));
    // The newest three rows, but handed over oldest first.
    EXPECT_EQ(power, (std::vector<double>{3, 4, 5}));
    std::vector<int64_t> times(10, -1);  // an earlier, longer vector is reused
    ASSERT_TRUE(
        model_->GetTimeColumn(&times, false, QDateTime::fromMSecsSinceEpoch(200), QDateTime::fromMSecsSinceEpoch(400)));
    // Both ends belong to the range, and the ten old entries are replaced, not added to.
    EXPECT_EQ(times, (std::vector<int64_t>{200, 300, 400}));
    ASSERT_TRUE(model_->GetTimeColumn(&times, 2));
    EXPECT_EQ(times, (std::vector<int64_t>{400, 500}));
    LogCapture log;
    EXPECT_FALSE(model_->GetDataColumn(32, &power, true));
    EXPECT_FALSE(model_->GetDataColumn(-1, &power, 3));
    // The vector still held 3, 4 and 5 from the first read. A refused index empties it, so a
    // caller that misses the false result does not go on with old values.
    EXPECT_TRUE(power.empty());
    M loose;
    // Without a database there is no table to read from, so the call fails.
    EXPECT_FALSE(loose.GetTimeColumn(&times, 2));
}

TEST_F(DataModelOverTable, RegisterFillsTheSeriesFromTheRange) {
    for (int k = 1; k <= 4; ++k)
        ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(k, M::INDEX_PEAK, k * 2), "main", true));
    // Registered after the inserts, the series still starts with all four points, because its past
    // values are read back from the table.
    ASSERT_TRUE(model_->RegisterListModel(M::INDEX_PEAK));
    const auto& series = model_->DataList(M::INDEX_PEAK);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_EQ(series[3], (M::SeriesPoint{4, 8.0}));
}

// Points that age out of the range take their stored rows out of the sums.
TEST_F(DataModelOverTable, TrimmingSubtractsTheStoredRows) {
    std::int64_t now = 1'700'000'000'000;
    model_->SetClock([&] { return now; });
    model_->SetTimeRange(M::TIMERANGE_LAST30SECS, 0, 0);
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(now - 2, M::INDEX_POWER, 10), "main", true));
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(now - 1, M::INDEX_POWER, 20), "main", true));
    // Puts the first two rows just over 35 seconds back, outside the 30 second range, so that the
    // next inserts have to trim them.
    now += 35'000;
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(now - 1, M::INDEX_POWER, 30), "main", true));
    ASSERT_TRUE(BeamDataContainer::Insert(MakeValue(now, M::INDEX_POWER, 40), "main", true));
    EXPECT_EQ(model_->count(), 2);
    // Only the rows 30 and 40 count: a mean of 35 and a deviation of 5. Had the sums kept the
    // trimmed 10 and 20, the mean of the four would be 25. Two rows have to remain, because a
    // single one gives no statistics.
    EXPECT_DOUBLE_EQ(model_->powerMean(), 35.0);
    EXPECT_DOUBLE_EQ(model_->powerStdev(), 5.0);
}

}  // namespace
}  // namespace tavric::testing
