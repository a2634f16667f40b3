// The beam image viewer's preparation and property rules, on frames small
// enough to check pixel by pixel, and its life with pool tasks running.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <mutex>
#include <thread>

#include "app/shell/viewers/beam_image_viewer.h"
#include "app/store/beam_data_model.h"
#include "support/qt_log_capture.h"
#include "tests/app/shell/viewers/viewer_test_support.h"

namespace {

using namespace mirstad_sdk;
using tavric::testing::ShowIn;
using tavric::testing::WaitForPool;
using tavric::testing::WaitUntil;

// A record of the analysis that found a beam in `frame`.
std::shared_ptr<MetaImage> Result(cv::Mat frame) {
    auto meta = std::make_shared<MetaImage>();
    meta->frame = std::move(frame);
    meta->beamFound = true;
    return meta;
}

int Differing(const cv::Mat& a, const cv::Mat& b) {
    if (a.size() != b.size()) return -1;
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    return cv::countNonZero(diff.reshape(1));
}

// A hidden viewer (no pool task is started) whose Prepare the test calls
// itself, every overlay off and grey colours.
class BeamImageViewerTest : public ::testing::Test {
protected:
    void SetUp() override {
        viewer_.setVisible(false);
        for (const char* option : {"drawCentroid", "drawPeak", "drawIp", "drawDistribution", "drawPxUnit",
                                   "drawDiameter", "highlightIntensityLimits"})
            viewer_.setProperty(option, false);
    }
    // Shows `meta` in an item of the frame's own size (scale 1).
    cv::Mat Show(const std::shared_ptr<MetaImage>& meta) {
        viewer_.setSize(QSizeF(meta->frame.cols, meta->frame.rows));
        viewer_.SetImage(meta);
        viewer_.Prepare();
        return viewer_.FrontPicture();
    }

    QmltypeBeamImageViewer viewer_;
};

TEST_F(BeamImageViewerTest, TwelveBitValuesShownInEightBits) {
    cv::Mat frame(20, 40, CV_16UC1, cv::Scalar(2048));
    frame(cv::Rect(0, 0, 20, 20)).setTo(4095);
    const cv::Mat picture = Show(Result(frame));
    ASSERT_EQ(picture.type(), CV_8UC3);
    ASSERT_EQ(picture.size(), cv::Size(40, 20));
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 5), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 35), cv::Vec3b(128, 128, 128));
}

// A 12-bit frame shown smaller: the picture is the whole frame made 8-bit and
// then resized, also when the item is exactly half the frame (shrunk in row
// bands as it is converted).
TEST_F(BeamImageViewerTest, ShrunkFrameIsTheConvertedFrameResized) {
    cv::Mat frame(384, 512, CV_16UC1);
    cv::randu(frame, 0, 4096);
    cv::Mat eight;
    frame.convertTo(eight, CV_8U, QmltypeBeamImageViewer::kTwelveToEightBit);
    for (const QSizeF item : {QSizeF(256, 192), QSizeF(200, 160), QSizeF(511, 383)}) {
        SCOPED_TRACE(item.width());
        viewer_.setSize(item);
        viewer_.SetImage(Result(frame));
        viewer_.Prepare();
        const cv::Mat picture = viewer_.FrontPicture();
        ASSERT_FALSE(picture.empty());
        cv::Mat grey, expected;
        cv::resize(eight, grey, picture.size(), 0, 0, cv::INTER_LINEAR);
        cv::cvtColor(grey, expected, cv::COLOR_GRAY2BGR);
        EXPECT_EQ(Differing(picture, expected), 0);
    }
}

// The picture that reaches the scene graph is the size it is shown at: a
// 5 MP frame in views of the main window's sizes is scaled down once, in the
// preparation, to the letterboxed size; zoomed in past the frame's pixels
// the viewport's part is scaled up to it.
TEST_F(BeamImageViewerTest, ThePictureIsPreparedAtTheSizeItIsShown) {
    const auto meta = Result(cv::Mat(2048, 2448, CV_16UC1, cv::Scalar(2000)));
    const struct {
        QSizeF item;
        QPoint viewportAt;
        QSize viewport;  // empty: the whole frame
        cv::Size shown;
    } cases[] = {
        {{1000, 837}, {}, {}, {1000, 836}},
        {{390, 326}, {}, {}, {389, 326}},
        {{612, 600}, {}, {}, {612, 512}},
        {{1000, 837}, {1000, 800}, {200, 167}, {1000, 836}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.width());
        viewer_.setSize(c.item);
        viewer_.SetImage(meta);
        viewer_.SetViewport(c.viewportAt, c.viewport);
        viewer_.Prepare();
        const cv::Mat picture = viewer_.FrontPicture();
        EXPECT_EQ(picture.size(), c.shown);
        EXPECT_LE(picture.cols, c.item.width());
        EXPECT_LE(picture.rows, c.item.height());
        viewer_.SetViewport({}, {});
    }
}

