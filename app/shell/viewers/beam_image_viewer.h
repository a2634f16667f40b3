// The live beam: the profiler's newest analysed frame in false colour with the
// measurement overlays, zoomable and pannable ("BeamImageViewer" 1.0 in QML).
// The frame's viewport part is cut, made 8-bit, resized to the item and then
// coloured and decorated, so the work follows the item's size, not the
// camera's resolution.
//
// The result usually comes from an image source (a profiler): the viewer
// reads the source's `image` property itself whenever the source announces a
// new one, so the result never passes through QML. A binding of `image` in
// QML would wrap every result, frame and all, in a script value that stays
// until the script heap's next collection: at 5 MP, gigabytes of frames.
//
// Threads: property writes and Capture on the GUI thread; Prepare on a pool
// thread (AsyncDrawer); paint in Qt Quick's paint step. The draw options are
// atomics that Prepare reads. `image` is exchanged whole under a lock of its
// own (an atomic load and store of the shared reference), so a preparation
// always holds a complete result.
// Lock order: prepare_mutex_ (one preparation at a time; the decorator and the
// back pictures) before display_mutex_ (the front index and the front
// pictures, held by paint and Capture, and by Prepare only for the swap).
// Failures: an unsupported frame type is logged at critical level
// ("QmltypeBeamImageViewer::Prepare Unsupported image type:" and OpenCV's
// type number); it, an invalid or empty result, or a viewport outside the
// frame prepares nothing and the previous picture stays. Capture is silent.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <opencv2/core.hpp>

#include "app/analysis/meta_image.h"
#include "app/shell/viewers/async_drawer.h"
#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/image_decorator.h"
#include "app/shell/viewers/sixteen_bit_colouring.h"

namespace mirstad_sdk {

class QmltypeBeamImageViewer : public AsyncDrawer {
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<MetaImage> image READ image WRITE SetImage NOTIFY inputImageChanged)
    Q_PROPERTY(QObject* imageSource READ imageSource WRITE SetImageSource NOTIFY imageSourceChanged)
    Q_PROPERTY(bool drawCentroid READ drawCentroid WRITE SetDrawCentroid NOTIFY drawOptionChanged)
    Q_PROPERTY(bool drawPeak READ drawPeak WRITE SetDrawPeak NOTIFY drawOptionChanged)
    Q_PROPERTY(bool drawIp READ drawIp WRITE SetDrawIp NOTIFY drawOptionChanged)
    Q_PROPERTY(bool drawDistribution READ drawDistribution WRITE SetDrawDistribution NOTIFY drawOptionChanged)
    Q_PROPERTY(bool drawPxUnit READ drawPxUnit WRITE SetDrawPxUnit NOTIFY drawOptionChanged)
    Q_PROPERTY(bool drawDiameter READ drawDiameter WRITE SetDrawDiameter NOTIFY drawOptionChanged)
    Q_PROPERTY(bool highlightIntensityLimits READ highlightIntensityLimits WRITE SetHighlightIntensityLimits NOTIFY
                   highlightIntensityLimitsChanged)
    Q_PROPERTY(int colormap READ colormap WRITE SetColormap NOTIFY drawOptionChanged)
    Q_PROPERTY(double pixelScale READ pixelScale WRITE SetPixelScale NOTIFY pixelScaleChanged)
    Q_PROPERTY(int diameterType READ diameterType WRITE SetDiameterType NOTIFY drawOptionChanged)

public:
    enum DiameterType {
        DIAMETER_D4SIG = ::mirstad_sdk::DIAMETER_D4SIG,
        DIAMETER_FWHM = ::mirstad_sdk::DIAMETER_FWHM,
        DIAMETER_1E2 = ::mirstad_sdk::DIAMETER_1E2,
        DIAMETER_D86 = ::mirstad_sdk::DIAMETER_D86,
        DIAMETER_CUSTOM_PERCENTAGE = ::mirstad_sdk::DIAMETER_CUSTOM_PERCENTAGE,
    };
    Q_ENUM(DiameterType)
    enum ColormapType {
        COLORMAP_NONE = ::mirstad_sdk::COLORMAP_NONE,
        COLORMAP_JET = ::mirstad_sdk::COLORMAP_JET,
        COLORMAP_TURBO = ::mirstad_sdk::COLORMAP_TURBO,
        COLORMAP_RAINBOW_SHORT = ::mirstad_sdk::COLORMAP_RAINBOW_SHORT,
        COLORMAP_RAINBOW_LONG = ::mirstad_sdk::COLORMAP_RAINBOW_LONG,
        COLORMAP_THERMAL = ::mirstad_sdk::COLORMAP_THERMAL,
        COLORMAP_COOLWARM = ::mirstad_sdk::COLORMAP_COOLWARM,
        COLORMAP_VIRIDIS = ::mirstad_sdk::COLORMAP_VIRIDIS,
    };
    Q_ENUM(ColormapType)
    // Carries no behaviour: the profiles drawn are always the analysis' own.
    enum DistributionType {
        DISTRIBUTION_ABS_INTENSITY_ALONG_CENTROID_AXIS = 0,
        DISTRIBUTION_INTENSITY_OF_DETECTED_SUM = 1,
        DISTRIBUTION_INTENSITY_OF_AXIS_SUM = 2,
    };
    Q_ENUM(DistributionType)

