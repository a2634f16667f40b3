// The analysed frame record and its averaging helpers.
#include <gtest/gtest.h>

#include "app/analysis/meta_image.h"

namespace {

using mirstad_sdk::MetaImage;

// Builds a record whose measured values all follow from base, so the result of a sum or an average
// is known beforehand: data[i] is base + i, and averaging records of base 10, 20 and 30 must give
// the record of base 20. The flags, the frame and the camera settings keep their defaults. The two
// profiles differ in length, 2 against 3, so swapping them would show.
MetaImage Filled(double base) {
    MetaImage r;
    r.time = static_cast<std::int64_t>(base);
    for (int i = 0; i < MetaImage::kValueCount; ++i) r.data[i] = base + i;
    r.majorAxis = {{base, base + 1}, {base + 2, base + 3}};
    r.minorAxis = {{base, -base}, {-base, base}};
    r.verticalProfile = {base, base};
    r.horizontalProfile = {base, base, base};
    return r;
}

TEST(MetaImage, DefaultRecord) {
    const MetaImage r;
    EXPECT_TRUE(r.valid);
    EXPECT_FALSE(r.beamFound);
    EXPECT_EQ(r.time, 0);
    EXPECT_EQ(r.data, std::vector<double>(32, 0.0));
    EXPECT_EQ(r.majorAxis, (std::vector<cv::Point2d>{{-1, -1}, {-1, -1}}));
    EXPECT_EQ(r.minorAxis, (std::vector<cv::Point2d>{{-1, -1}, {-1, -1}}));
    EXPECT_TRUE(r.verticalProfile.empty());
    EXPECT_TRUE(r.horizontalProfile.empty());
    EXPECT_TRUE(r.frame.empty());
}

TEST(MetaImage, AccumulateThenDivideAveragesMeasuredValues) {
    MetaImage sum = Filled(10);
    sum.Accumulate(Filled(20));
    sum.Accumulate(Filled(30));
    // The time is taken from the newest record, not summed, or it would be 60 here.
    EXPECT_EQ(sum.time, 30);
    // The divisor counts the record the sum started from: data[5] is (15 + 25 + 35) / 3 = 25.
    sum.DivideBy(3);
    // Clip level and target come from the newest record.
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(sum.data[i], 30.0 + i) << i;
    for (int i = 3; i < 32; ++i) EXPECT_DOUBLE_EQ(sum.data[i], 20.0 + i) << i;
    EXPECT_EQ(sum.majorAxis, (std::vector<cv::Point2d>{{20, 21}, {22, 23}}));
    EXPECT_EQ(sum.minorAxis, (std::vector<cv::Point2d>{{20, -20}, {-20, 20}}));
    EXPECT_EQ(sum.verticalProfile, (std::vector<double>{20, 20}));
    EXPECT_EQ(sum.horizontalProfile, (std::vector<double>{20, 20, 20}));
}

TEST(MetaImage, AccumulateKeepsVectorsOfOtherLength) {
    MetaImage sum = Filled(1);
    MetaImage other = Filled(2);
    // Three values against two, and below one point against two, cannot be added element by
    // element, so the sum must keep its own.
    other.verticalProfile = {5, 5, 5};
    other.majorAxis = {{1, 1}};
    sum.Accumulate(other);
    EXPECT_EQ(sum.verticalProfile, (std::vector<double>{1, 1}));
    EXPECT_EQ(sum.majorAxis, (std::vector<cv::Point2d>{{1, 2}, {3, 4}}));
    // Length is judged vector by vector: this one matches and is still added, 1 + 2 = 3.
    EXPECT_EQ(sum.horizontalProfile, (std::vector<double>{3, 3, 3}));
    EXPECT_DOUBLE_EQ(sum.data[31], 1 + 31 + 2 + 31);
}

TEST(MetaImage, DivideByZeroChangesNothing) {
    MetaImage r = Filled(4);
    const MetaImage before = r;
    r.DivideBy(0);
    EXPECT_EQ(r.data, before.data);
    EXPECT_EQ(r.majorAxis, before.majorAxis);
    EXPECT_EQ(r.verticalProfile, before.verticalProfile);
}

TEST(MetaImage, AssignResultsLeavesFrameFlagsAndCamera) {
    MetaImage target;
    target.frame = cv::Mat(2, 2, CV_8UC1, cv::Scalar(9));
    // The flags are set opposite to those of the source, so copying them by mistake would show.
    target.valid = false;
    target.beamFound = true;
    target.exposure = 5;
    target.gain = 6;
    const MetaImage source = Filled(7);
    target.AssignResults(source);
    EXPECT_EQ(target.time, 7);
    EXPECT_EQ(target.data, source.data);
    EXPECT_EQ(target.minorAxis, source.minorAxis);
    EXPECT_EQ(target.horizontalProfile, source.horizontalProfile);
    EXPECT_FALSE(target.valid);
    EXPECT_TRUE(target.beamFound);
    EXPECT_EQ(target.exposure, 5);
    EXPECT_EQ(target.gain, 6);
    EXPECT_EQ(target.frame.at<uchar>(0, 0), 9);
    // Assigning a record to itself must not empty its vectors.
    target.AssignResults(target);
    EXPECT_EQ(target.data, source.data);
}

TEST(MetaImage, CopySharesPixels) {
    MetaImage r;
    r.frame = cv::Mat(2, 2, CV_8UC1, cv::Scalar(1));
    r.valid = false;
    const MetaImage copy(r);
    // Copying a cv::Mat copies only its header, so a write through one record's frame shows in the
    // other.
    EXPECT_EQ(copy.frame.data, r.frame.data);
    EXPECT_FALSE(copy.valid);
}

}  // namespace