// An 8-bit frame is read where it lies; the 16-bit frame of the same size that
// follows it is converted into the viewer's own buffer, not into that frame.
TEST_F(BeamImageViewerTest, EightBitFrameStaysUntouchedByTheNextConversion) {
    const auto eight = Result(cv::Mat(20, 40, CV_8UC1, cv::Scalar(77)));
    Show(eight);
    const cv::Mat picture = Show(Result(cv::Mat(20, 40, CV_16UC1, cv::Scalar(4095))));
    EXPECT_EQ(picture.at<cv::Vec3b>(10, 5), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(cv::countNonZero(eight->frame != 77), 0);
}

TEST_F(BeamImageViewerTest, InvalidOrEmptyResultKeepsThePicture) {
    const auto shown = Result(cv::Mat(20, 40, CV_8UC1, cv::Scalar(77)));
    const cv::Mat before = Show(shown);
    auto invalid = Result(cv::Mat(20, 40, CV_8UC1, cv::Scalar(200)));
    invalid->valid = false;
    QSignalSpy changed(&viewer_, &QmltypeBeamImageViewer::inputImageChanged);
    viewer_.SetImage(invalid);
    viewer_.SetImage(Result(cv::Mat()));
    viewer_.SetImage(nullptr);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(viewer_.image(), shown);
    // The shown result itself leaving the profiler's history.
    shown->valid = false;
    viewer_.Prepare();
    EXPECT_EQ(Differing(viewer_.FrontPicture(), before), 0);
}

TEST_F(BeamImageViewerTest, NewFrameSizeAnnouncedBeforeTheImage) {
    std::vector<std::string> order;
    QObject::connect(&viewer_, &QmltypeFlickablePaintedItem::inputImageSizeChanged, [&] { order.push_back("size"); });
    QObject::connect(&viewer_, &QmltypeBeamImageViewer::inputImageChanged, [&] { order.push_back("image"); });
    viewer_.SetImage(Result(cv::Mat(20, 40, CV_8UC1)));
    viewer_.SetImage(Result(cv::Mat(20, 40, CV_8UC1)));
    viewer_.SetImage(Result(cv::Mat(30, 40, CV_8UC1)));
    EXPECT_EQ(order, (std::vector<std::string>{"size", "image", "image", "size", "image"}));
    EXPECT_EQ(viewer_.imageWidth(), 40);
    EXPECT_EQ(viewer_.imageHeight(), 30);
}

TEST_F(BeamImageViewerTest, WritesOfTheCurrentValueEmitNothing) {
    QSignalSpy options(&viewer_, &QmltypeBeamImageViewer::drawOptionChanged);
    QSignalSpy scale(&viewer_, &QmltypeBeamImageViewer::pixelScaleChanged);
    QSignalSpy limits(&viewer_, &QmltypeBeamImageViewer::highlightIntensityLimitsChanged);
    viewer_.setProperty("colormap", int(COLORMAP_NONE));
    viewer_.setProperty("diameterType", 0);
    viewer_.setProperty("drawPeak", false);
    viewer_.setProperty("pixelScale", 1.0);
    viewer_.setProperty("highlightIntensityLimits", false);
    EXPECT_EQ(options.count() + scale.count() + limits.count(), 0);
    viewer_.setProperty("colormap", int(COLORMAP_TURBO));
    viewer_.setProperty("pixelScale", 3.45);
    viewer_.setProperty("highlightIntensityLimits", true);
    EXPECT_EQ(options.count(), 1);
    ASSERT_EQ(scale.count(), 1);
    EXPECT_EQ(scale.at(0).at(0).toDouble(), 3.45);
    EXPECT_EQ(limits.count(), 1);
    EXPECT_EQ(viewer_.property("colormap").toInt(), 2);
}

TEST_F(BeamImageViewerTest, CaptureWritesTheShownPicture) {
    cv::Mat frame(20, 40, CV_8UC1);
    cv::randu(frame, 0, 256);
    viewer_.setProperty("colormap", int(COLORMAP_TURBO));
    const cv::Mat shown = Show(Result(frame));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    viewer_.Capture(QUrl(QStringLiteral("file://") + dir.path() + QStringLiteral("/a")));
    const cv::Mat written = cv::imread((dir.path() + QStringLiteral("/a.png")).toStdString(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(Differing(written, shown), 0);
    viewer_.Capture(QUrl(dir.path() + QStringLiteral("/a.png")));  // a plain path: ".png" still appended
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/a.png.png")));
    viewer_.Capture(QUrl(dir.path() + QStringLiteral("/missing/b")));  // silent
}

// paint puts the shown picture's colours, opaque, at the letterboxed place,
// on an opaque target and on a premultiplied one (where the fourth byte shows).
TEST_F(BeamImageViewerTest, PaintDrawsTheShownPictureOpaqueAtItsPlace) {
    cv::Mat frame(20, 40, CV_8UC1);
    cv::randu(frame, 0, 256);
    viewer_.setProperty("colormap", int(COLORMAP_TURBO));
    viewer_.SetImage(Result(frame));
    viewer_.setSize({60, 20});  // wider than the frame: drawn from x = 10
    viewer_.Prepare();
    const cv::Mat shown = viewer_.FrontPicture();
    ASSERT_EQ(shown.size(), cv::Size(40, 20));
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        QImage item(60, 20, format);
        item.fill(Qt::black);
        {
            QPainter painter(&item);
            viewer_.paint(&painter);
        }
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 60; ++x) {
                const QRgb p = item.pixel(x, y);
                const cv::Vec3b expected = x >= 10 && x < 50 ? shown.at<cv::Vec3b>(y, x - 10) : cv::Vec3b(0, 0, 0);
                ASSERT_EQ(cv::Vec3b(qBlue(p), qGreen(p), qRed(p)), expected) << format << " at " << x << ", " << y;
                ASSERT_EQ(qAlpha(p), 255) << format << " at " << x << ", " << y;
            }
    }
}

// Profiles too short for the shown rows are not drawn at all.
TEST_F(BeamImageViewerTest, ProfilesShorterThanTheViewportAreLeftOut) {
    cv::Mat frame(300, 300, CV_8UC1, cv::Scalar(40));
    auto meta = Result(frame);
    meta->verticalProfile.assign(150, 0.5);
    meta->horizontalProfile.assign(300, 0.5);
    viewer_.setSize({100, 100});
    viewer_.SetImage(meta);
    viewer_.SetViewport({0, 100}, {100, 100});  // frame rows 100 to 199
    viewer_.Prepare();
    const cv::Mat without = viewer_.FrontPicture();
    viewer_.SetDrawDistribution(true);
    viewer_.Prepare();
    EXPECT_EQ(Differing(viewer_.FrontPicture(), without), 0);
    // The same with a whole row profile does draw (the check above can see one).
    auto whole = Result(frame);
    whole->verticalProfile.assign(300, 0.5);
    whole->horizontalProfile.assign(300, 0.5);
    viewer_.SetImage(whole);
    viewer_.Prepare();
    EXPECT_GT(Differing(viewer_.FrontPicture(), without), 0);
}

TEST_F(BeamImageViewerTest, EllipseDrawnWithoutTheCentroid) {
    auto meta = Result(cv::Mat(200, 200, CV_8UC1, cv::Scalar(0)));
    meta->data[BeamDataModel::INDEX_D4SIG_MAJOR] = 40;
    meta->data[BeamDataModel::INDEX_D4SIG_MINOR] = 20;
    meta->majorAxis = {{-20, 0}, {20, 0}};
    meta->minorAxis = {{0, -10}, {0, 10}};
    const cv::Mat plain = Show(meta);
    viewer_.SetDrawDiameter(true);
    viewer_.Prepare();
    const cv::Mat drawn = viewer_.FrontPicture();
    // Centre (100, 100), widths 40 along x and 20 along y.
    EXPECT_NE(drawn.at<cv::Vec3b>(100, 120), plain.at<cv::Vec3b>(100, 120));
    EXPECT_NE(drawn.at<cv::Vec3b>(90, 100), plain.at<cv::Vec3b>(90, 100));
    EXPECT_EQ(drawn.at<cv::Vec3b>(100, 100), plain.at<cv::Vec3b>(100, 100));
}

// Without a beam the record keeps the frame position of its target (the
// analysis centres its positions only when it finds one) and has nothing to
// show but the target, the ruler and the unit label, with every overlay on.
TEST_F(BeamImageViewerTest, AFrameWithoutABeamShowsOnlyTheTargetAndTheRuler) {
    const cv::Mat frame(160, 200, CV_8UC1, cv::Scalar(30));
    const auto withBeam = [&](bool found) {
        auto meta = Result(frame);
        meta->beamFound = found;
        // The target 25 right of and 35 below the centre, as each record keeps it.
        meta->data[BeamDataModel::INDEX_TARGET_POSITION_X] = found ? 25 : 125;
        meta->data[BeamDataModel::INDEX_TARGET_POSITION_Y] = found ? -35 : 115;
        meta->data[BeamDataModel::INDEX_D4SIG_MAJOR] = 40;
        meta->data[BeamDataModel::INDEX_D4SIG_MINOR] = 20;
        meta->majorAxis = {{-20, 0}, {20, 0}};
        meta->minorAxis = {{0, -10}, {0, 10}};
        meta->verticalProfile.assign(160, 0.5);
        meta->horizontalProfile.assign(200, 0.5);
        return meta;
    };
    viewer_.SetDrawIp(true);
    viewer_.SetDrawPxUnit(true);
    const cv::Mat targetAndRuler = Show(withBeam(true));
    for (const char* option : {"drawCentroid", "drawPeak", "drawDistribution", "drawDiameter"})
        viewer_.setProperty(option, true);
    EXPECT_GT(Differing(Show(withBeam(true)), targetAndRuler), 0);
    EXPECT_EQ(Differing(Show(withBeam(false)), targetAndRuler), 0);
}

TEST_F(BeamImageViewerTest, UnsupportedFrameTypeIsLogged) {
    const cv::Mat before = Show(Result(cv::Mat(20, 40, CV_8UC1, cv::Scalar(9))));
    tavric::testing::QtLogCapture log;
    viewer_.SetImage(Result(cv::Mat(20, 40, CV_32FC1, cv::Scalar(0.5))));
    viewer_.Prepare();
    EXPECT_TRUE(log.Critical().contains(QStringLiteral("QmltypeBeamImageViewer::Prepare Unsupported image type: 5")))
        << log.Lines().join('\n').toStdString();
    EXPECT_EQ(Differing(viewer_.FrontPicture(), before), 0);
}

// Viewers in a window, preparing on the pool.
TEST(BeamImageViewerLifetime, DestroyedWhilePreparing) {
    const auto meta = Result(cv::Mat(2048, 2448, CV_16UC1, cv::Scalar(1000)));
    QQuickWindow window;
    window.resize(612, 512);
    window.show();
    for (int i = 0; i < 10; ++i) {
        auto viewer = std::make_unique<QmltypeBeamImageViewer>();
        viewer->setSize({612, 512});
        viewer->setParentItem(window.contentItem());
        viewer->SetImage(meta);
        ASSERT_TRUE(WaitUntil([&] { return QThreadPool::globalInstance()->activeThreadCount() > 0; }));
        viewer->RequestPrepare();  // one more pass pending behind the running one
        viewer.reset();
    }
    EXPECT_TRUE(WaitForPool());
}

TEST(BeamImageViewerLifetime, WriterThreadReplacesTheImage) {
    QmltypeBeamImageViewer viewer;
    viewer.setSize({306, 256});
    const auto window = ShowIn(&viewer, {306, 256});
    std::vector<std::shared_ptr<MetaImage>> results;
    for (int i = 0; i < 4; ++i) results.push_back(Result(cv::Mat(512, 612, CV_16UC1, cv::Scalar(1000 * i))));
    viewer.SetImage(results[0]);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) viewer.SetImage(results[i % results.size()]);
        done = true;
    });
    const bool finished = WaitUntil([&] { return done.load(); });
    writer.join();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(WaitUntil([&] { return !viewer.FrontPicture().empty(); }));
    EXPECT_TRUE(WaitForPool());
    viewer.setParentItem(nullptr);
}

