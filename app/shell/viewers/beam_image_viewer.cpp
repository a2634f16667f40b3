#include "app/shell/viewers/beam_image_viewer.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <QDebug>
#include <QImage>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPainter>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/shell/viewers/colormaps.h"
#include "app/shell/viewers/profiled_image.h"
#include "app/store/beam_data_model.h"

namespace mirstad_sdk {

namespace {

using Index = BeamDataModel::DataIndex;

// A frame point on the picture of viewport `v` at scales (sx, sy).
cv::Point2d ToPicture(const cv::Point2d& p, const Viewport& v, float sx, float sy) {
    return {static_cast<float>(p.x - v.x) * sx, static_cast<float>(p.y - v.y) * sy};
}

// The `count` values of `profile` from `first`, or nothing when it is shorter.
std::span<const double> Cut(const std::vector<double>& profile, int first, int count, bool& complete) {
    if (first < 0 || count < 0 || static_cast<std::size_t>(first) + count > profile.size()) {
        complete = false;
        return {};
    }
    return std::span<const double>(profile).subspan(first, count);
}

// The blue, green and red of a four-channel picture (empty for an empty one).
cv::Mat ThreeChannels(const cv::Mat& picture) {
    cv::Mat bgr;
    if (!picture.empty()) cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

}  // namespace

QmltypeBeamImageViewer::QmltypeBeamImageViewer(QQuickItem* parent)
    : AsyncDrawer(parent), image_(std::make_shared<MetaImage>()) {
    SetPreparation([this] { QmltypeBeamImageViewer::Prepare(); });
    decorator_.channels = 4;
    FollowImageSize(true);
    const auto request = [this] { RequestPrepare(); };
    connect(this, &QmltypeBeamImageViewer::drawOptionChanged, this, request, Qt::QueuedConnection);
    connect(this, &QmltypeBeamImageViewer::inputImageChanged, this, request, Qt::QueuedConnection);
    connect(this, &QmltypeFlickablePaintedItem::viewportChanged, this, request, Qt::QueuedConnection);
    connect(this, &QQuickItem::widthChanged, this, request);
    connect(this, &QQuickItem::heightChanged, this, request);
}

QmltypeBeamImageViewer::~QmltypeBeamImageViewer() { StopPreparing(); }

void QmltypeBeamImageViewer::SetImage(std::shared_ptr<MetaImage> image) {
    if (!image || image->frame.empty() || !image->valid || image->frame.cols <= 0 || image->frame.rows <= 0) return;
    if (SetImageSize(image->frame.cols, image->frame.rows)) emit inputImageSizeChanged();
    {
        std::lock_guard<std::mutex> lock(image_mutex_);
        image_ = std::move(image);
    }
    emit inputImageChanged();
}

std::shared_ptr<MetaImage> QmltypeBeamImageViewer::image() const {
    std::lock_guard<std::mutex> lock(image_mutex_);
    return image_;
}

void QmltypeBeamImageViewer::SetImageSource(QObject* source) {
    if (source == imageSource_) return;
    disconnect(imageSourceConnection_);
    imageSourceConnection_ = {};
    imageSource_ = source;
    if (source != nullptr) {
        const QMetaObject* meta = source->metaObject();
        const int index = meta->indexOfProperty("image");
        if (index >= 0 && meta->property(index).hasNotifySignal()) {
            // Queued: the source announces on its frame thread, the result is
            // read on this one; an announcement still queued when the viewer
            // goes goes with it.
            const QMetaMethod take = staticMetaObject.method(staticMetaObject.indexOfSlot("TakeSourceImage()"));
            imageSourceConnection_ =
                connect(source, meta->property(index).notifySignal(), this, take, Qt::QueuedConnection);
        }
        TakeSourceImage();
    }
    emit imageSourceChanged();
}

void QmltypeBeamImageViewer::TakeSourceImage() {
    QObject* const source = imageSource_;
    if (source == nullptr) return;
    const QVariant value = source->property("image");
    if (value.canConvert<std::shared_ptr<MetaImage>>()) SetImage(value.value<std::shared_ptr<MetaImage>>());
}

void QmltypeBeamImageViewer::SetHighlightIntensityLimits(bool on) {
    if (highlightIntensityLimits_.exchange(on) == on) return;
    emit highlightIntensityLimitsChanged();
}

void QmltypeBeamImageViewer::SetPixelScale(double scale) {
    if (pixelScale_.exchange(scale) == scale) return;
    emit pixelScaleChanged(scale);
}

float QmltypeBeamImageViewer::GetMousePosX() {
    const QPointF p = StoredMousePos();
    if (p.x() < 0) return -1;
    return static_cast<float>(p.x()) - static_cast<float>(frameWidth_) / 2;
}

float QmltypeBeamImageViewer::GetMousePosY() {
    const QPointF p = StoredMousePos();
    if (p.y() < 0) return -1;
    const auto h = static_cast<float>(frameHeight_);
    return h - static_cast<float>(p.y()) - h / 2;
}

void QmltypeBeamImageViewer::Prepare() {
    std::lock_guard<std::mutex> prepareLock(prepare_mutex_);
    const std::shared_ptr<MetaImage> meta = image();
    if (!meta || meta->frame.empty() || !meta->valid) return;
    const cv::Mat& frame = meta->frame;
    if (frame.type() != CV_8UC1 && frame.type() != CV_16UC1) {
        qCritical() << "QmltypeBeamImageViewer::Prepare Unsupported image type:" << frame.type();
        return;
    }

    ValidateViewport();
    const ViewSnapshot view = ComputeFit();
    const Viewport& v = view.viewport;
    const ViewportFit& fit = view.fit;
    const int w = frame.cols, h = frame.rows;
    if (v.width <= 0 || v.height <= 0 || fit.drawnWidth <= 0 || fit.drawnHeight <= 0 || v.x < 0 || v.y < 0 ||
        v.x + v.width > w || v.y + v.height > h)
        return;

    // Only the viewport's part is coloured: the same pixels as converting the
    // whole frame first, at a fraction of the work when zoomed. A 16-bit part
    // of the drawn size, or of twice it across and down (the whole frame in an
    // item of half its size), is coloured straight from its values in one
    // pass (SixteenBitColouring): the pixels of making it 8-bit, resizing it
    // and looking each up in the colour table. Any other part is made 8-bit
    // in row bands on OpenCV's threads, each converted alone (the same pixels
    // at any thread count), and resized to the drawn size for the decorator
    // to colour; an 8-bit frame is read in place. eightBit_ never shares its
    // pixels, so no conversion writes into a shown frame.
    const cv::Mat part = frame(cv::Rect(v.x, v.y, v.width, v.height));
    const int back = 1 - frontIndex_;
    const cv::Size drawn(fit.drawnWidth, fit.drawnHeight);
    const bool sixteenBit = frame.type() == CV_16UC1;
    const bool halved = sixteenBit && part.cols == 2 * drawn.width && part.rows == 2 * drawn.height;
    const bool colouredAtOnce = sixteenBit && (halved || part.size() == drawn);
    const int colormapCode = ToColormapCode(colormap_);
    const bool highlightLimits = highlightIntensityLimits_;
    // Coloured at once, the decorator colours the part's rows as it draws the
    // overlays, on the same threads.
    std::array<std::uint32_t, 256> words{};
    if (colouredAtOnce) {
        words =
            colouring_.Begin(part, halved, decorator_.ColourTable(colormapCode, highlightLimits), colorBuffers_[back]);
        decorator_.colourRows = [&](cv::Range rows) {
            colouring_.Rows(part, halved, words, colorBuffers_[back], rows);
        };
    } else {
        cv::Mat eight = part;
        if (sixteenBit) {
            eightBit_.create(part.size(), CV_8UC1);
            cv::parallel_for_(
                cv::Range(0, part.rows),
                [&](const cv::Range& rows) {
                    cv::Mat band = eightBit_.rowRange(rows.start, rows.end);
                    part.rowRange(rows.start, rows.end).convertTo(band, CV_8U, kTwelveToEightBit);
                },
                RowStripes(part.rows));
            eight = eightBit_;
        }
        cv::resize(eight, grayBuffers_[back], drawn, 0, 0, cv::INTER_LINEAR);
    }

    const float sx = fit.scaleX, sy = fit.scaleY;
    const float scale = (sx + sy) / 2;
    frameWidth_ = w;
    frameHeight_ = h;

    const cv::Size size(w, h);
    const auto centred = [&](Index x, Index y) { return CentredToPicture(meta->data.at(x), meta->data.at(y), size); };
    const auto placed = [&](const cv::Point2d& p, bool onPicture) { return onPicture ? ToPicture(p, v, sx, sy) : p; };
    // A frame without a beam has no analysis to show: only the target, the
    // ruler and the unit label are drawn on it.
    const bool found = meta->beamFound;
    const bool drawCentroid = drawCentroid_ && found, drawPeak = drawPeak_ && found, drawIp = drawIp_;
    const cv::Point2d centroidFrame = centred(BeamDataModel::INDEX_CENTROID_X, BeamDataModel::INDEX_CENTROID_Y);
    const cv::Point2d centroid = placed(centroidFrame, drawCentroid);
    const cv::Point2d peak = placed(centred(BeamDataModel::INDEX_PEAK_X, BeamDataModel::INDEX_PEAK_Y), drawPeak);
    const cv::Point2d target = placed(TargetToPicture(*meta), drawIp);
    std::vector<cv::Point2d> majorAxis, minorAxis;
    for (const cv::Point2d& p : meta->majorAxis)
        majorAxis.push_back(placed(CentredToPicture(p.x, p.y, size), drawCentroid));
    for (const cv::Point2d& p : meta->minorAxis)
        minorAxis.push_back(placed(CentredToPicture(p.x, p.y, size), drawCentroid));
    const cv::Point2d rulerOrigin = ToPicture({w / 2.0, h / 2.0}, v, sx, sy);

    const bool drawDiameter = drawDiameter_ && found;
    const int diameterType = diameterType_;
    cv::RotatedRect ellipse;
    if (drawDiameter) {
        const cv::Point2d c = ToPicture(centroidFrame, v, sx, sy);
        ellipse = DiameterEllipse(*meta, diameterType, majorAxis, minorAxis, centroid,
                                  cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)), sx, sy);
    }