    // 12-bit data in a 16-bit frame to 8 bits.
    static constexpr double kTwelveToEightBit = 0.06227106227106227;

    explicit QmltypeBeamImageViewer(QQuickItem* parent = nullptr);
    ~QmltypeBeamImageViewer() override;

    void paint(QPainter* painter) override;
    // Nothing: every viewport change reaches Prepare through viewportChanged,
    // which a zoom, a pan and a reset commit too; a second request would
    // prepare the same picture twice.
    void RequestUpdate(QRect) override {}
    // Centred frame coordinates, y upwards; -1 while the pointer is off the frame.
    float GetMousePosX() override;
    float GetMousePosY() override;
    void Prepare() override;

    // Keeps the current result for an empty or invalid one.
    void SetImage(std::shared_ptr<MetaImage> image);
    std::shared_ptr<MetaImage> image() const;
    // An object with an `image` property of std::shared_ptr<MetaImage> and its
    // notify signal (emitted on any thread): each announced result is read on
    // the GUI thread and shown as SetImage shows it. Null: none.
    QObject* imageSource() const { return imageSource_; }
    void SetImageSource(QObject* source);
    bool drawCentroid() const { return drawCentroid_; }
    void SetDrawCentroid(bool on) { SetOption(drawCentroid_, on); }
    bool drawPeak() const { return drawPeak_; }
    void SetDrawPeak(bool on) { SetOption(drawPeak_, on); }
    bool drawIp() const { return drawIp_; }
    void SetDrawIp(bool on) { SetOption(drawIp_, on); }
    bool drawDistribution() const { return drawDistribution_; }
    void SetDrawDistribution(bool on) { SetOption(drawDistribution_, on); }
    bool drawPxUnit() const { return drawPxUnit_; }
    void SetDrawPxUnit(bool on) { SetOption(drawPxUnit_, on); }
    bool drawDiameter() const { return drawDiameter_; }
    void SetDrawDiameter(bool on) { SetOption(drawDiameter_, on); }
    bool highlightIntensityLimits() const { return highlightIntensityLimits_; }
    void SetHighlightIntensityLimits(bool on);
    int colormap() const { return colormap_; }
    void SetColormap(int colormap) { SetOption(colormap_, colormap); }
    double pixelScale() const { return pixelScale_; }
    void SetPixelScale(double scale);
    int diameterType() const { return diameterType_; }
    void SetDiameterType(int type) { SetOption(diameterType_, type); }

    // Writes the shown picture as a PNG: a "file:" URL's local path, or the
    // text as it stands, with ".png" appended.
    Q_INVOKABLE void Capture(QUrl full_path);

    // The shown picture's blue, green and red (a copy), for tests.
    cv::Mat FrontPicture() const;

signals:
    void drawOptionChanged();
    double clipLevelChanged(double clipLevel);
    double pixelScaleChanged(double scale);
    void inputImageChanged();
    void imageSourceChanged();
    void highlightIntensityLimitsChanged();

private slots:
    // GUI thread: the source's current result.
    void TakeSourceImage();

private:
    template <typename T, typename V>
    void SetOption(std::atomic<T>& option, V value) {
        if (option.exchange(static_cast<T>(value)) == static_cast<T>(value)) return;
        emit drawOptionChanged();
    }

    std::atomic<bool> drawCentroid_{true};
    std::atomic<bool> drawPeak_{true};
    std::atomic<bool> drawIp_{true};
    std::atomic<bool> drawDistribution_{true};
    std::atomic<bool> drawPxUnit_{true};
    std::atomic<bool> drawDiameter_{true};
    std::atomic<bool> highlightIntensityLimits_{true};
    std::atomic<int> colormap_{COLORMAP_NONE};
    std::atomic<int> diameterType_{DIAMETER_D4SIG};
    std::atomic<double> pixelScale_{1.0};
    // The frame size of the last preparation, read by the mouse position.
    std::atomic<int> frameWidth_{0};
    std::atomic<int> frameHeight_{0};

    // The result to show, exchanged whole under its own lock (taken alone).
    mutable std::mutex image_mutex_;
    std::shared_ptr<MetaImage> image_;
    // GUI thread only.
    QPointer<QObject> imageSource_;
    QMetaObject::Connection imageSourceConnection_;

    mutable std::mutex display_mutex_;
    // Blue, green, red and 255 (QImage::Format_RGB32's bytes): paint draws
    // the front one without a conversion. front: display_mutex_; back:
    // prepare_mutex_.
    std::array<cv::Mat, 2> colorBuffers_;
    std::array<QPoint, 2> drawnAt_;  // where each colour picture goes in the item
    std::uint8_t frontIndex_ = 0;    // display_mutex_ (Prepare reads it under prepare_mutex_)

    std::mutex prepare_mutex_;
    std::array<cv::Mat, 2> grayBuffers_;
    cv::Mat eightBit_;  // the viewport's part made 8-bit, reused
    const SixteenBitColouring colouring_{kTwelveToEightBit};
    ImageDecorator decorator_;
};

}  // namespace mirstad_sdk