// An image source as the profiler is one: its newest result under a lock,
// announced on the thread that made it.
class FrameThreadSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<mirstad_sdk::MetaImage> image READ image NOTIFY imageChanged)
public:
    std::shared_ptr<MetaImage> image() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return newest_;
    }
    // `frames` results of that width, made and announced on a thread of their own.
    void Feed(int frames, int width) {
        std::thread camera([&] {
            for (int i = 0; i < frames; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    newest_ = Result(cv::Mat(48, width, CV_8UC1, cv::Scalar(i)));
                }
                emit imageChanged();
            }
        });
        camera.join();
    }
signals:
    void imageChanged();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<MetaImage> newest_;
};

// The view shows the newest result its source announced on another thread,
// read on the GUI thread; once the source is taken away, later results no
// longer reach it.
TEST(BeamImageViewerSource, ShowsTheNewestResultAnnouncedOnAnotherThread) {
    FrameThreadSource source;
    QmltypeBeamImageViewer viewer;
    viewer.setVisible(false);
    viewer.SetImageSource(&source);
    EXPECT_EQ(viewer.imageSource(), &source);

    source.Feed(20, 64);
    ASSERT_TRUE(WaitUntil([&] { return viewer.image() == source.image(); }));
    EXPECT_EQ(viewer.image()->frame.cols, 64);

    viewer.SetImageSource(nullptr);
    const std::shared_ptr<MetaImage> shown = viewer.image();
    source.Feed(3, 80);
    QCoreApplication::processEvents();
    EXPECT_EQ(viewer.image(), shown);
}

}  // namespace

#include "beam_image_viewer_test.moc"