    bool drawDistribution = drawDistribution_ && found;
    const std::span<const double> rows = Cut(meta->verticalProfile, v.y, v.height, drawDistribution);
    const std::span<const double> columns = Cut(meta->horizontalProfile, v.x, v.width, drawDistribution);

    // Four bytes a pixel, the fourth 255, for paint.
    decorator_.Process(colouredAtOnce ? cv::Mat() : grayBuffers_[back], colorBuffers_[back], colormapCode, drawCentroid,
                       drawPeak, drawIp, drawDistribution, drawPxUnit_, drawDiameter, highlightLimits,
                       RoundedPicturePoint(centroid), RoundedPicturePoint(peak), RoundedPicturePoint(target),
                       RoundedPicturePoint(rulerOrigin), scale, static_cast<float>(pixelScale_.load()), ellipse,
                       diameterType, majorAxis, minorAxis, rows, columns);
    drawnAt_[back] = QPoint(fit.drawnX, fit.drawnY);

    {
        std::lock_guard<std::mutex> displayLock(display_mutex_);
        frontIndex_ = static_cast<std::uint8_t>(back);
    }
    PictureReady();
}

void QmltypeBeamImageViewer::paint(QPainter* painter) {
    std::lock_guard<std::mutex> lock(display_mutex_);
    const cv::Mat& front = colorBuffers_[frontIndex_];
    if (front.empty()) return;
    // Blue, green, red and 255 are a Format_RGB32 picture's bytes on a
    // little-endian machine: drawn on an RGB32 target without a conversion.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the picture's bytes are blue, green, red, 255");
    const QImage picture(front.data, front.cols, front.rows, static_cast<qsizetype>(front.step), QImage::Format_RGB32);
    painter->drawImage(drawnAt_[frontIndex_], picture);
}

cv::Mat QmltypeBeamImageViewer::FrontPicture() const {
    std::lock_guard<std::mutex> lock(display_mutex_);
    return ThreeChannels(colorBuffers_[frontIndex_]);
}

void QmltypeBeamImageViewer::Capture(QUrl full_path) {
    const QString path = (full_path.isLocalFile() ? full_path.toLocalFile() : full_path.toString()) + ".png";
    std::lock_guard<std::mutex> lock(display_mutex_);
    const cv::Mat& front = colorBuffers_[frontIndex_];
    if (front.empty()) return;
    try {
        cv::imwrite(path.toStdString(), ThreeChannels(front));
    } catch (const cv::Exception&) {
        // A failed capture is silent, as the views expect.
    }
}

}  // namespace mirstad_sdk

// The header's moc output, compiled here rather than in a file of its own
// that would parse the same headers again.
#include "moc_beam_image_viewer.cpp"
